/*
 * Wraps Windows calls for time, module lookup, text conversion and address checks, handing out
 * handles as untyped pointers.
 */
#include "platform/win32/Kernel.h"

#include <windows.h>

namespace kernel {

uint32_t TickCount() {
    return GetTickCount();
}

void Pause(uint32_t ms) {
    Sleep(ms);
}

void* ModuleContaining(const void* address) {
    HMODULE module = nullptr;
    // The argument is an address inside a module, not a name. The reference count stays unchanged,
    // so callers must not free the handle, and holding it does not keep the module loaded.
    constexpr DWORD kFlags =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExA(kFlags, static_cast<LPCSTR>(address), &module)) {
        return nullptr;
    }
    return module;
}

void* Wow64Probe() {
    HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
    if (kernel32 == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<void*>(GetProcAddress(kernel32, "IsWow64Process"));
}

// A pseudo handle needs no closing and means whichever process uses it.
void* CurrentProcessPseudoHandle() {
    return GetCurrentProcess();
}

size_t AnsiToUtf16(const char* text, size_t length, char16_t* out) {
    if (length == 0) {
        return 0;
    }
    // With an explicit length no terminator is added; a failed conversion counts as zero
    // characters.
    const int written =
        MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length),
                            reinterpret_cast<wchar_t*>(out), static_cast<int>(length));
    return written > 0 ? static_cast<size_t>(written) : 0;
}

bool IsCodeAccessible(const void* p) {
    return IsBadCodePtr(reinterpret_cast<FARPROC>(const_cast<void*>(p))) == 0;
}

} // namespace kernel
