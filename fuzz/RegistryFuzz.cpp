// The toolkit's registry text reader on arbitrary text. What it reads must be what it would read
// again from that content written back out: keys and value names in lower case, each dword
// with its value, other values recognised without a value of their own.
#include "FuzzCheck.h"
#include "toolkit/posix/RegistryFile.h"

#include <cstdint>
#include <cstdio>
#include <string>

using vextools::ParseRegistryText;
using vextools::RegistryContent;
using vextools::RegistryValue;

namespace {

bool HasUpperCase(const std::string& text) {
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') {
            return true;
        }
    }
    return false;
}

std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + '"';
}

std::string ValueText(const RegistryValue& value) {
    if (!value.isDword) {
        return "\"\"";
    }
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(value.dword));
    return std::string("dword:") + digits;
}

// The content as a registry file.
std::string Written(const RegistryContent& content) {
    std::string text = "REGEDIT4\r\n";
    for (const auto& [path, values] : content.keys) {
        text += "\r\n[" + path + "]\r\n";
        for (const auto& [name, value] : values) {
            text += (name.empty() ? "@" : Quoted(name)) + "=" + ValueText(value) + "\r\n";
        }
    }
    return text;
}

bool SameValues(const vextools::RegistryKey& a, const vextools::RegistryKey& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || i->second.isDword != j->second.isDword ||
            i->second.dword != j->second.dword) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const RegistryContent content =
        ParseRegistryText(std::string(reinterpret_cast<const char*>(data), size));
    // A problem names the line it was found on.
    FUZZ_CHECK(content.problem.empty() || content.problem.rfind("line ", 0) == 0);
    for (const auto& [path, values] : content.keys) {
        FUZZ_CHECK(!path.empty() && !HasUpperCase(path));
        for (const auto& entry : values) {
            FUZZ_CHECK(!HasUpperCase(entry.first));
        }
    }

    const RegistryContent again = ParseRegistryText(Written(content));
    FUZZ_CHECK(again.problem.empty());
    FUZZ_CHECK(again.keys.size() == content.keys.size());
    for (auto i = content.keys.begin(), j = again.keys.begin(); i != content.keys.end(); ++i, ++j) {
        FUZZ_CHECK(i->first == j->first && SameValues(i->second, j->second));
    }
    return 0;
}
