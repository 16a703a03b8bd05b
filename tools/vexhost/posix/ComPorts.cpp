#include "tools/vexhost/ComPorts.h"
#include "platform/ComPortNames.h"
#include "tools/vexhost/PortAdvice.h"

#include "platform/SerialDevice.h"
#include "platform/StorePath.h"
#include "platform/SystemFailure.h"
#include "serial/NetworkAddress.h"
#include "tools/platform/DeviceErrors.h"
#include "tools/platform/TerminalText.h"
#include "tools/platform/posix/LockHolder.h"
#include "tools/platform/posix/SymbolicLink.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/Terminal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr const char* kLinkPrefix = "com";

std::string PortName(unsigned number) {
    return "COM" + std::to_string(number);
}

// The number of a store entry "comN" (N 1..255 without a leading zero); 0 for other names.
unsigned NumberOfEntry(const std::string& name) {
    const size_t prefix = std::strlen(kLinkPrefix);
    if (name.compare(0, prefix, kLinkPrefix) != 0 || name.size() == prefix ||
        name.size() > prefix + 3 || name[prefix] == '0') {
        return 0;
    }
    unsigned number = 0;
    for (size_t i = prefix; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return 0;
        }
        number = number * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return number <= kMaxComPort ? number : 0;
}

bool Exists(const std::string& path) {
    std::error_code ignored;
    return fs::exists(path, ignored); // follows links: a dangling one does not exist
}

bool IsLink(const std::string& path) {
    std::error_code ignored;
    return fs::is_symlink(path, ignored);
}

ComMapping MappingOf(unsigned number, const std::string& link) {
    ComMapping mapping;
    mapping.number = number;
    mapping.link = link;
    mapping.target = IsLink(link) ? LinkTarget(link) : link;
    mapping.dangling = !Exists(link);
    return mapping;
}

[[noreturn]] void FailToOpen(unsigned number, const std::string& path,
                             const SystemFailure& failure) {
    const std::string port = PortName(number) + " (" + path + ")";
    if (IsBusyDeviceError(failure.code)) {
        Fail(kExitPort, "port busy: " + port + " is in use by another program" +
                            PortHolderText(path) + "; " + PortHolderAdvice(path));
    }
    if (IsMissingDeviceError(failure.code)) {
        Fail(kExitPort, "no such port: " + port + " has no device behind it");
    }
    switch (failure.code) {
    case ENOTTY:
        Fail(kExitPort, "no such port: " + port + " is no serial device");
    case EACCES:
    case EPERM:
        Fail(kExitPort, "permission denied: " + port + " may not be opened by this user; " +
                            DeniedAdvice(path));
    default:
        Fail(kExitPort, "cannot open " + port + ": " + FailureText(failure));
    }
}

[[noreturn]] void FailToMakeLink(const std::string& link, const SystemFailure& failure) {
    Fail(kExitPort, "cannot make the link " + link + ": " + FailureText(failure));
}

[[noreturn]] void FailToRemoveLink(const std::string& link, const SystemFailure& failure) {
    Fail(kExitPort, "cannot remove the link " + link + ": " + FailureText(failure));
}

// The entries comN of the store, links or not, by number.
std::vector<ComMapping> ListComEntries(bool links) {
    std::vector<ComMapping> mappings;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(ComLinkDirectory(), error)) {
        const unsigned number = NumberOfEntry(entry.path().filename().string());
        if (number != 0 && IsLink(entry.path().string()) == links) {
            mappings.push_back(MappingOf(number, entry.path().string()));
        }
    }
    std::sort(mappings.begin(), mappings.end(),
              [](const ComMapping& a, const ComMapping& b) { return a.number < b.number; });
    return mappings;
}

} // namespace

std::vector<ComMapping> ListComMappings() {
    return ListComEntries(true);
}

std::vector<ComMapping> ListStrayComEntries() {
    return ListComEntries(false);
}

std::string SerialTargetProblem(const std::string& target) {
    std::error_code error;
    const fs::file_status status = fs::status(target, error);
    if (error || !fs::exists(status)) {
        return std::string();
    }
    if (!fs::is_character_file(status)) {
        return "is not a character device";
    }
    // The port's own open tells: it refuses anything that is no terminal with ENOTTY.
    CSerialDevice device;
    if (device.Open(target, nullptr)) {
        device.Close();
        return std::string();
    }
    return device.LastFailure().code == ENOTTY ? "is not a tty" : std::string();
}

// A network target whose address the module would refuse, and a scheme it does not know, are
// refused here, before anything waits on them.
void CheckTargetForm(const std::string& target) {
    std::string problem;
    NetworkAddress address;
    if (IsNetworkPortTarget(target) &&
        !ParseNetworkAddress(target.substr(std::strlen(kNetworkPortScheme)), address, problem)) {
        Fail(kExitUsage, "bad address '" + TerminalText(target) + "': " + problem);
    }
    if (!IsNetworkPortTarget(target) && StartsWithScheme(target)) {
        Fail(kExitUsage, "unknown scheme in '" + TerminalText(target) +
                             "': a network serial port is " + kNetworkPortScheme +
                             "HOST:PORT, a device is a path");
    }
}

void MapComPort(unsigned number, const std::string& target) {
    CheckTargetForm(target);
    std::error_code error;
    const std::string absolute = IsNetworkPortTarget(target)
                                     ? target
                                     : fs::absolute(target, error).lexically_normal().string();
    if (error || target.empty()) {
        Fail(kExitUsage, "bad path '" + target + "'");
    }
    const std::string link = ComLinkPath(number);
    if (Exists(link) && !IsLink(link)) {
        Fail(kExitPort, link + " exists and is no link; it is left as it is");
    }
    if (!EnsureDirectory(ComLinkDirectory())) {
        FailToMakeLink(link, LastSystemFailure(kMakeDirectoryCall));
    }
    if (SystemFailure failure; !PointLinkAt(link, absolute, &failure)) {
        FailToMakeLink(link, failure);
    }
}

void UnmapComPort(unsigned number) {
    const std::string link = ComLinkPath(number);
    if (!IsLink(link)) {
        Fail(kExitPort, PortName(number) + " is not mapped (no link " + link + ")");
    }
    const std::string target = LinkTarget(link);
    if (target.empty()) {
        FailToRemoveLink(link, LastSystemFailure("readlink"));
    }
    if (!RemoveLinkIfPointsAt(link, target)) {
        FailToRemoveLink(link, LastSystemFailure("unlink"));
    }
}

std::string DevicePathOf(unsigned number) {
    return ComDevicePath(PortName(number).c_str());
}

std::string DescribePort(unsigned number) {
    const std::string path = DevicePathOf(number);
    if (path == ComLinkPath(number)) {
        return PortName(number) + " -> " + TerminalText(MappingOf(number, path).target);
    }
    return PortName(number) + " (" + TerminalText(path) + ")";
}

bool HasDevice(unsigned number) {
    return DeviceNameExists(PortName(number).c_str());
}

bool IsMappedDeviceMissing(unsigned number) {
    const std::string path = DevicePathOf(number);
    return path == ComLinkPath(number) && IsLink(path) && !Exists(path) &&
           !StartsWithScheme(LinkTarget(path));
}

// A network serial port is only known to be there when the module connects.
std::string CheckPortAvailable(unsigned number) {
    std::string path = DevicePathOf(number);
    if (IsLink(path) && IsNetworkPortTarget(LinkTarget(path))) {
        return path;
    }
    if (IsLink(path) && StartsWithScheme(LinkTarget(path))) {
        Fail(kExitPort, "the address is bad: " + PortName(number) + " maps to " +
                            TerminalText(LinkTarget(path)) +
                            ", whose scheme names no kind of line; map the port again: vexhost "
                            "map N " +
                            kNetworkPortScheme + "HOST:PORT");
    }
    if (path == ComLinkPath(number) && !Exists(path)) {
        Fail(kExitPort, "no such port: " + PortName(number) + " maps to " +
                            TerminalText(MappingOf(number, path).target) +
                            ", which does not exist");
    }
    if (!Exists(path)) {
        Fail(kExitPort, "no such port: " + PortName(number) + " has no mapping in " +
                            ComLinkDirectory() + " and " + path + " does not exist");
    }
    CSerialDevice device;
    if (!device.Open(path, nullptr)) {
        FailToOpen(number, path, device.LastFailure());
    }
    device.Close();
    return path;
}
