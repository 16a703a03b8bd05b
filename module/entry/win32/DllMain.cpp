// Process attach on Windows: the DLL entry point. The C runtime has built the static objects
// before it calls here. Only process attach does anything. It loads the toolkit first, which
// the module cannot work without: where the toolkit is nowhere to be found, the attach fails, as
// the system fails a DLL whose imports are missing; otherwise it reports success.
#include "module/entry/ProcessAttach.h"
#include "module/entry/win32/ToolkitLoader.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void* /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        if (LoadToolkit() == nullptr) {
            return FALSE;
        }
        AttachProcess(instance);
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}
