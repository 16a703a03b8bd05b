#include "platform/Wow64.h"

IsWow64ProcessFunction LookUpIsWow64Process() {
    return nullptr;
}

void* CurrentProcess() {
    return nullptr;
}
