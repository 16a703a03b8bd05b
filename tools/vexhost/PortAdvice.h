// What the system knows of a port beyond the module's word, for a person: which processes hold
// its device (with advice for the two programs that claim new serial devices on their own), the
// group a user needs to open it, and an adapter whose latency timer holds bytes back. Where the
// system tells none of it (Windows), the texts are empty or the general advice.
#pragma once

#include <string>

// " (pid N: COMMAND LINE; pid M: ...)" for the other processes that have the device open, else
// the pid of the one whose lock on it the system lists; empty when none is known.
std::string PortHolderText(const std::string& device);
// What to do about the programs holding the device: ModemManager and brltty have their own
// remedies; any other program is to be closed.
std::string PortHolderAdvice(const std::string& device);
// A warning for a device that ModemManager or brltty has open beside the module (the phone then
// hears two sides), with what to do; empty when neither has.
std::string ClaimingProgramWarning(const std::string& device);
// The group to join for a device this user may not open, with the command that does it.
std::string DeniedAdvice(const std::string& device);
// A warning for an adapter whose latency timer holds received bytes back for over 1 ms, with
// the fix; empty for any other device.
std::string LatencyWarning(const std::string& device);
