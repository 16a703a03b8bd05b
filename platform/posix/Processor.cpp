#include "platform/Processor.h"

#include <sched.h>

CProcessor CProcessor::OfCallingThread() {
    const int index = sched_getcpu();
    return index >= 0 && index < CPU_SETSIZE ? CProcessor(index) : CProcessor();
}

void CProcessor::KeepCallingThread() const {
    if (m_index == kNone) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(m_index, &set);
    // Pid 0 is the calling thread; a refusal leaves it where it may run already.
    static_cast<void>(sched_setaffinity(0, sizeof(set), &set));
}
