// The phone simulator's report as the demo reads it: one flat JSON object a line ("t", "event"
// and the event's fields), and a sentence for each event a reader of the timeline wants to see.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

class CPhoneEvent {
public:
    // Nothing when the line is no flat JSON object of strings, numbers, truth values and null.
    static std::optional<CPhoneEvent> Parse(const std::string& line);

    // The event's name ("at", "frame", ...).
    const std::string& Name() const { return m_name; }
    bool Has(const std::string& key) const { return m_fields.count(key) != 0; }
    // A string's text, or the literal text of a number or truth value; empty when absent.
    std::string Text(const std::string& key) const;
    int64_t Number(const std::string& key, int64_t absent = -1) const;
    bool Is(const std::string& key, const std::string& value) const {
        return Has(key) && Text(key) == value;
    }

private:
    std::string m_name;
    std::map<std::string, std::string> m_fields;
};

// How the timeline shows an event.
struct PhoneEventText {
    std::string source; // "line" for what crosses the wire, "phone" for the phone's own state
    std::string text;   // empty: the event is not shown
};

PhoneEventText DescribePhoneEvent(const CPhoneEvent& event);
