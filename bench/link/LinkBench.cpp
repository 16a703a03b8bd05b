// Throughput of the phone link against the phone simulator on a pseudo-terminal: messages of
// several body sizes, once as fast as the line takes them and once with the simulator taking
// the wire time of 115200 baud 8N1 in both directions; and the processor time of an idle link
// with the phone attached. The message runs are made twice: on the pseudo-terminal itself, and
// through a network serial server on loopback that serves it (the tests' server script, with
// Debian's python3-serial), the port mapped to rfc2217://127.0.0.1:PORT.
//
//   linkbench [--quick]
#include "bench/BenchSupport.h"
#include "netserial/ServerProcess.h"
#include "platform/ComPortNames.h"
#include "serial/CRS232Impl.h"
#include "support/PhoneProcess.h"
#include "support/TempStore.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kPort = 3;
// The port mapped to the network serial server that serves kPort's line.
constexpr uint32_t kNetworkPort = 4;
constexpr uint8_t kSinkType = 0x40;
constexpr uint32_t kIdentifyTimeoutMs = 20000;

// Waits for the phone's identity; the rest of the listener's reports do not matter here.
class CIdentityWaiter : public CStateListener {
public:
    int32_t OnIdentified(BSTR /*text*/) override {
        m_identified.Set();
        return 0;
    }
    bool Wait() { return WaitForEvent(m_identified, kIdentifyTimeoutMs); }

private:
    CEvent m_identified;
};

struct Run {
    size_t bodyBytes;
    int messages;
};

class CLinkBench {
public:
    bool Start(bool paced, bool network) {
        std::vector<std::string> args = {"--com", std::to_string(kPort), "--no-echo", "--report",
                                         "/dev/null"};
        if (paced) {
            args.insert(args.end(), {"--pace", std::to_string(bench::kPacedBaud)});
        }
        if (!m_phone.Start(args, {"VEX_HOME=" + m_store.Path()}) ||
            m_phone.WaitForReady().empty()) {
            std::fprintf(stderr, "linkbench: the phone simulator did not start\n");
            return false;
        }
        if (network && !Serve()) {
            return false;
        }
        m_link.SetMediaListener(&m_identity);
        if (FAILED(m_link.OpenLink(network ? kNetworkPort : kPort)) || !m_identity.Wait()) {
            std::fprintf(stderr, "linkbench: the phone was not identified\n");
            return false;
        }
        return true;
    }

    void Stop() {
        m_link.CloseLink();
        m_phone.Stop();
        m_server.Stop();
    }

    // Sends the messages one after the other; the time of each send in microseconds.
    bool Send(const Run& run, std::vector<double>& sendMicros) {
        std::vector<uint8_t> message = bench::LinkMessage(kSinkType, run.bodyBytes);
        for (int i = 0; i < run.messages; ++i) {
            const double start = bench::NowMicros();
            if (m_link.SendLinkMessage(static_cast<uint32_t>(message.size()), message.data()) !=
                S_OK) {
                std::fprintf(stderr, "linkbench: a %zu-byte message was not acknowledged\n",
                             run.bodyBytes);
                return false;
            }
            sendMicros.push_back(bench::NowMicros() - start);
        }
        return true;
    }

    CRS232Impl& Link() { return m_link; }

private:
    bool Serve() {
        const std::string line = ComLinkTarget(ComLinkPath(kPort));
        if (!m_server.Start({"bridge", line}) ||
            symlink(m_server.Url().c_str(), ComLinkPath(kNetworkPort).c_str()) != 0) {
            std::fprintf(stderr, "linkbench: no network serial server: %s\n",
                         m_server.Error().c_str());
            return false;
        }
        return true;
    }

    CTempStore m_store;
    CPhoneProcess m_phone;
    CServerProcess m_server;
    CIdentityWaiter m_identity;
    CRS232Impl m_link;
};

bool RunSizes(bool paced, bool network, const std::vector<Run>& runs) {
    CLinkBench bench;
    if (!bench.Start(paced, network)) {
        return false;
    }
    const std::string title = std::string(network ? "phone link over RFC 2217 on loopback"
                                                  : "phone link on the pseudo-terminal") +
                              (paced ? ", paced at 115200 baud" : ", unpaced");
    bench::PrintThroughputHeader(title.c_str());
    for (const Run& run : runs) {
        std::vector<double> sendMicros;
        if (!bench.Send(run, sendMicros)) {
            bench.Stop();
            return false;
        }
        bench::PrintThroughputRow(run.bodyBytes, sendMicros, paced);
    }
    bench.Stop();
    return true;
}

bool RunIdle(uint32_t seconds) {
    CLinkBench bench;
    if (!bench.Start(false, false)) {
        return false;
    }
    const double cpuMs = bench::ProcessCpuMillisOver(seconds);
    std::printf("\nidle link with the phone attached: %.2f ms of processor time in %u s\n", cpuMs,
                seconds);
    bench.Stop();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int scale = quick ? 1 : 5;
    const std::vector<Run> unpaced = {
        {0, 400 * scale}, {120, 400 * scale}, {1000, 100 * scale}, {30000, 4 * scale}};
    const std::vector<Run> paced = {
        {0, 40 * scale}, {120, 40 * scale}, {1000, 10 * scale}, {30000, 1 + scale / 2}};
    bool ok = true;
    for (const bool network : {false, true}) {
        ok = ok && RunSizes(false, network, unpaced) && RunSizes(true, network, paced);
    }
    ok = ok && RunIdle(quick ? 2 : 10);
    return ok ? 0 : 1;
}
