/*
 * Converts between the text of a record file and tables of records whose fields follow a given
 * shape. Reading splits the text into lines, skips empty lines and comments, splits the rest at
 * tabs and checks each field against its kind; a line that fails is counted and left out, and
 * reading goes on. Writing escapes text fields, so that tabs and line breaks inside them cannot be
 * taken for separators. GUIDs and numbers stay in their text form within a record, and the
 * functions at the end convert them to and from values.
 */
#include "toolkit/RecordFile.h"

#include "toolkit/TextHelpers.h"

#include <cinttypes>
#include <cstdio>
#include <iterator>

namespace vextools {

namespace {

constexpr char kFieldSeparator = '\t';
constexpr char kCommentMark = '#';
constexpr char kEscape = '\\';
constexpr size_t kNumberDigits = 8;
// Offsets of the dashes in "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
constexpr size_t kGuidTextLength = 38;
constexpr size_t kGuidDashes[] = {9, 14, 19, 24};

// Takes an unsigned byte because, where char is signed, the bytes of non-ASCII UTF-8 characters
// would be negative and count as controls.
bool IsControl(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

// Reads count hex digits of text from offset on.
uint32_t HexValue(const std::string& text, size_t offset, size_t count) {
    uint32_t value = 0;
    for (size_t i = offset; i < offset + count; ++i) {
        // Nothing is checked here, so callers test the digits first; "1F" gives 1, then 0x1F.
        value = (value << 4) | HexDigitValue(text[i]);
    }
    return value;
}

bool IsGuidText(const std::string& text) {
    if (text.size() != kGuidTextLength || text.front() != '{' || text.back() != '}') {
        return false;
    }
    size_t dash = 0;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        // Once the fourth dash has been passed, the bound stops a read beyond the table and only
        // hex digits are accepted.
        const bool dashHere = dash < std::size(kGuidDashes) && kGuidDashes[dash] == i;
        if (dashHere ? text[i] != '-' : !IsHexDigit(text[i])) {
            return false;
        }
        dash += dashHere ? 1 : 0;
    }
    return true;
}

// A tab becomes \x09 and a backslash is doubled; bytes from 0x80 up pass unchanged.
std::string EscapeText(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == kEscape) {
            escaped += "\\\\";
        } else if (IsControl(byte)) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            escaped += code;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// Refuses raw control bytes and unknown or cut-off escapes. On failure text keeps the part decoded
// so far.
bool UnescapeText(const std::string& field, std::string& text) {
    text.clear();
    for (size_t i = 0; i < field.size(); ++i) {
        const auto byte = static_cast<unsigned char>(field[i]);
        if (IsControl(byte)) {
            return false;
        }
        if (field[i] != kEscape) {
            text += field[i];
        } else if (i + 1 < field.size() && field[i + 1] == kEscape) {
            text += kEscape;
            ++i;
        } else if (i + 3 < field.size() && field[i + 1] == 'x' && IsHexDigit(field[i + 2]) &&
                   IsHexDigit(field[i + 3])) {
            text += static_cast<char>(HexValue(field, i + 2, 2));
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

// Empty fields are kept, so a line always gives one field more than it has tabs.
std::vector<std::string> SplitFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab = line.find(kFieldSeparator); tab != std::string::npos;
         tab = line.find(kFieldSeparator, start)) {
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    fields.push_back(line.substr(start));
    return fields;
}

bool ParseField(FieldKind kind, const std::string& field, std::string& value) {
    uint32_t number = 0;
    switch (kind) {
    case FieldKind::Guid:
        // GUIDs and numbers are only checked here; the record keeps their spelling.
        value = field;
        return IsGuidText(field);
    case FieldKind::Number:
        value = field;
        return ParseNumber(field, number);
    case FieldKind::Text:
        return UnescapeText(field, value);
    }
    return false;
}

bool ParseRecordLine(const std::string& line, const RecordShape& shape, Record& record) {
    const std::vector<std::string> fields = SplitFields(line);
    if (fields.size() != shape.size()) {
        return false;
    }
    record.resize(shape.size());
    for (size_t i = 0; i < shape.size(); ++i) {
        if (!ParseField(shape[i], fields[i], record[i])) {
            return false;
        }
    }
    return true;
}

bool IsComment(const std::string& line) {
    return line.empty() || line.front() == kCommentMark;
}

} // namespace

RecordTable ParseRecords(const std::string& text, const RecordShape& shape) {
    RecordTable table;
    size_t lineNumber = 0;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        // Comments and empty lines count too, so firstBadLine is the position in the file,
        // starting at 1.
        ++lineNumber;
        // Accepts files with CRLF line ends; the carriage return would otherwise spoil the last
        // field.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        Record record;
        if (IsComment(line)) {
            continue;
        }
        if (ParseRecordLine(line, shape, record)) {
            table.records.push_back(std::move(record));
        } else if (table.badLines++ == 0) {
            table.firstBadLine = lineNumber;
        }
    }
    return table;
}

std::string FormatRecords(const std::string& comment, const RecordShape& shape,
                          const std::vector<Record>& records) {
    // The parentheses join the space to the string first, as adding two chars would give an int.
    // The comment is not escaped, so it must be a single line.
    std::string text = kCommentMark + (' ' + comment) + '\n';
    for (const Record& record : records) {
        for (size_t i = 0; i < shape.size(); ++i) {
            text += i == 0 ? "" : std::string(1, kFieldSeparator);
            // Each record needs at least as many fields as the shape, which is not checked; GUIDs
            // and numbers must already be in valid text form.
            text += shape[i] == FieldKind::Text ? EscapeText(record[i]) : record[i];
        }
        text += '\n';
    }
    return text;
}

std::string FormatGuid(const GUID& guid) {
    char text[kGuidTextLength + 1];
    std::snprintf(text, sizeof text, "{%08" PRIX32 "-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

bool ParseGuid(const std::string& text, GUID& guid) {
    if (!IsGuidText(text)) {
        return false;
    }
    guid.Data1 = HexValue(text, 1, 8);
    guid.Data2 = static_cast<uint16_t>(HexValue(text, 10, 4));
    guid.Data3 = static_cast<uint16_t>(HexValue(text, 15, 4));
    // The jump from 22 to 25 steps over the dash at 24.
    constexpr size_t kData4Offsets[] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (size_t i = 0; i < std::size(kData4Offsets); ++i) {
        guid.Data4[i] = static_cast<uint8_t>(HexValue(text, kData4Offsets[i], 2));
    }
    return true;
}

std::string FormatNumber(uint32_t value) {
    char text[kNumberDigits + 1];
    std::snprintf(text, sizeof text, "%08" PRIX32, value);
    return text;
}

// Takes exactly eight hex digits, so "0000002A" gives 42 while "2A" is refused; value is left
// alone on failure.
bool ParseNumber(const std::string& text, uint32_t& value) {
    if (text.size() != kNumberDigits) {
        return false;
    }
    for (char c : text) {
        if (!IsHexDigit(c)) {
            return false;
        }
    }
    value = HexValue(text, 0, kNumberDigits);
    return true;
}

} // namespace vextools
