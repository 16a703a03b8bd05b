// The whole module through the host interface against the phone simulator: SendData round trips
// to the simulator's echo service side by side with the same round trips on the phone link
// alone, so the cost of the COM and connection layers shows as a ratio; the time from
// Initialize to NotifyDeviceAdded against the fixed waits of detection; and the memory of a
// running media object.
//
//   modulebench [--quick]
#include "bench/BenchSupport.h"
#include "platform/ProcessInfo.h"
#include "serial/CRS232Impl.h"
#include "support/ModuleHost.h"
#include "support/PhoneProcess.h"
#include "support/TempStore.h"
#include "tools/platform/ProcessUsage.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kPort = 3;
constexpr uint8_t kEchoType = 0x40;
constexpr uint32_t kWaitMs = 30000;

// Detection's fixed waits: the first sweep's wait (500 ms when a port is set before the start,
// else 5000 ms), the pause before the link thread starts (400), the pause at the command rate
// (500), the pause after the frame-mode command (500), the wake-up burst's pause before the
// probe (100) and the pause after the identity reply (500).
constexpr uint32_t kWaitsAfterFirstSweep = 400 + 500 + 500 + 100 + 500;
constexpr uint32_t kFirstWaitPortSet = 500;
constexpr uint32_t kFirstWaitNoPort = 5000;

// The host's callbacks, doing no more than a host that only counts would: they set an event.
class CBenchNotify : public IMediaNotifyMM, public IDataNotifyMM {
public:
    HRESULT VEXAPI QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IMediaNotifyMM || iid == IID_IUnknown) {
            *out = static_cast<IMediaNotifyMM*>(this);
        } else if (iid == IID_IDataNotifyMM) {
            *out = static_cast<IDataNotifyMM*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    // The bench owns the object; the module's references are not counted.
    ULONG VEXAPI AddRef() override { return 2; }
    ULONG VEXAPI Release() override { return 1; }
    HRESULT VEXAPI NotifyMediaEvent(GUID, uint32_t) override { return S_OK; }
    HRESULT VEXAPI NotifyDeviceAdded(uint32_t, MM_DEVICE_INFO* info) override {
        deviceId = info->Id;
        added.Set();
        return S_OK;
    }
    HRESULT VEXAPI NotifyDeviceRemoved(MM_DEVICE_INFO*) override { return S_OK; }
    HRESULT VEXAPI NotifyDeviceChanged(MM_DEVICE_INFO*) override { return S_OK; }
    HRESULT VEXAPI NotifyData(uint32_t, uint8_t*) override {
        echoed.Set();
        return S_OK;
    }
    HRESULT VEXAPI NotifyClosed() override { return S_OK; }

    CEvent added;
    CEvent echoed;
    uint16_t deviceId = 0;
};

// The same on the phone link alone.
class CBenchListener : public CStateListener, public CDataListener {
public:
    int32_t OnIdentified(BSTR) override {
        identified.Set();
        return 0;
    }
    int32_t OnMessage(uint32_t, const uint8_t*) override {
        echoed.Set();
        return 0;
    }
    CEvent identified;
    CEvent echoed;
};

struct Run {
    size_t bodyBytes;
    int messages;
};

bool StartPhone(CPhoneProcess& phone, const CTempStore& store, bool paced) {
    std::vector<std::string> args = {
        "--com", std::to_string(kPort), "--identity-delay", "0", "--report", "/dev/null"};
    if (paced) {
        args.insert(args.end(), {"--pace", std::to_string(bench::kPacedBaud)});
    }
    return phone.Start(args, {"VEX_HOME=" + store.Path()}) && !phone.WaitForReady().empty();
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

bool MeasureLink(bool paced, const std::vector<Run>& runs, std::vector<std::vector<double>>& out) {
    CTempStore store;
    CPhoneProcess phone;
    CBenchListener listener;
    CRS232Impl link;
    link.SetMediaListener(&listener);
    link.SetConnectionListeners(&listener, &listener);
    if (!StartPhone(phone, store, paced) || FAILED(link.OpenLink(kPort)) ||
        !WaitForEvent(listener.identified, kWaitMs)) {
        std::fprintf(stderr, "modulebench: the phone link did not come up\n");
        return false;
    }
    for (const Run& run : runs) {
        const std::vector<uint8_t> message = bench::LinkMessage(kEchoType, run.bodyBytes);
        std::vector<double> times;
        for (int i = 0; i < run.messages; ++i) {
            const double micros = RoundTrip(listener.echoed, [&] {
                return link.SendLinkMessage(static_cast<uint32_t>(message.size()),
                                            message.data()) == S_OK;
            });
            if (micros < 0) {
                return false;
            }
            times.push_back(micros);
        }
        out.push_back(times);
    }
    link.CloseLink();
    return true;
}

// The module's media object with its port set, initialised; a stream to the phone.
class CRunningModule {
public:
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

    bool Measure(const std::vector<Run>& runs, std::vector<std::vector<double>>& out) {
        for (const Run& run : runs) {
            std::vector<uint8_t> message = bench::LinkMessage(kEchoType, run.bodyBytes);
            std::vector<double> times;
            for (int i = 0; i < run.messages; ++i) {
                const double micros = RoundTrip(m_notify.echoed, [&] {
                    return m_stream->SendData(static_cast<uint32_t>(message.size()),
                                              message.data()) == S_OK;
                });
                if (micros < 0) {
                    return false;
                }
                times.push_back(micros);
            }
            out.push_back(times);
        }
        return true;
    }

private:
    CTempStore m_store;
    CPhoneProcess m_phone;
    CModuleLibrary m_library;
    CBenchNotify m_notify;
    std::unique_ptr<CHostMedia> m_media;
    CHostStream m_stream;
};

double Sum(const std::vector<double>& values) {
    double sum = 0;
    for (double value : values) {
        sum += value;
    }
    return sum;
}

void PrintSideBySide(const char* title, const std::vector<Run>& runs,
                     const std::vector<std::vector<double>>& link,
                     const std::vector<std::vector<double>>& host) {
    std::printf("\n%s: round trips to the echo service\n", title);
    std::printf("%10s %9s %14s %14s %16s %16s %12s\n", "body B", "messages", "link msg/s",
                "host msg/s", "link B/s", "host B/s", "host/link");
    for (size_t i = 0; i < runs.size(); ++i) {
        const double linkSeconds = Sum(link[i]) / 1e6;
        const double hostSeconds = Sum(host[i]) / 1e6;
        const double n = static_cast<double>(runs[i].messages);
        std::printf("%10zu %9d %14.1f %14.1f %16.0f %16.0f %12.3f\n", runs[i].bodyBytes,
                    runs[i].messages, n / linkSeconds, n / hostSeconds,
                    n * runs[i].bodyBytes / linkSeconds, n * runs[i].bodyBytes / hostSeconds,
                    hostSeconds / linkSeconds);
    }
}

bool CompareLayers(bool paced, const std::vector<Run>& runs) {
    std::vector<std::vector<double>> link;
    if (!MeasureLink(paced, runs, link)) {
        return false;
    }
    // Made after the link's run: each store names itself as the process's store while it lives.
    std::vector<std::vector<double>> host;
    CRunningModule module;
    if (!module.Start(paced, true) || !module.Measure(runs, host)) {
        return false;
    }
    PrintSideBySide(paced ? "paced at 115200 baud" : "unpaced", runs, link, host);
    return true;
}

bool MeasureDetection(bool portBeforeStart) {
    CRunningModule module;
    double detectionMs = 0;
    if (!module.Start(false, portBeforeStart, &detectionMs)) {
        return false;
    }
    const uint32_t fixed =
        (portBeforeStart ? kFirstWaitPortSet : kFirstWaitNoPort) + kWaitsAfterFirstSweep;
    std::printf("Initialize to NotifyDeviceAdded, %s: %.0f ms; fixed waits %u ms; over them "
                "%.0f ms\n",
                portBeforeStart ? "port set before the start" : "port from the registry",
                detectionMs, fixed, detectionMs - fixed);
    return true;
}

bool MeasureMemory() {
    const double before = ProcessResidentKiB();
    const size_t threadsBefore = ProcessThreadCount();
    CRunningModule module;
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
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int scale = quick ? 1 : 4;
    const std::vector<Run> unpaced = {
        {0, 200 * scale}, {120, 200 * scale}, {1000, 50 * scale}, {30000, 2 * scale}};
    const std::vector<Run> paced = {
        {0, 20 * scale}, {120, 20 * scale}, {1000, 5 * scale}, {30000, 1}};
    std::printf("\ndetection\n");
    const bool ok = MeasureDetection(true) && MeasureDetection(false) && MeasureMemory() &&
                    CompareLayers(false, unpaced) && CompareLayers(true, paced);
    return ok ? 0 : 1;
}
