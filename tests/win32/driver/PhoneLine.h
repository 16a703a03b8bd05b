// The wine prefix's COM port that the test's phone serves, and its CTS, for the driver test,
// which sees the system's headers and so not the module's declarations in WineSetting.h.
#pragma once

#include <cstdint>

uint32_t PhonePortNumber();
// Plays CTS through the preload library of ../ctsplay.
bool SetPhoneCts(bool on);
