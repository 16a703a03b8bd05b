// COM port numbers on Windows: the system names its ports itself, "\\.\COMn", so there are no
// mappings in the store (map, unmap, maps and ports are refused here) and no fallback.
#include "tools/vexhost/ComPorts.h"

#include "platform/ComPortNames.h"
#include "platform/SerialDevice.h"
#include "platform/SystemFailure.h"
#include "tools/platform/DeviceErrors.h"
#include "tools/vexhost/ExitCodes.h"

namespace {

std::string PortName(unsigned number) {
    return "COM" + std::to_string(number);
}

[[noreturn]] void FailToOpen(unsigned number, const std::string& path,
                             const SystemFailure& failure) {
    const std::string port = PortName(number) + " (" + path + ")";
    if (IsBusyDeviceError(failure.code)) {
        Fail(kExitPort, "port busy: " + port + " is in use by another program");
    }
    if (IsMissingDeviceError(failure.code)) {
        Fail(kExitPort, "no such port: " + port + " has no device behind it");
    }
    Fail(kExitPort, "cannot open " + port + ": " + FailureText(failure));
}

} // namespace

std::string DevicePathOf(unsigned number) {
    return ComDevicePath(PortName(number).c_str());
}

std::string DescribePort(unsigned number) {
    return PortName(number) + " (" + DevicePathOf(number) + ")";
}

bool HasDevice(unsigned number) {
    return DeviceNameExists(PortName(number).c_str());
}

bool IsMappedDeviceMissing(unsigned /*number*/) {
    return false;
}

std::string CheckPortAvailable(unsigned number) {
    const std::string path = DevicePathOf(number);
    CSerialDevice device;
    if (!device.Open(path, nullptr)) {
        FailToOpen(number, path, device.LastFailure());
    }
    device.Close();
    return path;
}
