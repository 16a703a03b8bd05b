#include "serial/TraceSettings.h"

#include "module/base/ConfigurationKey.h"
#include "module/base/ModuleInfo.h"
#include "platform/EnvironmentText.h"
#include "platform/StorePath.h"
#include "toolkit/VexTools.h"

namespace {

constexpr const char* kTraceVariable = "VEX_TRACE";
constexpr const char* kLimitVariable = "VEX_TRACE_LIMIT";
constexpr const OLECHAR* kTraceValue = u"Trace";
constexpr const OLECHAR* kLimitValue = u"TraceLimit";
// A log entry that a person should see; the host program shows it as a warning.
constexpr const char* kWarningMark = "warning: ";

// A registry value under the configuration key, in the view the port is read from; false when
// it is not there.
bool ReadConfigurationValue(const OLECHAR* name, uint32_t& value) {
    VexRegistry registry;
    return OpenConfigurationKey(registry, RunsUnderWow64()) && registry.GetValue(name, &value) >= 0;
}

// A decimal byte count; 0 for text that is not one.
uint64_t ParseByteCount(const std::string& text) {
    // stoull alone would take "64M" as 64 and wrap "-1" to a huge number, so anything but digits
    // is turned away first.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    try {
        return std::stoull(text);
    } catch (const std::exception&) {
        // Too many digits for 64 bits, such as 18446744073709551616, also count as no limit given.
        return 0;
    }
}

uint64_t ReadLimit() {
    const std::string given = EnvironmentText(kLimitVariable);
    const uint64_t fromEnvironment = ParseByteCount(given);
    if (fromEnvironment > 0) {
        return fromEnvironment;
    }
    if (!given.empty()) {
        VexLogDump(ModuleInfo, (std::string(kWarningMark) + kLimitVariable + " '" + given +
                                "' is no byte count above 0 and is ignored")
                                   .c_str());
    }
    uint32_t fromRegistry = 0;
    return ReadConfigurationValue(kLimitValue, fromRegistry) && fromRegistry > 0
               ? fromRegistry
               : TraceSettings::kDefaultLimitBytes;
}

std::string DefaultTracePath(const std::string& portName) {
    std::string lower = portName;
    for (char& c : lower) {
        // Changes ASCII letters only, independent of the locale: COM3 becomes trace-com3.txt.
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return VexHomeDirectory() + "/log/trace-" + lower + ".txt";
}

} // namespace

TraceSettings ReadTraceSettings(const std::string& portName) {
    TraceSettings settings;
    settings.path = EnvironmentText(kTraceVariable);
    uint32_t traced = 0;
    if (settings.path.empty() && ReadConfigurationValue(kTraceValue, traced) && traced != 0) {
        settings.path = DefaultTracePath(portName);
        settings.naming = CAppendFile::Naming::Program;
    }
    if (!settings.path.empty()) {
        settings.limitBytes = ReadLimit();
    }
    return settings;
}
