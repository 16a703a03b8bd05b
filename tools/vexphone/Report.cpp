/*
 * Turns what the phone saw into text, one JSON object per line. An event gathers its fields in
 * m_fields as a comma-joined list without braces, and CReport::Write adds the braces, the time and
 * the newline. Keys and strings pass through Quoted, which keeps the line printable ASCII and free
 * of raw line breaks.
 */
#include "tools/vexphone/Report.h"

#include "tools/platform/Descriptor.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// A JSON string; bytes outside printable ASCII are escaped as \u00XX (taken as Latin-1).
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte > 0x7E) {
            out += "\\u00";
            out += kHexDigits[byte >> 4];
            out += kHexDigits[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace

std::string HexText(const uint8_t* data, size_t count) {
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        out += kHexDigits[data[i] >> 4];
        out += kHexDigits[data[i] & 0x0F];
    }
    return out;
}

CReportEvent::CReportEvent(const char* name) {
    Text("event", name);
}

void CReportEvent::Key(const char* key) {
    // The constructor puts the event name in first, so later fields find m_fields filled and set a
    // comma before themselves.
    if (!m_fields.empty()) {
        m_fields += ',';
    }
    m_fields += Quoted(key);
    m_fields += ':';
}

CReportEvent& CReportEvent::Text(const char* key, const std::string& value) {
    Key(key);
    m_fields += Quoted(value);
    return *this;
}

CReportEvent& CReportEvent::Number(const char* key, int64_t value) {
    Key(key);
    m_fields += std::to_string(value);
    return *this;
}

CReportEvent& CReportEvent::Flag(const char* key, bool value) {
    Key(key);
    m_fields += value ? "true" : "false";
    return *this;
}

CReportEvent& CReportEvent::Hex(const char* key, const uint8_t* data, size_t count) {
    Key(key);
    m_fields += '"' + HexText(data, count) + '"';
    return *this;
}

CReport::CReport(int fd, bool ownsFd) : m_fd(fd), m_ownsFd(ownsFd), m_start(PhoneClock::now()) {}

CReport::~CReport() {
    if (m_ownsFd) {
        CDescriptor closer(m_fd);
    }
}

void CReport::Write(const CReportEvent& event) {
    if (m_fd < 0) {
        return;
    }
    // Whole milliseconds, rounded down: 1.9 ms after the start is written as 1.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(PhoneClock::now() - m_start);
    // A reader that went away does not stop the phone; the report is then lost.
    WriteAll(m_fd, "{\"t\":" + std::to_string(elapsed.count()) + "," + event.Fields() + "}\n");
}
