// What the phone saw, as JSON lines: one flat object per event, "t" (milliseconds since the
// phone started) and "event" first. Numbers are decimal, byte strings lower-case hex.
#pragma once

#include "tools/vexphone/PhoneClock.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One event being put together.
class CReportEvent {
public:
    explicit CReportEvent(const char* name);

    CReportEvent& Text(const char* key, const std::string& value);
    CReportEvent& Number(const char* key, int64_t value);
    CReportEvent& Flag(const char* key, bool value);
    CReportEvent& Hex(const char* key, const uint8_t* data, size_t count);

    const std::string& Fields() const { return m_fields; }

private:
    void Key(const char* key);
    std::string m_fields;
};

class CReport {
public:
    // fd < 0: the report is discarded. The report owns fd when ownsFd is set.
    CReport(int fd, bool ownsFd);
    CReport(const CReport&) = delete;
    CReport& operator=(const CReport&) = delete;
    ~CReport();

    void Write(const CReportEvent& event);
    // False when the report is discarded: events then need not be put together at all.
    bool IsKept() const { return m_fd >= 0; }

private:
    int m_fd;
    bool m_ownsFd;
    PhoneTime m_start;
};

// Lower-case hex of the bytes.
std::string HexText(const uint8_t* data, size_t count);
