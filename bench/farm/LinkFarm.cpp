#include "bench/farm/LinkFarm.h"

#include "bench/BenchSupport.h"
#include "bench/farm/FarmHosts.h"
#include "bench/farm/FarmProtocol.h"
#include "netserial/Ser2netProcess.h"
#include "support/PhoneProcess.h"
#include "tools/platform/posix/TempDirectory.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace farm {

namespace {

// The phone's own port in its store, and the port its host opens through ser2net.
constexpr uint32_t kPhonePort = 1;
constexpr uint32_t kNetworkPort = 2;
// A pulled cable is plugged in again after this; the module opens the port again 5 s after it
// lost the phone.
constexpr uint32_t kReplugAfterMs = 1000;
// Generous bounds for a loaded machine: detection takes 2.5 s, finding the phone again after a
// pull about 7.5 s, a round trip of one message about 6 s.
constexpr uint32_t kDetectTimeoutMs = 60000;
constexpr uint32_t kRecoveryTimeoutMs = 90000;
constexpr uint32_t kReplyMarginMs = 120000;
// Hosts that end at the end of a run stop their modules; a run given up (a failure, a stop
// signal) does not wait for a host's messages under way.
constexpr uint32_t kStopGraceMs = 20000;
constexpr uint32_t kAbandonGraceMs = 2000;

double ProcessCpuMillisOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')'); // the name may hold spaces
    if (end == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(end + 2));
    std::string skip;
    for (int field = 3; field < 14; ++field) { // state .. cmajflt
        fields >> skip;
    }
    double userTicks = 0;
    double systemTicks = 0;
    fields >> userTicks >> systemTicks;
    return (userTicks + systemTicks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The farm's processes and stores; its destructor ends what still runs.
class CLinkFarm {
public:
    CLinkFarm(Transport transport, const CWakePipe& stop, FarmRow& row)
        : m_transport(transport), m_hosts(stop), m_row(row) {}
    ~CLinkFarm() {
        m_hosts.StopAll(kAbandonGraceMs);
        m_ser2net.Stop();
        for (auto& phone : m_phones) {
            phone->Stop();
        }
    }

    bool Run(size_t links, const FarmSettings& settings) {
        return StartPhones(links, settings.handoverBytes) && ServePhones() && StartHosts() &&
               Detect() && Send(settings.sendSeconds) && Idle(settings.idleSeconds) &&
               PullCables() && StopHosts();
    }

private:
    bool Fail(const std::string& what) {
        m_row.failure = what;
        return false;
    }

    bool StartPhones(size_t links, unsigned handoverBytes) {
        if (!m_directory.Create("vexfarm")) {
            return Fail("cannot make a directory for the stores");
        }
        for (size_t i = 0; i < links; ++i) {
            m_homes.push_back(m_directory.Path() + "/link" + std::to_string(i + 1));
            std::filesystem::create_directories(m_homes.back());
            m_phones.push_back(std::make_unique<CPhoneProcess>());
            const std::vector<std::string> args = {"--com",
                                                   std::to_string(kPhonePort),
                                                   "--identity-delay",
                                                   "0",
                                                   "--pace",
                                                   std::to_string(bench::kPacedBaud),
                                                   "--pace-handover",
                                                   std::to_string(handoverBytes),
                                                   "--replug-after",
                                                   std::to_string(kReplugAfterMs)};
            if (!m_phones.back()->Start(args, {"VEX_HOME=" + m_homes.back()},
                                        CPhoneProcess::Report::None) ||
                m_phones.back()->WaitForReady().empty()) {
                return Fail("phone " + std::to_string(i + 1) + " did not start");
            }
        }
        return true;
    }

    std::string LinkPath(size_t link, uint32_t port) const {
        return m_homes[link] + "/dosdevices/com" + std::to_string(port);
    }

    // Through ser2net, each host's port leads to ser2net's port for its phone's line. ser2net
    // opens the phone's link, not the pseudo-terminal it names now: after a replug it is another.
    bool ServePhones() {
        if (m_transport != Transport::Ser2net) {
            return true;
        }
        std::vector<std::string> devices;
        for (size_t i = 0; i < m_homes.size(); ++i) {
            devices.push_back(LinkPath(i, kPhonePort));
        }
        if (!m_ser2net.Start(devices)) {
            return Fail("ser2net: " + m_ser2net.Error());
        }
        for (size_t i = 0; i < m_homes.size(); ++i) {
            if (symlink(m_ser2net.Url(i).c_str(), LinkPath(i, kNetworkPort).c_str()) != 0) {
                return Fail("cannot map " + LinkPath(i, kNetworkPort));
            }
        }
        return true;
    }

    bool StartHosts() {
        std::string error;
        const uint32_t port = m_transport == Transport::Ser2net ? kNetworkPort : kPhonePort;
        return m_hosts.Start(m_homes, port, error) || Fail(error);
    }

    bool Wait(const CFarmHosts::Done& done, uint32_t timeoutMs, const char* step) {
        std::string error;
        return m_hosts.WaitForAll(done, timeoutMs, error) == CFarmHosts::Wait::Done ||
               Fail(std::string(step) + ": " + error);
    }

    bool Detect() {
        m_row.fixedWaitsMs = bench::DetectionFixedWaitsMs(true);
        if (!Wait([](const HostState& s) { return !s.addedMicros.empty(); }, kDetectTimeoutMs,
                  "detection")) {
            return false;
        }
        for (size_t i = 0; i < m_hosts.Count(); ++i) {
            const HostState& state = m_hosts.State(i);
            m_row.detectMs.push_back((state.addedMicros.front() - state.initializeMicros) / 1000);
        }
        return true;
    }

    bool Send(double seconds) {
        for (size_t i = 0; i < m_hosts.Count(); ++i) {
            std::ostringstream command;
            command << kSendCommand << ' ' << seconds << ' ' << i * 7;
            if (!m_hosts.Command(i, command.str())) {
                return Fail("host " + std::to_string(i + 1) + " takes no command");
            }
        }
        const double serverCpuBefore = ServerCpuMillis();
        const double phoneCpuBefore = PhoneCpuMillis();
        const double start = bench::NowMicros();
        if (!Wait([](const HostState& s) { return !s.sent.empty(); },
                  static_cast<uint32_t>(seconds * 1000) + kReplyMarginMs, "sending")) {
            return false;
        }
        const double serverCpuMs = ServerCpuMillis() - serverCpuBefore;
        const double phoneCpuMs = PhoneCpuMillis() - phoneCpuBefore;
        const double wallMs = (bench::NowMicros() - start) / 1000;
        TakeSendReplies();
        const double linkMs = wallMs * static_cast<double>(m_hosts.Count());
        m_row.serverCpuPercentPerLink = 100 * serverCpuMs / linkMs;
        m_row.phoneCpuPercentPerLink = 100 * phoneCpuMs / linkMs;
        return true;
    }

    double PhoneCpuMillis() const {
        double sum = 0;
        for (const auto& phone : m_phones) {
            sum += ProcessCpuMillisOf(phone->Pid());
        }
        return sum;
    }

    double ServerCpuMillis() const {
        return m_transport == Transport::Ser2net ? ProcessCpuMillisOf(m_ser2net.Pid()) : 0;
    }

    void TakeSendReplies() {
        double cpuPercentSum = 0;
        double wakeUpsPerSecondSum = 0;
        for (size_t i = 0; i < m_hosts.Count(); ++i) {
            const SentFigures& f = m_hosts.State(i).sent.front();
            const double elapsed = f.elapsedMicros;
            wakeUpsPerSecondSum += elapsed > 0 ? static_cast<double>(f.wakeUps) * 1e6 / elapsed : 0;
            m_row.messages += f.messages;
            m_row.lost += f.lost;
            m_row.corrupted += f.corrupted;
            m_row.pacedRatios.push_back(elapsed > 0 ? f.limitMicros / elapsed : 0);
            // Half the limit is the message's way to the phone, half its echo's way back.
            const double echoMicros = elapsed - f.sendingMicros;
            m_row.sendingRatios.push_back(f.sendingMicros > 0 ? f.limitMicros / 2 / f.sendingMicros
                                                              : 0);
            m_row.echoRatios.push_back(echoMicros > 0 ? f.limitMicros / 2 / echoMicros : 0);
            cpuPercentSum += elapsed > 0 ? 100 * f.cpuMs * 1000 / elapsed : 0;
        }
        m_row.sendCpuPercentPerLink = cpuPercentSum / static_cast<double>(m_hosts.Count());
        m_row.sendWakeUpsPerSecond = wakeUpsPerSecondSum / static_cast<double>(m_hosts.Count());
    }

    bool Idle(double seconds) {
        std::ostringstream command;
        command << kIdleCommand << ' ' << seconds;
        if (!m_hosts.CommandAll(command.str())) {
            return Fail("a host takes no command");
        }
        if (!Wait([](const HostState& s) { return !s.idle.empty(); },
                  static_cast<uint32_t>(seconds * 1000) + kReplyMarginMs, "idle")) {
            return false;
        }
        double cpuMsSum = 0;
        for (size_t i = 0; i < m_hosts.Count(); ++i) {
            const IdleFigures& f = m_hosts.State(i).idle.front();
            cpuMsSum += f.cpuMs;
            m_row.idleWakeUps += f.wakeUps;
            m_row.threadsPerHost = std::max(m_row.threadsPerHost, f.threads);
            m_row.descriptorsPerHost = std::max(m_row.descriptorsPerHost, f.descriptors);
            m_row.residentKiBPerHost = std::max(m_row.residentKiBPerHost, f.residentKiB);
        }
        const double linkMs = seconds * 1000 * static_cast<double>(m_hosts.Count());
        m_row.idleCpuPercentPerLink = linkMs > 0 ? 100 * cpuMsSum / linkMs : 0;
        return true;
    }

    // Every phone hangs up at once and comes back a second later; each host is to find its
    // phone again. Links that do not are counted, not a failure of the run.
    bool PullCables() {
        std::vector<double> pulledAt;
        for (size_t i = 0; i < m_phones.size(); ++i) {
            pulledAt.push_back(bench::NowMicros());
            if (!m_phones[i]->SendCommand("hangup")) {
                return Fail("phone " + std::to_string(i + 1) + " takes no command");
            }
        }
        std::string error;
        const auto back = [](const HostState& s) { return s.addedMicros.size() >= 2; };
        if (m_hosts.WaitForAll(back, kRecoveryTimeoutMs, error) == CFarmHosts::Wait::Failed) {
            return Fail("recovery: " + error);
        }
        for (size_t i = 0; i < m_hosts.Count(); ++i) {
            const HostState& state = m_hosts.State(i);
            if (back(state)) {
                m_row.recoverySeconds.push_back((state.addedMicros[1] - pulledAt[i]) / 1e6);
            }
        }
        return true;
    }

    bool StopHosts() { return m_hosts.StopAll(kStopGraceMs) || Fail("a host did not end cleanly"); }

    const Transport m_transport;
    CTempDirectory m_directory;
    std::vector<std::string> m_homes;
    std::vector<std::unique_ptr<CPhoneProcess>> m_phones;
    CSer2netProcess m_ser2net;
    CFarmHosts m_hosts;
    FarmRow& m_row;
};

} // namespace

const char* TransportName(Transport transport) {
    return transport == Transport::Ser2net ? "ser2net" : "pty";
}

double LoadAverage() {
    std::ifstream file("/proc/loadavg");
    double load = 0;
    file >> load;
    return load;
}

bool RunFarm(Transport transport, size_t links, const FarmSettings& settings, const CWakePipe& stop,
             FarmRow& row) {
    row.transport = transport;
    row.links = links;
    row.load = LoadAverage();
    row.handoverBytes = settings.handoverBytes;
    CLinkFarm farm(transport, stop, row);
    return farm.Run(links, settings);
}

} // namespace farm
