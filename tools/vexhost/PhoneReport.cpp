#include "tools/vexhost/PhoneReport.h"

#include "tools/vexhost/HexText.h"

#include <cstdlib>

namespace {

constexpr size_t kUnicodeEscapeDigits = 4;
// Length field = data bytes + 2 (the fragment count and the sequence byte).
constexpr int64_t kLengthFieldExtra = 2;

// A flat JSON object: keys to values, each value as its text.
class CFlatJsonReader {
public:
    explicit CFlatJsonReader(const std::string& text) : m_text(text) {}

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

std::string Direction(const CPhoneEvent& event) {
    return event.Is("dir", "in") ? "PC -> phone  " : "phone -> PC  ";
}

std::string TypeText(const CPhoneEvent& event) {
    return FormatByte(static_cast<uint8_t>(event.Number("type", 0)));
}

// Control characters of an AT line shown as escapes, so the line stays one line.
std::string Printable(const std::string& text) {
    std::string shown;
    for (char c : text) {
        shown += c == '\r'   ? std::string("\\r")
                 : c == '\n' ? std::string("\\n")
                             : std::string(1, c);
    }
    return shown;
}

std::string DescribeAt(const CPhoneEvent& event) {
    const std::string answer = event.Text("answer");
    return "PC -> phone  \"" + Printable(event.Text("text")) + "\" at " + event.Text("baud") +
           " baud" + (answer.empty() ? ", no answer" : "; phone -> PC  " + answer);
}

std::string DescribeFrame(const CPhoneEvent& event) {
    const std::string kind = event.Text("kind");
    const uint8_t sequence = static_cast<uint8_t>(event.Number("seq", 0));
    if (kind == "ack" || kind == "nak") {
        return Direction(event) + kind + " of type " + TypeText(event) + " seq " +
               FormatByte(sequence);
    }
    std::string text =
        Direction(event) + "data frame type " + TypeText(event) + " seq " + FormatByte(sequence) +
        " count " + event.Text("count") + ", " +
        std::to_string(event.Number("length", kLengthFieldExtra) - kLengthFieldExtra) +
        " data bytes";
    if (event.Has("verdict")) {
        text += " (" + event.Text("verdict") + ")";
    }
    return text;
}

std::string DescribeMessage(const CPhoneEvent& event) {
    if (event.Is("dir", "in")) {
        return "got message type " + TypeText(event) + " (" + event.Text("handling") + "), " +
               event.Text("length") + " body bytes in " + event.Text("fragments") + " fragment" +
               (event.Number("fragments") == 1 ? "" : "s");
    }
    return "sent message type " + TypeText(event) + " (" + event.Text("purpose") + "), " +
           event.Text("length") + " body bytes: " + event.Text("result");
}

std::string DescribeMode(const CPhoneEvent& event) {
    const std::string reason = " (" + event.Text("reason") + ")";
    return event.Is("mode", "frame") ? "now in frame mode" + reason
                                     : "back in the AT command state" + reason;
}

} // namespace

std::optional<CPhoneEvent> CPhoneEvent::Parse(const std::string& line) {
    CPhoneEvent event;
    if (!CFlatJsonReader(line).Read(event.m_fields) || !event.Has("event")) {
        return std::nullopt;
    }
    event.m_name = event.Text("event");
    return event;
}

std::string CPhoneEvent::Text(const std::string& key) const {
    const auto found = m_fields.find(key);
    return found == m_fields.end() ? std::string() : found->second;
}

int64_t CPhoneEvent::Number(const std::string& key, int64_t absent) const {
    const std::string text = Text(key);
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    return text.empty() || *end != '\0' ? absent : value;
}

PhoneEventText DescribePhoneEvent(const CPhoneEvent& event) {
    const std::string& name = event.Name();
    if (name == "at") {
        return {"line", DescribeAt(event)};
    }
    if (name == "frame") {
        return {"line", DescribeFrame(event)};
    }
    if (name == "wakeup") {
        return {"line", "phone -> PC  wake-up burst of " + event.Text("bytes") + " bytes"};
    }
    if (name == "skipped") {
        return {"line", event.Number("wakeup", 0) > 0
                            ? "PC -> phone  wake-up burst of " + event.Text("wakeup") + " bytes"
                            : "(" + event.Text("bytes") +
                                  " bytes outside frames: " + event.Text("reason") + ")"};
    }
    if (name == "message") {
        return {"phone", DescribeMessage(event)};
    }
    if (name == "mode") {
        return {"phone", DescribeMode(event)};
    }
    if (name == "line-up") {
        return {"phone", "line up on " + event.Text("path") + " (link " + event.Text("link") + ")"};
    }
    if (name == "hangup") {
        return {"phone", "line hung up (" + event.Text("reason") + "): the cable is pulled"};
    }
    if (name == "fault" || name == "assembly") {
        return {"phone", name + " " + event.Text("kind") + event.Text("result")};
    }
    return {"phone", std::string()};
}
