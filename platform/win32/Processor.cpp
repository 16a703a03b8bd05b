#include "platform/Processor.h"

#include <windows.h>

namespace {

// The processors a thread's ideal processor can name: those of its group, as many as an
// affinity mask has bits.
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
    static_cast<void>(SetThreadIdealProcessor(GetCurrentThread(), static_cast<DWORD>(m_index)));
}
