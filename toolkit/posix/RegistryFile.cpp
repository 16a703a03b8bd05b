#include "toolkit/posix/RegistryFile.h"

#include "toolkit/TextHelpers.h"

#include <string_view>

namespace vextools {

namespace {

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kDwordPrefix = "dword:";
constexpr std::string_view kHexPrefix = "hex";
constexpr size_t kDwordDigits = 8;
constexpr char kComment = ';';
constexpr char kDefaultValueName = '@';
constexpr char kContinuation = '\\';

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           LowerAscii(std::string(text.substr(0, prefix.size()))) == prefix;
}

bool HasControlCharacter(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

// Reads a quoted text at the front of rest ('\\' and '\"' are the escapes) and leaves rest
// after the closing quote; false when it is not a well-formed quoted text.
bool TakeQuoted(std::string_view& rest, std::string& text) {
    if (rest.empty() || rest.front() != '"') {
        return false;
    }
    text.clear();
    for (size_t i = 1; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '"') {
            rest.remove_prefix(i + 1);
            return true;
        }
        if (c == '\\') {
            if (i + 1 == rest.size() || (rest[i + 1] != '\\' && rest[i + 1] != '"')) {
                return false;
            }
            ++i;
        }
        text += rest[i];
    }
    return false;
}

bool ParseDword(std::string_view digits, uint32_t& value) {
    if (digits.size() != kDwordDigits) {
        return false;
    }
    value = 0;
    for (char c : digits) {
        if (!IsHexDigit(c)) {
            return false;
        }
        value = (value << 4) | HexDigitValue(c);
    }
    return true;
}

// "01,02,ff" with an optional trailing ",\" or "\" that continues the list on the next line.
bool ParseHexBytes(std::string_view list, bool& continues) {
    list = Trim(list);
    continues = !list.empty() && list.back() == kContinuation;
    if (continues) {
        list = Trim(list.substr(0, list.size() - 1));
    }
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view byte = Trim(list.substr(0, comma));
        if (byte.size() != 2 || !IsHexDigit(byte[0]) || !IsHexDigit(byte[1])) {
            return false;
        }
        if (comma == std::string_view::npos) {
            return true;
        }
        list.remove_prefix(comma + 1);
        // A comma may end the list only where the list continues on the next line.
        if (Trim(list).empty() && !continues) {
            return false;
        }
    }
    return true;
}

// "hex:..." or "hex(7):...": returns the byte list after the colon, or false.
bool TakeHexType(std::string_view data, std::string_view& list) {
    if (!StartsWithNoCase(data, kHexPrefix)) {
        return false;
    }
    data.remove_prefix(kHexPrefix.size());
    if (!data.empty() && data.front() == '(') {
        const size_t close = data.find(')');
        if (close == std::string_view::npos || close == 1) {
            return false;
        }
        for (char c : data.substr(1, close - 1)) {
            if (!IsHexDigit(c)) {
                return false;
            }
        }
        data.remove_prefix(close + 1);
    }
    if (data.empty() || data.front() != ':') {
        return false;
    }
    list = data.substr(1);
    return true;
}

class CRegistryParser {
public:
    explicit CRegistryParser(const std::string& text) : m_rest(text) {}

    // An empty file is an empty registry; anything else must start with the header.
    RegistryContent Parse() {
        if (!m_rest.empty() && ReadHeader()) {
            std::string_view line;
            while (NextLine(line) && ParseLine(line)) {
            }
        }
        return std::move(m_content);
    }

private:
    // The next line with its line end and surrounding blanks removed; false at the end.
    bool NextLine(std::string_view& line) {
        if (m_rest.empty()) {
            return false;
        }
        const size_t end = m_rest.find('\n');
        line = m_rest.substr(0, end);
        m_rest.remove_prefix(end == std::string_view::npos ? m_rest.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line = Trim(line);
        ++m_lineNumber;
        return true;
    }

    bool ReadHeader() {
        if (m_rest.substr(0, kUtf8Mark.size()) == kUtf8Mark) {
            m_rest.remove_prefix(kUtf8Mark.size());
        }
        std::string_view line;
        if (!NextLine(line) || line != kHeader) {
            return Fail("the first line is not REGEDIT4");
        }
        return true;
    }

    bool ParseLine(std::string_view line) {
        if (HasControlCharacter(line)) {
            return Fail("control character in the line");
        }
        if (line.empty() || line.front() == kComment) {
            return true;
        }
        if (line.front() == '[') {
            return ParseKeyLine(line);
        }
        if (line.front() == '"' || line.front() == kDefaultValueName) {
            return ParseValueLine(line);
        }
        return Fail("neither a key, a value nor a comment");
    }

    bool ParseKeyLine(std::string_view line) {
        if (line.size() < 3 || line.back() != ']') {
            return Fail("key without its closing bracket");
        }
        const std::string_view path = line.substr(1, line.size() - 2);
        if (path.find_first_of("[]") != std::string_view::npos || path.front() == '-') {
            return Fail("malformed key path");
        }
        m_key = &m_content.keys[LowerAscii(std::string(path))];
        return true;
    }

    bool ParseValueLine(std::string_view line) {
        if (m_key == nullptr) {
            return Fail("value before the first key");
        }
        std::string name;
        if (line.front() == kDefaultValueName) {
            line.remove_prefix(1);
        } else if (!TakeQuoted(line, name)) {
            return Fail("malformed value name");
        }
        line = Trim(line);
        if (line.empty() || line.front() != '=') {
            return Fail("value name without '='");
        }
        RegistryValue value;
        if (!ParseData(Trim(line.substr(1)), value)) {
            return false;
        }
        (*m_key)[LowerAscii(std::move(name))] = value;
        return true;
    }

    bool ParseData(std::string_view data, RegistryValue& value) {
        std::string text;
        std::string_view list;
        if (StartsWithNoCase(data, kDwordPrefix)) {
            value.isDword = true;
            return ParseDword(data.substr(kDwordPrefix.size()), value.dword) ||
                   Fail("dword is not exactly 8 hex digits");
        }
        if (TakeQuoted(data, text)) {
            return Trim(data).empty() || Fail("text after the closing quote");
        }
        if (TakeHexType(data, list)) {
            return ParseHexContinued(list);
        }
        return Fail("value of no known type");
    }

    bool ParseHexContinued(std::string_view list) {
        bool continues = false;
        while (ParseHexBytes(list, continues)) {
            if (!continues) {
                return true;
            }
            if (!NextLine(list)) {
                return Fail("hex value continued past the end of the file");
            }
        }
        return Fail("malformed hex bytes");
    }

    bool Fail(const char* reason) {
        m_content.problem = "line " + std::to_string(m_lineNumber) + ": " + reason +
                            "; this line and the rest of the file are ignored";
        return false;
    }

    std::string_view m_rest;
    size_t m_lineNumber = 0;
    RegistryContent m_content;
    RegistryKey* m_key = nullptr; // the key that values belong to, inside m_content
};

} // namespace

RegistryContent ParseRegistryText(const std::string& text) {
    return CRegistryParser(text).Parse();
}

} // namespace vextools
