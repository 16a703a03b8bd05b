#include "platform/Processor.h"

#include <windows.h>

namespace {

// An affinity mask has one bit for each processor of the thread's group.
constexpr int kMaskBits = static_cast<int>(sizeof(DWORD_PTR) * 8);

} // namespace

CProcessor CProcessor::OfCallingThread() {
    const int index = static_cast<int>(GetCurrentProcessorNumber());
    return index < kMaskBits ? CProcessor(index) : CProcessor();
}

void CProcessor::KeepCallingThread() const {
    if (m_index == kNone) {
        return;
    }
    // A refusal leaves the thread where it may run already.
    static_cast<void>(SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << m_index));
}
