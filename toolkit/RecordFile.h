// The text form of the store's record files (custom data items, registrations):
//
//   # <what the file holds and its fields>
//   {9CE212C0-9E35-4400-B71D-1AD5297D865E}<TAB>00000007<TAB>UserPort
//
// One record a line, ended by LF (a CR before it is tolerated); fields separated by one tab;
// lines starting with '#' and blank lines are comments. A field is, by the file's shape:
//   Guid   - "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hex digits of either case;
//   Number - exactly 8 hex digits, a 32-bit value;
//   Text   - UTF-8, with '\' written "\\" and every control byte as "\xHH".
// A line of another shape is malformed: it is skipped, the lines around it still count.
#pragma once

#include "vexrsmm/ComTypes.h"

#include <string>
#include <vector>

namespace vextools {

enum class FieldKind { Guid, Number, Text };
using RecordShape = std::vector<FieldKind>;

// The fields of one record as texts: Guid and Number fields as written, Text fields unescaped.
using Record = std::vector<std::string>;

struct RecordTable {
    std::vector<Record> records;
    size_t badLines = 0;
    size_t firstBadLine = 0; // 1-based line number of the first malformed line, 0 when none
};

RecordTable ParseRecords(const std::string& text, const RecordShape& shape);
std::string FormatRecords(const std::string& comment, const RecordShape& shape,
                          const std::vector<Record>& records);

std::string FormatGuid(const GUID& guid);
bool ParseGuid(const std::string& text, GUID& guid);
std::string FormatNumber(uint32_t value);
bool ParseNumber(const std::string& text, uint32_t& value);

} // namespace vextools
