#include "tools/vexhost/UdevRule.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr const char* kSymlinkPrefix = "vexphone-";
constexpr const char* kGroup = "dialout";
constexpr const char* kMode = "0660";
constexpr const char* kRulesFolder = "/etc/udev/rules.d/";

// A match value is written between double quotes as it stands, so it may hold only what no
// rule syntax gives a meaning: letters, digits and a few marks.
bool IsPlainValue(const std::string& value) {
    return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
    });
}

std::string Quoted(const std::string& value) {
    return "\"" + value + "\"";
}

std::string UsbMatch(const SerialAdapterInfo& adapter) {
    return "ATTRS{idVendor}==" + Quoted(adapter.vendorId) +
           ", ATTRS{idProduct}==" + Quoted(adapter.productId) +
           ", ATTRS{serial}==" + Quoted(adapter.serialNumber);
}

std::string Comment(const SerialAdapterInfo& adapter) {
    return "# vexrsmm: the phone's USB-serial adapter " + adapter.vendorId + ":" +
           adapter.productId + ", serial " + adapter.serialNumber + ", driver " +
           (adapter.driver.empty() ? "unknown" : adapter.driver) + "\n";
}

} // namespace

std::string UdevRuleFor(const SerialAdapterInfo& adapter, std::string& reason) {
    if (!adapter.usb) {
        reason = adapter.ttyName + " is not a USB device";
        return "";
    }
    if (!IsPlainValue(adapter.vendorId) || !IsPlainValue(adapter.productId)) {
        reason = adapter.ttyName + " has no readable USB ids";
        return "";
    }
    if (!IsPlainValue(adapter.serialNumber)) {
        reason = adapter.ttyName + (adapter.serialNumber.empty()
                                        ? " has no serial number to tell it from other adapters"
                                        : " has a serial number a rule cannot match as it is");
        return "";
    }
    std::string rule = Comment(adapter);
    rule += "SUBSYSTEM==\"tty\", " + UsbMatch(adapter) +
            ", SYMLINK+=" + Quoted(kSymlinkPrefix + adapter.serialNumber) +
            ", GROUP=" + Quoted(kGroup) + ", MODE=" + Quoted(kMode) +
            ", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
    if (adapter.latencyTimerMs >= 0) {
        rule += "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", " + UsbMatch(adapter) +
                ", ATTR{latency_timer}=" + Quoted(std::to_string(kLowLatencyTimerMs)) + "\n";
    }
    return rule;
}

std::string UdevRuleFileName(const SerialAdapterInfo& adapter) {
    return "99-" + std::string(kSymlinkPrefix) + adapter.serialNumber + ".rules";
}

std::string UdevInstallComments(const std::string& command, const std::string& fileName) {
    return "# Install with:\n#   " + command + " | sudo tee " + kRulesFolder + fileName +
           "\n#   sudo udevadm control --reload-rules && sudo udevadm trigger\n";
}
