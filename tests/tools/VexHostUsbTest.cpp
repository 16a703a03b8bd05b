// USB-serial adapters as the host program and the module see them, from a sysfs tree of the
// system's shape (tests/support/FakeSysfs.h): what 'ports' shows of an adapter, the udev rule
// 'udev-rule' makes for it, and the module's word on a latency timer that holds bytes back; and
// what a person is told of a program that holds the port and of a device they may not open.
#include "HostRun.h"
#include "support/FakeSysfs.h"
#include "support/PhoneProcess.h"
#include "support/TempStore.h"
#include "tools/platform/posix/ChildProcess.h"
#include "tools/platform/posix/OpenFiles.h"
#include "tools/platform/posix/PseudoTerminal.h"
#include "tools/platform/posix/TempDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace hostrun;

constexpr const char* kSlowWarning = "slows the link";

ProgramRun RunWithSysfs(const CFakeSysfs& sysfs, const std::vector<std::string>& args,
                        uint32_t timeoutMs = kQuickMs) {
    return RunHost(args, timeoutMs, {sysfs.Environment()});
}

// The line of the text that holds part, or "".
std::string LineWith(const std::string& text, const std::string& part) {
    const size_t at = text.find(part);
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = text.rfind('\n', at);
    const size_t end = text.find('\n', at);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end == std::string::npos ? std::string::npos : end - start - 1);
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

} // namespace

TEST(UsbAdapters, PortsShowsWhatTheAdapterIsAndWarnsOfASlowLatencyTimer) {
    CTempStore store;
    CFakeSysfs sysfs;
    struct Case {
        FakeAdapter adapter;
        const char* text; // in the adapter's line of the text output
        const char* json; // in its JSON object
        bool warned;
    };
    const Case cases[] = {
        {{"ttyUSB0", "ftdi_sio", true, "0403", "6001", "FT1", 16},
         "usb 0403:6001 ftdi_sio  serial FT1  latency 16 ms",
         R"("driver":"ftdi_sio","usb":true,"vendorId":"0403","productId":"6001","serialNumber":"FT1","latencyTimerMs":16)",
         true},
        {{"ttyUSB1", "ftdi_sio", true, "0403", "6015", "FT2", 1},
         "usb 0403:6015 ftdi_sio  serial FT2  latency 1 ms",
         R"("latencyTimerMs":1)",
         false},
        {{"ttyUSB2", "pl2303", true, "067b", "2303", "", -1},
         "usb 067b:2303 pl2303  no serial number",
         R"("serialNumber":"")",
         false},
        {{"ttyACM0", "cdc_acm", true, "0421", "0802", "PHONE9", -1},
         "usb 0421:0802 cdc_acm  serial PHONE9",
         R"("driver":"cdc_acm")",
         false},
    };
    for (const Case& c : cases) {
        sysfs.Add(c.adapter);
    }
    const ProgramRun text = RunWithSysfs(sysfs, {"ports"});
    ASSERT_EQ(text.exitCode, kExitOk) << Describe(text);
    const ProgramRun json = RunWithSysfs(sysfs, {"ports", "--json"});
    ASSERT_EQ(json.exitCode, kExitOk) << Describe(json);
    for (const Case& c : cases) {
        const std::string device = "/dev/" + c.adapter.tty;
        const std::string line = LineWith(text.output, device + "  ");
        EXPECT_TRUE(Contains(line, c.text)) << c.adapter.tty << "\n" << Describe(text);
        EXPECT_EQ(Contains(line, kSlowWarning), c.warned) << line;
        EXPECT_TRUE(Contains(LineWith(json.output, "\"" + device + "\""), c.json))
            << c.adapter.tty << "\n"
            << Describe(json);
    }
}

TEST(UsbAdapters, TheUdevRuleMatchesTheAdapterAndSetsItUp) {
    CTempStore store;
    CFakeSysfs sysfs;
    sysfs.Add({"ttyUSB0", "ftdi_sio", true, "0403", "6001", "A1B2C3", 16});
    const ProgramRun run = RunWithSysfs(sysfs, {"udev-rule", "/dev/ttyUSB0"});
    ASSERT_EQ(run.exitCode, kExitOk) << Describe(run);
    const std::string match =
        R"(ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ATTRS{serial}=="A1B2C3")";
    const std::string tty = LineWith(run.output, "SUBSYSTEM==\"tty\"");
    for (const std::string& part :
         {match, std::string(R"(SYMLINK+="vexphone-A1B2C3")"), std::string(R"(GROUP="dialout")"),
          std::string(R"(MODE="0660")"), std::string(R"(ENV{ID_MM_DEVICE_IGNORE}="1")")}) {
        EXPECT_TRUE(Contains(tty, part)) << part << "\n" << Describe(run);
    }
    const std::string latency = LineWith(run.output, "ATTR{latency_timer}=\"1\"");
    EXPECT_TRUE(Contains(latency, "SUBSYSTEM==\"usb-serial\"") && Contains(latency, match))
        << Describe(run);
    // The install commands are comments, so the output can go into the rule file whole.
    EXPECT_TRUE(Contains(run.output, "#   vexhost udev-rule /dev/ttyUSB0 | sudo tee "
                                     "/etc/udev/rules.d/99-vexphone-A1B2C3.rules\n"))
        << Describe(run);
    EXPECT_TRUE(Contains(run.output, "#   sudo udevadm control --reload-rules")) << Describe(run);
}

TEST(UsbAdapters, NoRuleIsMadeForAnAdapterItCannotMatchSafely) {
    CTempStore store;
    CFakeSysfs sysfs;
    sysfs.Add({"ttyUSB0", "pl2303", true, "067b", "2303", "", -1});
    sysfs.Add({"ttyUSB1", "ftdi_sio", true, "0403", "6001", "A\"1\n", 16});
    sysfs.Add({"ttyS4", "serial8250", false, "", "", "", -1});
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* reason;
    };
    const Case cases[] = {
        {{"udev-rule", "/dev/ttyUSB0"}, kExitFailure, "no serial number"},
        {{"udev-rule", "/dev/ttyUSB1"}, kExitFailure, "cannot match as it is"},
        {{"udev-rule", "/dev/ttyS4"}, kExitFailure, "is not a USB device"},
        {{"udev-rule", "/dev/ttyUSB9"}, kExitPort, "knows no serial device ttyUSB9"},
        {{"udev-rule", "--port", "3", "/dev/ttyUSB0"}, kExitUsage, "--port N or one DEVICE"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = RunWithSysfs(sysfs, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.reason << "\n" << Describe(run);
        EXPECT_TRUE(Contains(run.errors, c.reason)) << Describe(run);
        EXPECT_TRUE(run.output.empty()) << Describe(run);
    }
}

// The module opens a real pseudo-terminal; the sysfs tree gives that tty the latency timer of an
// adapter, which a pseudo-terminal does not have. The open goes on, and the log says once what
// it found: no low-latency mode (a pseudo-terminal has none) and the timer with its fix.
TEST(UsbAdapters, TheModuleTellsOnceOfAnAdapterThatHoldsBytesBack) {
    CTempStore store;
    CPhoneProcess phone;
    ASSERT_TRUE(phone.Start({"--com", "5"}, {"VEX_HOME=" + store.Path()}));
    const std::string device = phone.WaitForReady();
    ASSERT_FALSE(device.empty());
    CFakeSysfs sysfs;
    const std::string tty = std::filesystem::path(device).filename().string();
    sysfs.Add({tty, "ftdi_sio", true, "0403", "6001", "A1", 16});
    const ProgramRun run =
        RunWithSysfs(sysfs, {"list", "--port", "5", "--wait", "20000"}, kPhoneMs);
    ASSERT_EQ(run.exitCode, kExitOk) << Describe(run);
    EXPECT_EQ(CountOf(run.errors, "the driver offers no low-latency mode"), 1u) << Describe(run);
    const std::string note = LineWith(run.errors, "holds received bytes for 16 ms");
    EXPECT_TRUE(Contains(note, "echo 1 | sudo tee " + sysfs.Root().string() + "/class/tty/" + tty +
                                   "/device/latency_timer"))
        << Describe(run);
    EXPECT_TRUE(Contains(note, "vexhost udev-rule")) << note;
}

namespace {

// A process of this test that holds the device open under the command name given, as a program
// that claims new serial devices does: a copy of sleep under that name, started with the device
// on a descriptor of its own.
class CDeviceHolder {
public:
    bool Start(const std::string& device, const std::string& name) {
        if (!m_folder.Create("vexholder-")) {
            return false;
        }
        const std::filesystem::path program = std::filesystem::path(m_folder.Path()) / name;
        std::error_code error;
        std::filesystem::copy_file("/bin/sleep", program, error);
        std::string failure;
        return !error &&
               m_child.Start("/bin/sh",
                             {"-c", "exec 3<>\"$0\"; exec \"$1\" 600", device, program.string()},
                             {}, failure) &&
               WaitUntilHeld(device);
    }
    ~CDeviceHolder() { m_child.Stop(1000); }
    pid_t Pid() const { return m_child.Pid(); }

private:
    // The holder has the device once its descriptor list shows it.
    bool WaitUntilHeld(const std::string& device) const {
        const std::string descriptor = "/proc/" + std::to_string(m_child.Pid()) + "/fd/3";
        struct stat wanted {};
        if (stat(device.c_str(), &wanted) != 0) {
            return false;
        }
        for (int tries = 0; tries < kHoldTries; ++tries) {
            struct stat held {};
            if (stat(descriptor.c_str(), &held) == 0 && held.st_dev == wanted.st_dev &&
                held.st_ino == wanted.st_ino) {
                return true;
            }

            std::this_thread::sleep_for(std::chrono::milliseconds(kHoldLookMs));
        }
        return false;
    }

    static constexpr int kHoldTries = 200;
    static constexpr int kHoldLookMs = 50;
    CTempDirectory m_folder; // declared first: the child ends before its program is removed
    CChildProcess m_child;
};

} // namespace

// The doctor names a program that has the phone's device open beside the module, with its pid,
// and gives ModemManager the advice that keeps it off the adapter; it also warns of an adapter
// whose latency timer holds bytes back.
TEST(UsbAdapters, TheDoctorNamesAProgramHoldingThePortAndWarnsOfASlowAdapter) {
    CTempStore store;
    CPhoneProcess phone;
    ASSERT_TRUE(phone.Start({"--com", "3"}, {"VEX_HOME=" + store.Path()}));
    const std::string slave = phone.WaitForReady();
    ASSERT_FALSE(slave.empty());
    CDeviceHolder holder;
    ASSERT_TRUE(holder.Start(slave, "ModemManager"));
    CFakeSysfs sysfs; // the pseudo-terminal as an adapter with a slow latency timer
    sysfs.Add({std::filesystem::path(slave).filename().string(), "ftdi_sio", true, "0403", "6001",
               "A1", 16});
    const ProgramRun run = RunWithSysfs(sysfs, {"doctor", "--port", "3"}, kPhoneMs * 4);
    EXPECT_EQ(run.exitCode, kExitOk) << Describe(run);
    const std::string open = LineWith(run.output, "the module opened");
    EXPECT_TRUE(
        Contains(open, "the device is also open in pid " + std::to_string(holder.Pid()) + ": "))
        << Describe(run);
    EXPECT_TRUE(Contains(open, "ModemManager 600")) << open;
    EXPECT_TRUE(Contains(open, "ID_MM_DEVICE_IGNORE")) << open;
    EXPECT_TRUE(Contains(open, "warning: the adapter holds received bytes for 16 ms")) << open;
}

namespace {

// Hands a folder and what it holds to the user nobody, so that nobody may use it as its store.
void GiveToNobody(const std::string& folder) {
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(lchown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        ASSERT_EQ(lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0) << entry.path();
    }
}

} // namespace

// A user outside the device's group is told which group to join. The test drops to the user
// nobody (runuser) on a pseudo-terminal that only its owner's group may open; without root, or
// when nobody cannot reach the build, it says why it was skipped.
TEST(UsbAdapters, PermissionDeniedNamesTheDevicesGroup) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "dropping to the user nobody needs root";
    }
    const std::string program = std::filesystem::absolute(BinPath("vexhost")).string();
    const std::vector<std::string> asNobody = {"-u", "nobody", "--", program};
    std::vector<std::string> version = asNobody;
    version.push_back("--version");
    if (RunProgram("/usr/sbin/runuser", version, kQuickMs).exitCode != kExitOk) {
        GTEST_SKIP() << "the user nobody cannot run " << program;
    }
    CTempStore store;
    CPseudoTerminal line; // made by root: mode 0620, only its group may write
    ASSERT_TRUE(line.Create());
    ASSERT_EQ(RunHost({"map", "8", line.SlavePath()}).exitCode, kExitOk);
    const std::string group = FileGroupName(line.SlavePath());
    ASSERT_FALSE(group.empty());
    GiveToNobody(store.Path());
    std::vector<std::string> list = asNobody;
    for (const char* word : {"list", "--port", "8", "--wait", "3000"}) {
        list.emplace_back(word);
    }
    const ProgramRun run = RunProgram("/usr/sbin/runuser", list, kPhoneMs,
                                      {"VEX_HOME=" + store.Path(), "VEX_LOG=stderr"});
    EXPECT_EQ(run.exitCode, kExitPort) << Describe(run);
    EXPECT_TRUE(Contains(run.errors, "the device belongs to the group " + group)) << Describe(run);
    EXPECT_TRUE(Contains(run.errors, "sudo usermod -aG " + group)) << Describe(run);
}

// udev itself reads the rule, where the machine's udevadm can check rule files (systemd 253 and
// later); elsewhere the test says it was skipped.
TEST(UsbAdapters, UdevReadsTheRule) {
    const char* const udevadm = "/usr/bin/udevadm";
    if (RunProgram(udevadm, {"verify", "--help"}, kQuickMs).exitCode != kExitOk) {
        GTEST_SKIP() << "no udevadm that checks rule files here";
    }
    CTempStore store;
    CFakeSysfs sysfs;
    sysfs.Add({"ttyUSB0", "ftdi_sio", true, "0403", "6001", "A1B2C3", 16});
    const ProgramRun rule = RunWithSysfs(sysfs, {"udev-rule", "/dev/ttyUSB0"});
    ASSERT_EQ(rule.exitCode, kExitOk) << Describe(rule);
    store.WriteFile("99-vexphone-A1B2C3.rules", rule.output);
    const ProgramRun verify =
        RunProgram(udevadm, {"verify", store.Path() + "/99-vexphone-A1B2C3.rules"}, kQuickMs);
    EXPECT_EQ(verify.exitCode, kExitOk) << Describe(verify);
}
