// One processor of the machine, for threads that hand work to each other and never run at the
// same time. Kept on one processor, a wake-up between them finds it awake; waking an idle one
// instead can cost as much as a whole exchange on the line.
#pragma once

class CProcessor {
public:
    // No processor: keeping a thread to it does nothing.
    CProcessor() = default;

    // The processor the calling thread runs on now; no processor where that cannot be learnt.
    static CProcessor OfCallingThread();

    // Keeps the calling thread on this processor from now on: on Linux for good (its
    // affinity), on Windows as the processor the scheduler prefers (its ideal processor), so
    // that the thread moves when that processor is busy serving interrupts, as processor 0
    // often is for USB. Does nothing for no processor or when the system refuses; the thread
    // then runs wherever the system puts it.
    void KeepCallingThread() const;

    bool operator==(const CProcessor& other) const { return m_index == other.m_index; }
    bool operator!=(const CProcessor& other) const { return !(*this == other); }

private:
    explicit CProcessor(int index) : m_index(index) {}

    static constexpr int kNone = -1;
    int m_index = kNone;
};
