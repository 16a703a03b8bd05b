// Lines on standard output from several threads, whole and in order, each with the time since
// the timeline began and the source it comes from:
//     3.412  host   NotifyDeviceAdded: device 1 "VexPhone 1.0"
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

class CTimeline {
public:
    CTimeline();
    CTimeline(const CTimeline&) = delete;
    CTimeline& operator=(const CTimeline&) = delete;

    void Line(const std::string& source, const std::string& text);
    // A line of its own between the steps, without time and source.
    void Heading(const std::string& text);
    // Milliseconds since the timeline began.
    uint32_t Elapsed() const;

private:
    const uint32_t m_start;
    std::mutex m_lock; // one line at a time, in the order the callers come
};
