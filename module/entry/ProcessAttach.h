// Process attach: what the module does once the system has loaded it and built its static
// objects (the live-object registry, ModuleInfo, the WOW64 probe), before the host can call in.
// The system's loader calls it: on load on POSIX, from the DLL entry point on Windows.
#pragma once

// Saves the module instance handle and hands the module's name to the toolkit (VexInit). A
// failed name allocation leaves ModuleInfo empty; logging then still works, without the
// module's name.
void AttachProcess(void* instance);

// The module instance handle saved at process attach.
void* AttachedModuleInstance();
