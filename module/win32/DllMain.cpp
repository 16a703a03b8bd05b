// Process attach on Windows: the DLL entry point. The C runtime has built the static objects
// before it calls here. Only process attach does anything, and it always reports success.
#include "module/ProcessAttach.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        AttachProcess(instance);
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
