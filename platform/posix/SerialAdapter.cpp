#include "platform/posix/SerialAdapter.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr const char* kSysfsRootVariable = "VEX_SYSFS_ROOT";
constexpr const char* kDefaultSysfsRoot = "/sys";
// How many folders up from the tty's device the USB device with its ids may be: the interface
// and, for USB-serial drivers, the port device lie between.
constexpr int kUsbAncestorLevels = 4;
// sysfs values are one short line; anything longer is not what the file should hold.
constexpr std::streamsize kMaxValueBytes = 256;

std::string ReadValue(const fs::path& file) {
    std::ifstream in(file);
    std::string value;
    if (!in || !std::getline(in, value) ||
        static_cast<std::streamsize>(value.size()) > kMaxValueBytes) {
        return "";
    }
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) {
        value.pop_back();
    }
    return value;
}

std::string LinkName(const fs::path& link) {
    std::error_code error;
    const fs::path target = fs::read_symlink(link, error);
    return error ? "" : target.filename().string();
}

// The nearest folder at or above the device's that holds USB ids.
fs::path UsbDeviceOf(const fs::path& device) {
    std::error_code error;
    fs::path folder = fs::canonical(device, error);
    if (error) {
        return {};
    }
    for (int level = 0; level <= kUsbAncestorLevels && folder.has_relative_path(); ++level) {
        if (fs::exists(folder / "idVendor", error)) {
            return folder;
        }
        folder = folder.parent_path();
    }
    return {};
}

int ParseMilliseconds(const std::string& text) {
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return text.empty() || *end != '\0' || value < 0 ? -1 : static_cast<int>(value);
}

} // namespace

std::string SysfsRoot() {
    const char* root = std::getenv(kSysfsRootVariable);
    return root != nullptr && *root != '\0' ? root : kDefaultSysfsRoot;
}

std::string TtyNameOf(const std::string& devicePath) {
    std::error_code error;
    const fs::path canonical = fs::canonical(devicePath, error);
    return (error ? fs::path(devicePath) : canonical).filename().string();
}

bool ReadSerialAdapter(const std::string& devicePath, SerialAdapterInfo& info) {
    info = SerialAdapterInfo{};
    info.ttyName = TtyNameOf(devicePath);
    const fs::path tty = fs::path(SysfsRoot()) / "class" / "tty" / info.ttyName;
    std::error_code error;
    if (info.ttyName.empty() || !fs::exists(tty, error)) {
        return false;
    }
    const fs::path device = tty / "device";
    info.driver = LinkName(device / "driver");
    const fs::path latency = device / "latency_timer";
    if (fs::exists(latency, error)) {
        info.latencyTimerMs = ParseMilliseconds(ReadValue(latency));
        info.latencyTimerPath = latency.string();
    }
    const fs::path usb = UsbDeviceOf(device);
    if (!usb.empty()) {
        info.usb = true;
        info.vendorId = ReadValue(usb / "idVendor");
        info.productId = ReadValue(usb / "idProduct");
        info.serialNumber = ReadValue(usb / "serial");
    }
    return true;
}
