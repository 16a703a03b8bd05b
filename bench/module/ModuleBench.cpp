// The whole module through the host interface against the phone simulator: SendData round trips
// to the simulator's echo service interleaved message by message with the same round trips on
// the phone link alone (a second simulator on another port), so the cost of the COM and
// connection layers shows as a ratio measured under the same load; the time from Initialize to
// NotifyDeviceAdded against the fixed waits of detection; and the memory of a running media
// object.
#include "bench/BenchCallbacks.h"
#include "bench/BenchSupport.h"
#include "bench/MarkdownReport.h"
#include "bench/measure/LinkRuns.h"
#include "platform/ProcessInfo.h"
#include "support/ModuleHost.h"
#include "support/PhoneProcess.h"
#include "support/ProcessThreads.h"
#include "support/TempStore.h"
#include "tools/platform/posix/ProcessUsage.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kPort = 3;     // the module's phone
constexpr uint32_t kLinkPort = 4; // the bare link's phone
constexpr uint32_t kWaitMs = 30000;

const char* const kHelp = R"(modulebench: the whole module against the phone link alone

  modulebench [--quick] [--markdown FILE]

Measures, against the phone simulator on pseudo-terminals:
  - the time from Initialize to NotifyDeviceAdded, with the port set before the start and with
    the port read from the registry, against the fixed waits of detection;
  - the memory and threads a running media object with its phone and one stream adds;
  - round trips to the simulator's echo service through SendData and NotifyData, interleaved
    message by message with the same round trips on a bare phone link to a second simulator,
    unpaced and paced at 115200 baud 8N1; the host/link ratio of the medians shows what the
    module's layers cost.
The simulator (vexphone) and the module (libvexrsmm.so) are taken from the build or install of
this program unless VEX_TEST_BIN_DIR names another directory. --markdown FILE also keeps the
run as a Markdown page in FILE, with the date, the commit and the machine's load. --quick makes
a shorter run; nothing is asserted, figures are printed.
)";

// The host's callbacks, doing no more than a host that only counts would: they set an event.
class CBenchNotify : public bench::CBenchCallbacks {
public:
    HRESULT VEXAPI NotifyDeviceAdded(uint32_t, MM_DEVICE_INFO* info) override {
        deviceId = info->Id;
        added.Set();
        return S_OK;
    }
    HRESULT VEXAPI NotifyDeviceRemoved(MM_DEVICE_INFO*) override { return S_OK; }
    HRESULT VEXAPI NotifyData(uint32_t, uint8_t*) override {
        echoed.Set();
        return S_OK;
    }
    HRESULT VEXAPI NotifyClosed() override { return S_OK; }

    CEvent added;
    CEvent echoed;
    uint16_t deviceId = 0;
};

bool StartPhone(CPhoneProcess& phone, const CTempStore& store, bool paced, uint32_t port = kPort) {
    std::vector<std::string> args = {"--com", std::to_string(port), "--identity-delay", "0"};
    if (paced) {
        args.insert(args.end(), {"--pace", std::to_string(bench::kPacedBaud)});
    }
    return phone.Start(args, {"VEX_HOME=" + store.Path()}, CPhoneProcess::Report::None) &&
           !phone.WaitForReady().empty();
}

// One message and its echo; the time in microseconds, negative on failure.
template <class Send> double RoundTrip(CEvent& echoed, Send&& send) {
    echoed.Reset();
    const double start = bench::NowMicros();
    if (!send() || !WaitForEvent(echoed, kWaitMs)) {
        return -1;
    }
    return bench::NowMicros() - start;
}

// The phone link alone, on its own phone.
class CBareLink {
public:
    explicit CBareLink(const CTempStore& store) : m_store(store) {}
    ~CBareLink() {
        m_runner.Close();
        m_phone.Stop();
    }

    bool Start(bool paced) {
        if (!StartPhone(m_phone, m_store, paced, kLinkPort) || !m_runner.Open(kLinkPort)) {
            std::fprintf(stderr, "modulebench: the phone link did not come up\n");
            return false;
        }
        return true;
    }

    double RoundTrip(std::vector<uint8_t>& message) { return m_runner.RoundTrip(message); }

private:
    const CTempStore& m_store;
    CPhoneProcess m_phone;
    bench::CLinkRunner m_runner;
};

// The module's media object with its port set, initialised; a stream to the phone.
class CRunningModule {
public:
    explicit CRunningModule(const CTempStore& store) : m_store(store) {}

    bool Start(bool paced, bool portBeforeStart, double* detectionMs = nullptr) {
        if (!m_library.Load() || !StartPhone(m_phone, m_store, paced)) {
            std::fprintf(stderr, "modulebench: %s\n", m_library.Error().c_str());
            return false;
        }
        m_media = std::make_unique<CHostMedia>(m_library);
        if (!m_media->IsLoaded() || (portBeforeStart && FAILED(m_media->SetPort(kPort)))) {
            return false;
        }
        if (!portBeforeStart) {
            m_store.WriteFile("registry.reg",
                              "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vex\\"
                              "ServiceLayer\\Configurations]\n\"Port\"=dword:0000000" +
                                  std::to_string(kPort) + "\n");
        }
        const double start = bench::NowMicros();
        if (FAILED(m_media->Media()->Initialize(static_cast<IMediaNotifyMM*>(&m_notify))) ||
            !WaitForEvent(m_notify.added, kWaitMs)) {
            std::fprintf(stderr, "modulebench: the phone was not detected\n");
            return false;
        }
        if (detectionMs != nullptr) {
            *detectionMs = (bench::NowMicros() - start) / 1000;
        }
        return SUCCEEDED(m_stream.Open(m_media->Media(), m_notify.deviceId, 1)) &&
               SUCCEEDED(m_stream->RegisterDataCallback(static_cast<IDataNotifyMM*>(&m_notify)));
    }

    void Stop() {
        m_stream.Release();
        if (m_media) {
            m_media->Media()->Uninitialize();
            m_media->Release();
            m_media.reset();
        }
        m_phone.Stop();
    }

    ~CRunningModule() { Stop(); }

    double RoundTrip(std::vector<uint8_t>& message) {
        return ::RoundTrip(m_notify.echoed, [&] {
            return m_stream->SendData(static_cast<uint32_t>(message.size()), message.data()) ==
                   S_OK;
        });
    }

private:
    const CTempStore& m_store;
    CPhoneProcess m_phone;
    CModuleLibrary m_library;
    CBenchNotify m_notify;
    std::unique_ptr<CHostMedia> m_media;
    CHostStream m_stream;
};

bool CompareLayers(bool paced, const std::vector<bench::Run>& runs) {
    CTempStore store{StoreLog::InTheStore};
    CBareLink link(store);
    CRunningModule module(store);
    return link.Start(paced) && module.Start(paced, true) &&
           bench::CompareLayers(
               [&](std::vector<uint8_t>& message) { return link.RoundTrip(message); },
               [&](std::vector<uint8_t>& message) { return module.RoundTrip(message); }, paced,
               runs);
}

bool MeasureDetection(bool portBeforeStart) {
    CTempStore store{StoreLog::InTheStore};
    CRunningModule module(store);
    double detectionMs = 0;
    if (!module.Start(false, portBeforeStart, &detectionMs)) {
        return false;
    }
    const uint32_t fixed = bench::DetectionFixedWaitsMs(portBeforeStart);
    std::printf("Initialize to NotifyDeviceAdded, %s: %.0f ms; fixed waits %u ms; over them "
                "%.0f ms\n",
                portBeforeStart ? "port set before the start" : "port from the registry",
                detectionMs, fixed, detectionMs - fixed);
    return true;
}

bool MeasureMemory() {
    const double before = ProcessResidentKiB();
    const size_t threadsBefore = ProcessThreadCount();
    CTempStore store{StoreLog::InTheStore};
    CRunningModule module(store);
    if (!module.Start(false, true)) {
        return false;
    }
    std::printf("\nrunning media object with its phone and one stream: %.0f KiB resident more, "
                "%zu threads more (the simulator's reader thread among them)\n",
                ProcessResidentKiB() - before, ProcessThreadCount() - threadsBefore);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (const int status = bench::RunAsMarkdownPageIfAsked(argc, argv, "modulebench");
        status >= 0) {
        return status;
    }
    bool quick = false;
    if (const int status = bench::ReadQuickOption(argc, argv, "modulebench", kHelp, quick);
        status >= 0) {
        return status;
    }
    bench::UseOwnDirectory();
    std::printf("\ndetection\n");
    const bool ok = MeasureDetection(true) && MeasureDetection(false) && MeasureMemory() &&
                    CompareLayers(false, bench::LayerRunsOf(false, quick)) &&
                    CompareLayers(true, bench::LayerRunsOf(true, quick));
    return ok ? 0 : 1;
}
