#include "platform/CComBSTR.h"

#include "platform/win32/Kernel.h"

// Through the thread's ANSI code page, as the system converts narrow text.
std::u16string AnsiToWide(const char* text, size_t length) {
    std::u16string wide(length, u'\0');
    wide.resize(kernel::AnsiToUtf16(text, length, &wide[0]));
    return wide;
}
