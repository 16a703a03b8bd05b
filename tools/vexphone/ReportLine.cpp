/*
 * Parses one report line into a map of texts and answers questions about it. Parse runs a
 * CFlatJsonReader over the line; its methods share the position m_at and only move it forward as
 * they accept input. A failure at any point makes Parse return nothing, so a half-filled map does
 * not reach the caller. Value types are not kept: Number converts the text at each call.
 */
#include "tools/vexphone/ReportLine.h"

#include <cstdlib>

namespace {

constexpr size_t kUnicodeEscapeDigits = 4;

// A flat JSON object: keys to values, each value as its text.
class CFlatJsonReader {
public:
    explicit CFlatJsonReader(const std::string& text) : m_text(text) {}

    // A key given twice keeps its last value. After a comma another key must follow, so {"a":1,}
    // fails, as does anything but spaces and tabs after the closing brace.
    bool Read(std::map<std::string, std::string>& fields) {
        if (!Take('{')) {
            return false;
        }
        if (Take('}')) {
            return AtEnd();
        }
        do {
            std::string key;
            std::string value;
            if (!String(key) || !Take(':') || !Value(value)) {
                return false;
            }
            fields[key] = value;
        } while (Take(','));
        return Take('}') && AtEnd();
    }

private:
    void Space() {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t')) {
            ++m_at;
        }
    }
    bool AtEnd() {
        Space();
        return m_at == m_text.size();
    }
    bool Take(char c) {
        Space();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    // A bare token is kept as its literal text, so 12 becomes "12"; an empty one fails, as in
    // {"a":}.
    bool Value(std::string& value) {
        Space();
        if (m_at < m_text.size() && m_text[m_at] == '"') {
            return String(value);
        }
        const size_t start = m_at;
        while (m_at < m_text.size() && m_text[m_at] != ',' && m_text[m_at] != '}' &&
               m_text[m_at] != ' ') {
            ++m_at;
        }
        value = m_text.substr(start, m_at - start);
        return !value.empty();
    }
    // Appends to out, so Read hands in fresh strings for each field. Text that ends before the
    // closing quote is a failure.
    bool String(std::string& out) {
        if (!Take('"')) {
            return false;
        }
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"') {
                return true;
            }
            if (c != '\\') {
                out += c;
            } else if (!Escape(out)) {
                return false;
            }
        }
        return false;
    }
    // \uXXXX below 0x100 becomes that byte, as the phone writes control characters.
    bool Escape(std::string& out) {
        if (m_at >= m_text.size()) {
            return false;
        }
        const char c = m_text[m_at++];
        if (c != 'u') {
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
            return true;
        }
        if (m_at + kUnicodeEscapeDigits > m_text.size()) {
            return false;
        }
        const std::string digits = m_text.substr(m_at, kUnicodeEscapeDigits);
        out += static_cast<char>(std::strtoul(digits.c_str(), nullptr, 16));
        m_at += kUnicodeEscapeDigits;
        return true;
    }

    const std::string& m_text;
    size_t m_at = 0;
};

} // namespace

std::optional<CReportLine> CReportLine::Parse(const std::string& line) {
    CReportLine parsed;
    if (!CFlatJsonReader(line).Read(parsed.m_fields)) {
        return std::nullopt;
    }
    parsed.m_line = line;
    return parsed;
}

std::string CReportLine::Text(const std::string& key) const {
    const auto found = m_fields.find(key);
    return found == m_fields.end() ? std::string() : found->second;
}

int64_t CReportLine::Number(const std::string& key, int64_t absent) const {
    const std::string text = Text(key);
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // Empty text is tested apart because strtoll also stops at its terminator, with value 0. "12x"
    // stops at the x and gives absent.
    return text.empty() || *end != '\0' ? absent : value;
}

bool CReportLine::Is(const std::string& key, const std::string& value) const {
    return Has(key) && Text(key) == value;
}

bool CReportLine::Is(const std::string& key, int64_t value) const {
    // The fallback is chosen to differ from value, so text that is no number cannot match; with
    // the default of -1, "abc" would pass for -1.
    return Has(key) && Number(key, value - 1) == value;
}
