#include "tests/win32/driver/PhoneLine.h"

#include "tests/win32/WineSetting.h"

uint32_t PhonePortNumber() {
    return WineSetting::PhonePort();
}

bool SetPhoneCts(bool on) {
    return WineSetting::SetCts(on);
}
