// A sysfs tree of the system's shape in a temporary folder, for VEX_SYSFS_ROOT: ttys with the
// device link, the driver link, and for USB adapters the USB device with its ids and serial
// number above the interface, and the latency timer where the driver has one. Real adapters
// cannot be plugged in for a test; the tree lets the code that reads it see one.
#pragma once

#include "tools/platform/posix/TempDirectory.h"

#include <filesystem>
#include <fstream>
#include <string>

struct FakeAdapter {
    std::string tty;    // "ttyUSB0"
    std::string driver; // "ftdi_sio"
    bool usb = true;
    std::string vendorId = "0403";
    std::string productId = "6001";
    std::string serial = "A1B2C3";
    int latencyTimerMs = -1; // -1: the driver has no latency timer
};

class CFakeSysfs {
public:
    CFakeSysfs() {
        m_folder.Create("vexsysfs-");
        m_root = m_folder.Path();
    }

    const std::filesystem::path& Root() const { return m_root; }
    std::string Environment() const { return "VEX_SYSFS_ROOT=" + m_root.string(); }

    void Add(const FakeAdapter& adapter) {
        namespace fs = std::filesystem;
        const fs::path usbDevice = m_root / "devices/pci0000:00/usb1" / ("1-" + adapter.tty);
        const fs::path parent = adapter.usb ? usbDevice / "1-1:1.0" : m_root / "devices/platform";
        const fs::path device = parent / adapter.tty;
        fs::create_directories(device);
        if (adapter.usb) {
            Write(usbDevice / "idVendor", adapter.vendorId);
            Write(usbDevice / "idProduct", adapter.productId);
            if (!adapter.serial.empty()) {
                Write(usbDevice / "serial", adapter.serial);
            }
        }
        if (adapter.latencyTimerMs >= 0) {
            Write(device / "latency_timer", std::to_string(adapter.latencyTimerMs));
        }
        const fs::path driver = m_root / "bus/usb-serial/drivers" / adapter.driver;
        fs::create_directories(driver);
        fs::create_symlink(fs::relative(driver, device), device / "driver");
        const fs::path tty = m_root / "class/tty" / adapter.tty;
        fs::create_directories(tty);
        fs::create_symlink(fs::relative(device, tty), tty / "device");
    }

private:
    static void Write(const std::filesystem::path& file, const std::string& value) {
        std::ofstream(file) << value << "\n";
    }

    CTempDirectory m_folder;
    std::filesystem::path m_root;
};
