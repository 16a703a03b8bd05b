// Where the module finds its toolkit on Windows. VexTools.dll is a delay-loaded import: the first
// call into it loads it through the hook here, by its full path from the module's own folder, so
// that the module gets the toolkit installed beside it whatever the host's folder, the current
// directory and PATH hold. A module folder without the toolkit leaves it to the host's places
// (the host's folder, the system folder and the folders the host added), never the current
// directory.
#pragma once

#include <windows.h>

// The toolkit, loaded once; null when it is in none of those places.
HMODULE LoadToolkit();
