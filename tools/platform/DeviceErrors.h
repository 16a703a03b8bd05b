// What the system's code for a failed device open means to a person choosing a port.
#pragma once

// Another program holds the device.
bool IsBusyDeviceError(int error);
// No device of that name is there.
bool IsMissingDeviceError(int error);
// Whether the system knows a device of that name ("COM3"), without opening it.
bool DeviceNameExists(const char* name);
