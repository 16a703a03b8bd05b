// One line of the phone's report read back: the flat JSON object that CReport writes, its
// keys mapped to the text of their values. The host program's timeline, the tests and the soak
// read the report through it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

class CReportLine {
public:
    // Nothing when the line is no flat JSON object of strings, numbers, truth values and null.
    static std::optional<CReportLine> Parse(const std::string& line);

    const std::string& Line() const { return m_line; }
    // The event's name ("at", "frame", ...); empty when the object has none.
    std::string Name() const { return Text("event"); }
    bool Has(const std::string& key) const { return m_fields.count(key) != 0; }
    // A string's text, or the literal text of a number or truth value; empty when absent.
    std::string Text(const std::string& key) const;
    int64_t Number(const std::string& key, int64_t absent = -1) const;
    bool Is(const std::string& key, const std::string& value) const;
    bool Is(const std::string& key, const char* value) const { return Is(key, std::string(value)); }
    bool Is(const std::string& key, int64_t value) const;

private:
    std::string m_line;
    std::map<std::string, std::string> m_fields;
};
