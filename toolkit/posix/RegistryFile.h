// The REGEDIT4 text the registry is kept in:
//
//   REGEDIT4
//   ; a comment
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Vex\ServiceLayer\Configurations]
//   "Port"=dword:00000004
//
// Lines end in LF or CRLF; blank lines, lines starting with ';' and spaces or tabs around a line
// are ignored; key paths and value names compare without regard to ASCII case. A value is
// dword:<exactly 8 hex digits>, a quoted string, or hex[(type)]:<bytes> (continued with '\');
// only dwords are read back, the others are recognised so that a real export reads whole.
// A key that appears twice is one key, and of a value given twice the later one wins, as when
// the file is imported top to bottom.
//
// A malformed file is read up to its first malformed line: what comes before holds, that line
// and everything after it are ignored, and the problem names the line.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vextools {

struct RegistryValue {
    bool isDword = false;
    uint32_t dword = 0;
};

// Value name in lower case -> value.
using RegistryKey = std::map<std::string, RegistryValue>;

struct RegistryContent {
    std::map<std::string, RegistryKey> keys; // full key path in lower case -> its values
    std::string problem;                     // empty when the whole text is well-formed
};

RegistryContent ParseRegistryText(const std::string& text);

} // namespace vextools
