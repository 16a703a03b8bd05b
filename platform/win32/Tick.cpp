/*
 * Supplies the tick count and the pause by forwarding to kernel.
 */
#include "platform/Tick.h"

#include "platform/win32/Kernel.h"

uint32_t GetTickCount() {
    return kernel::TickCount();
}

void Sleep(uint32_t ms) {
    kernel::Pause(ms);
}
