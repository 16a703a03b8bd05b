// What the system knows of the adapter behind a serial device: its driver, and for a USB
// adapter the ids, serial number and latency timer, read from sysfs ($VEX_SYSFS_ROOT, else
// /sys). USB-serial adapters hold received bytes for their latency timer before passing a short
// packet on, so each acknowledgement of the link waits for it.
#pragma once

#include <string>

struct SerialAdapterInfo {
    std::string ttyName;          // "ttyUSB0"
    std::string driver;           // the tty's driver: "ftdi_sio", "cdc_acm", "serial8250"
    bool usb = false;             // a USB device is behind it
    std::string vendorId;         // "0403", for USB
    std::string productId;        // "6001", for USB
    std::string serialNumber;     // empty when the adapter has none
    int latencyTimerMs = -1;      // -1 when the driver has no latency timer
    std::string latencyTimerPath; // the sysfs file it was read from
};

// The sysfs root the adapter is looked up in.
std::string SysfsRoot();

// The tty name of a device path: the file a link leads to, else the path's own last part.
std::string TtyNameOf(const std::string& devicePath);

// False when sysfs has no tty of that name.
bool ReadSerialAdapter(const std::string& devicePath, SerialAdapterInfo& info);

// The latency a timer above this many milliseconds costs a stop-and-wait link is worth a warning.
constexpr int kLowLatencyTimerMs = 1;
