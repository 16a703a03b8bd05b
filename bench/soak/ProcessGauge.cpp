#include "bench/soak/ProcessGauge.h"

#include "platform/ProcessInfo.h"
#include "support/ProcessThreads.h"
#include "tools/platform/posix/ProcessUsage.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace soak {

namespace {

constexpr uint32_t kSampleMs = 100;
constexpr uint32_t kJoinTimeoutMs = 5000;

// Descriptors the process holds: the entries of its descriptor directory, less the one the
// listing itself holds open.
size_t DescriptorCount() {
    std::error_code error;
    std::filesystem::directory_iterator entries("/proc/self/fd", error);
    if (error) {
        return 0;
    }
    const auto count =
        static_cast<size_t>(std::distance(entries, std::filesystem::directory_iterator()));
    return count > 0 ? count - 1 : 0;
}

} // namespace

GaugeReading ReadGauge() {
    GaugeReading reading;
    reading.threads = ProcessThreadCount();
    reading.descriptors = DescriptorCount();
    reading.residentKiB = ProcessResidentKiB();
    return reading;
}

CProcessGauge::~CProcessGauge() {
    Stop();
}

bool CProcessGauge::Start() {
    // Without the reset, a sampler started again after Stop would end after its first reading.
    m_stop.Reset();
    return m_sampler.Start([this] { Sample(); });
}

void CProcessGauge::Stop() {
    m_stop.Set();
    if (m_sampler.IsRunning()) {
        m_sampler.Join(kJoinTimeoutMs);
    }
}

void CProcessGauge::Sample() {
    do {
        ReadAndTakePeak();
    } while (!WaitForEvent(m_stop, kSampleMs));
}

GaugeReading CProcessGauge::Now(size_t workers) {
    GaugeReading reading = ReadAndTakePeak();
    reading.threads -= std::min(workers, reading.threads);
    return reading;
}

GaugeReading CProcessGauge::NowWithDescriptorsAtMost(size_t descriptors, uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    GaugeReading reading = ReadAndTakePeak();
    while (reading.descriptors > descriptors && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSampleMs));
        reading = ReadAndTakePeak();
    }
    return reading;
}

GaugeReading CProcessGauge::Peak() const {
    CMutexLock guard(m_lock);
    return m_peak;
}

// Reading opens descriptors of its own for a moment (the listings and the memory figure); under
// the lock, no reading ever counts those of another one, so a reading in the middle of a sample
// is not taken for a descriptor the module left open.
GaugeReading CProcessGauge::ReadAndTakePeak() {
    CMutexLock guard(m_lock);
    const GaugeReading reading = ReadGauge();
    m_peak.threads = std::max(m_peak.threads, reading.threads);
    m_peak.descriptors = std::max(m_peak.descriptors, reading.descriptors);
    m_peak.residentKiB = std::max(m_peak.residentKiB, reading.residentKiB);
    return reading;
}

} // namespace soak
