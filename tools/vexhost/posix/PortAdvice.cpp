#include "tools/vexhost/PortAdvice.h"

#include "platform/ProcessInfo.h"
#include "platform/posix/SerialAdapter.h"
#include "tools/platform/TerminalText.h"
#include "tools/platform/posix/LockHolder.h"
#include "tools/platform/posix/OpenFiles.h"

#include <vector>

namespace {

// Programs that open new serial devices on their own, and how to keep them off the phone's.
struct ClaimingProgram {
    const char* name; // the command name the system keeps
    const char* advice;
};
const ClaimingProgram kClaimingPrograms[] = {
    {"ModemManager",
     "ModemManager probes new serial devices with AT commands: keep it off this adapter with the "
     "rule 'vexhost udev-rule' prints (it sets ID_MM_DEVICE_IGNORE), or stop it with 'sudo "
     "systemctl stop ModemManager'"},
    {"brltty", "brltty claims some USB-serial chips for braille displays: without a braille "
               "display, remove it ('sudo apt remove brltty') or keep it off with a udev rule"},
};
constexpr const char* kCloseHolderAdvice = "close the program holding the port";

std::string HolderLine(const FileHolder& holder) {
    const std::string command = holder.commandLine.empty() ? holder.name : holder.commandLine;
    return "pid " + std::to_string(holder.pid) + ": " + TerminalText(command);
}

} // namespace

std::string PortHolderText(const std::string& device) {
    const std::vector<FileHolder> holders = ProcessesHoldingFile(device);
    if (holders.empty()) {
        const int pid = LockHolderPid(device);
        const bool other = pid > 0 && static_cast<uint32_t>(pid) != CurrentProcessId();
        return other ? " (pid " + std::to_string(pid) + ")" : std::string();
    }
    std::string text;
    for (const FileHolder& holder : holders) {
        text += (text.empty() ? " (" : "; ") + HolderLine(holder);
    }
    return text + ")";
}

// The known program among the device's holders, or null.
const ClaimingProgram* ClaimingHolder(const std::vector<FileHolder>& holders, pid_t& pid) {
    for (const FileHolder& holder : holders) {
        for (const ClaimingProgram& program : kClaimingPrograms) {
            if (holder.name == program.name) {
                pid = holder.pid;
                return &program;
            }
        }
    }
    return nullptr;
}

std::string PortHolderAdvice(const std::string& device) {
    pid_t pid = 0;
    const ClaimingProgram* program = ClaimingHolder(ProcessesHoldingFile(device), pid);
    return program != nullptr ? program->advice : kCloseHolderAdvice;
}

std::string ClaimingProgramWarning(const std::string& device) {
    const std::vector<FileHolder> holders = ProcessesHoldingFile(device);
    pid_t pid = 0;
    const ClaimingProgram* program = ClaimingHolder(holders, pid);
    if (program == nullptr) {
        return "";
    }
    for (const FileHolder& holder : holders) {
        if (holder.pid == pid) {
            return "the device is also open in " + HolderLine(holder) + ": " + program->advice;
        }
    }
    return "";
}

std::string DeniedAdvice(const std::string& device) {
    const std::string group = FileGroupName(device);
    if (group.empty()) {
        return "ask for access to the port's device";
    }
    const std::string shown = TerminalText(group);
    return "the device belongs to the group " + shown +
           ": add yourself to it with 'sudo usermod "
           "-aG " +
           shown + " $USER', then log in again";
}

std::string LatencyWarning(const std::string& device) {
    SerialAdapterInfo adapter;
    if (!ReadSerialAdapter(device, adapter) || adapter.latencyTimerMs <= kLowLatencyTimerMs) {
        return "";
    }
    return "the adapter holds received bytes for " + std::to_string(adapter.latencyTimerMs) +
           " ms before passing them on (its latency timer), which slows every acknowledgement: "
           "lower it with 'echo 1 | sudo tee " +
           TerminalText(adapter.latencyTimerPath) +
           "', or for good with the rule 'vexhost udev-rule' prints";
}
