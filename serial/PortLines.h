// The lines a COM port can open, chosen by what the port's link leads to: a target that begins
// with a line's scheme ("rfc2217://HOST:PORT") opens that line on the rest of it, and a port
// without a link, or with a link to a device, opens the serial device. A scheme that no line
// has is refused, rather than taken as a relative file name.
#pragma once

#include "platform/LineDevice.h"
#include "platform/SerialDevice.h"

#include <memory>
#include <string>

// What a line is opened on.
struct LineRequest {
    std::string path;                       // the port's device, or its link
    std::string address;                    // what follows the scheme of the link's target
    CModemLineSource* modemLines = nullptr; // for a serial device: see CSerialDevice::Open
};

// Makes a line and opens it. The line comes back also when it did not open: it then tells why
// (CLineDevice::OwnFailure for a line with a text of its own, else CLineDevice::LastFailure).
using LineFactory = std::unique_ptr<CLineDevice> (*)(const LineRequest& request);

std::unique_ptr<CLineDevice> MakeSerialLine(const LineRequest& request);
std::unique_ptr<CLineDevice> MakeNetworkLine(const LineRequest& request);

// The factory for a port whose link leads to target (empty when it has none), and in address
// what follows the scheme; null for a target whose scheme no line has.
LineFactory ChooseLine(const std::string& target, std::string& address);
