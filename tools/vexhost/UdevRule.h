// A udev rule for the USB-serial adapter behind a port: a stable name /dev/vexphone-SERIAL, the
// dialout group with mode 0660, the latency timer at 1 ms where the driver has one, and
// ModemManager told to leave the device alone.
#pragma once

#include "platform/posix/SerialAdapter.h"

#include <string>

// The rule's text, or empty with the reason when the adapter cannot be matched safely (not a
// USB device, no ids, or a serial number with characters a rule cannot hold as they are).
std::string UdevRuleFor(const SerialAdapterInfo& adapter, std::string& reason);

// The rule file's name under /etc/udev/rules.d for the adapter.
std::string UdevRuleFileName(const SerialAdapterInfo& adapter);

// The commands that install the rule printed by command as a file of that name and make udev
// apply it, as comment lines of the rule file.
std::string UdevInstallComments(const std::string& command, const std::string& fileName);
