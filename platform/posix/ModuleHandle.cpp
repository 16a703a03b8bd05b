#include "platform/ModuleHandle.h"

#include <dlfcn.h>

HINSTANCE ModuleHandleOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0) {
        return nullptr;
    }
    return info.dli_fbase;
}
