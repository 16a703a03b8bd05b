// The process's own resources over a run: threads, open descriptors and resident memory, read
// at chosen moments and sampled in between for their peaks.
#pragma once

#include "platform/Event.h"
#include "platform/Mutex.h"
#include "platform/Thread.h"
#include "platform/ThreadAnnotations.h"

#include <cstddef>

namespace soak {

struct GaugeReading {
    size_t threads = 0;
    size_t descriptors = 0;
    double residentKiB = 0;
};

GaugeReading ReadGauge();

class CProcessGauge {
public:
    CProcessGauge() = default;
    CProcessGauge(const CProcessGauge&) = delete;
    CProcessGauge& operator=(const CProcessGauge&) = delete;
    ~CProcessGauge(); // Stop()

    // Starts sampling for peaks (the sampler thread counts itself).
    bool Start();
    void Stop();
    // A reading now, also taken into the peaks; workers threads of the caller's that are
    // running now are left out of the count.
    GaugeReading Now(size_t workers = 0);
    // The first reading, taken a sample period apart, in which the process holds at most
    // descriptors: one of the moment closes, a leaked one stays. The last reading when the
    // time-out passes first.
    GaugeReading NowWithDescriptorsAtMost(size_t descriptors, uint32_t timeoutMs);
    GaugeReading Peak() const;

private:
    void Sample();
    GaugeReading ReadAndTakePeak();

    CEvent m_stop;
    CThread m_sampler;     // owned here: started by Start, joined by Stop
    mutable CMutex m_lock; // guards m_peak, and is held over each reading
    GaugeReading m_peak VEX_GUARDED_BY(m_lock);
};

} // namespace soak
