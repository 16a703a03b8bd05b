// farmhost: one host of farmbench's farm, a process with one module on one COM port, as a host
// program has it. It loads the module, sets the port and starts it, reports the device events
// and answers the benchmark's commands (bench/farm/FarmProtocol.h): sending the phone's echo
// service 30,000-byte messages for a while with every echo checked, and sitting idle with the
// phone attached, each with the process's processor time.
#include "bench/BenchCallbacks.h"
#include "bench/farm/FarmProtocol.h"
#include "bench/measure/Figures.h"
#include "bench/soak/ProcessGauge.h"
#include "platform/Event.h"
#include "serial/PortReporter.h"
#include "support/LinkMessages.h"
#include "support/ModuleHost.h"
#include "tools/platform/posix/ProcessUsage.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr uint32_t kEchoWaitMs = 60000;
constexpr uint16_t kNoDevice = 0xFFFF;

// Lines to the benchmark, whole: the module's threads report events beside the main thread.
class CReportOut {
public:
    void Line(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_lock);
        std::fputs((text + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
    void Event(const char* word) {
        Line(std::string(word) + " " + std::to_string(static_cast<uint64_t>(bench::NowMicros())));
    }

private:
    std::mutex m_lock; // one line at a time
};

// The host's callbacks: device events go to the benchmark, echoes wait for the sender.
class CFarmNotify : public bench::CBenchCallbacks {
public:
    explicit CFarmNotify(CReportOut& out) : m_out(out) {}

    HRESULT VEXAPI NotifyDeviceAdded(uint32_t, MM_DEVICE_INFO* info) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_device = info->Id;
        }
        m_out.Event(farm::kAddedEvent);
        return S_OK;
    }
    HRESULT VEXAPI NotifyDeviceRemoved(MM_DEVICE_INFO*) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_device = kNoDevice;
        }
        m_out.Event(farm::kRemovedEvent);
        return S_OK;
    }
    HRESULT VEXAPI NotifyData(uint32_t length, uint8_t* data) override {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_echo.assign(data, data + length);
        }
        m_echoed.Set();
        return S_OK;
    }
    HRESULT VEXAPI NotifyClosed() override {
        m_out.Event(farm::kClosedEvent);
        return S_OK;
    }

    uint16_t Device() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_device;
    }
    void ForgetEcho() { m_echoed.Reset(); }
    // The echo that came within the time-out; false when none did.
    bool TakeEcho(HostBytes& echo) {
        if (!WaitForEvent(m_echoed, kEchoWaitMs)) {
            return false;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        echo.swap(m_echo);
        return true;
    }

private:
    CReportOut& m_out;
    CEvent m_echoed;
    std::mutex m_lock; // guards the two below
    uint16_t m_device = kNoDevice;
    HostBytes m_echo;
};

// An echo is whole when it is the message as sent, but from the phone to the PC.
bool EchoMatches(const HostBytes& echo, const HostBytes& sent) {
    return echo.size() == sent.size() && echo[3] == sent[3] &&
           std::equal(sent.begin() + kLinkHeaderBytes, sent.end(), echo.begin() + kLinkHeaderBytes);
}

class CFarmHost {
public:
    explicit CFarmHost(uint32_t port) : m_port(port), m_notify(m_out) {}
    ~CFarmHost() { Stop(); }

    bool Start(std::string& error) {
        if (!m_library.Load()) {
            error = m_library.Error();
            return false;
        }
        m_media = std::make_unique<CHostMedia>(m_library);
        if (!m_media->IsLoaded() || FAILED(m_media->SetPort(m_port))) {
            error = "the module does not take port " + std::to_string(m_port);
            return false;
        }
        m_out.Event(farm::kInitializeEvent);
        if (FAILED(m_media->Media()->Initialize(static_cast<IMediaNotifyMM*>(&m_notify)))) {
            error = "Initialize failed";
            return false;
        }
        return true;
    }

    void Stop() {
        m_stream.Release();
        if (m_media) {
            m_media->Media()->Uninitialize();
            m_media->Release();
            m_media.reset();
        }
    }

    // One line of the benchmark; false when the host is to end.
    bool Execute(const std::string& line) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        double seconds = 0;
        if (word == farm::kSendCommand) {
            unsigned seed = 0;
            if (words >> seconds >> seed) {
                return Send(seconds, static_cast<uint8_t>(seed));
            }
        } else if (word == farm::kIdleCommand) {
            if (words >> seconds) {
                return Idle(seconds);
            }
        } else if (word == farm::kQuitCommand) {
            return false;
        }
        return Fail("unknown command: " + line);
    }

    bool Fail(const std::string& text) {
        m_out.Line(std::string(farm::kErrorReply) + " " + text);
        m_failed = true;
        return false;
    }
    bool Failed() const { return m_failed; }

private:
    bool OpenStream() {
        if (m_stream) {
            return true;
        }
        const uint16_t device = m_notify.Device();
        return device != kNoDevice && SUCCEEDED(m_stream.Open(m_media->Media(), device, 1)) &&
               SUCCEEDED(m_stream->RegisterDataCallback(static_cast<IDataNotifyMM*>(&m_notify)));
    }

    // One message and its echo, counted in figures; false when the link failed it.
    bool SendOne(uint8_t seed, farm::SentFigures& figures) {
        const HostBytes message =
            LinkMessage(farm::kMessageType, CountingBody(farm::kBodyBytes, seed));
        m_notify.ForgetEcho();
        HostBytes echo;
        const double start = bench::NowMicros();
        const HRESULT sent = m_stream.Send(message);
        figures.sendingMicros += bench::NowMicros() - start;
        if (sent != S_OK || !m_notify.TakeEcho(echo)) {
            ++figures.lost;
            return false;
        }
        ++figures.messages;
        figures.corrupted += EchoMatches(echo, message) ? 0 : 1;
        figures.limitMicros += 2 * bench::StopAndWaitMicros(farm::kBodyBytes);
        return true;
    }

    // Messages one after the other until the time is up, each body different.
    bool Send(double seconds, uint8_t seed) {
        if (!OpenStream()) {
            return Fail("no stream to the phone");
        }
        farm::SentFigures figures;
        const double cpuBefore = ProcessCpuMillis();
        const unsigned long wakeUpsBefore = ProcessWakeUps();
        const double start = bench::NowMicros();
        do {
            if (!SendOne(static_cast<uint8_t>(seed + figures.messages), figures)) {
                break;
            }
        } while (bench::NowMicros() - start < seconds * 1e6);
        figures.elapsedMicros = bench::NowMicros() - start;
        figures.cpuMs = ProcessCpuMillis() - cpuBefore;
        figures.wakeUps = ProcessWakeUps() - wakeUpsBefore;
        m_out.Line(farm::SentReply(figures));
        return true;
    }

    bool Idle(double seconds) {
        // The last frames' counts reach the store one period later; the idle link begins after.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * CPortReporter::kCounterPeriodMs));
        farm::IdleFigures figures;
        const unsigned long wakeUpsBefore = ProcessWakeUps();
        const double cpuBefore = ProcessCpuMillis();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        figures.cpuMs = ProcessCpuMillis() - cpuBefore;
        // The main thread's own sleep is one of them (none when it had no time to sleep).
        const unsigned long wakeUps = ProcessWakeUps() - wakeUpsBefore;
        figures.wakeUps = wakeUps > 0 ? wakeUps - 1 : 0;
        const soak::GaugeReading gauge = soak::ReadGauge();
        figures.threads = gauge.threads;
        figures.descriptors = gauge.descriptors;
        figures.residentKiB = gauge.residentKiB;
        m_out.Line(farm::IdleReply(figures));
        return true;
    }

    const uint32_t m_port;
    CReportOut m_out;
    CFarmNotify m_notify;
    CModuleLibrary m_library;
    std::unique_ptr<CHostMedia> m_media;
    CHostStream m_stream;
    bool m_failed = false;
};

} // namespace

int main(int argc, char** argv) {
    const uint32_t port = argc == 3 && std::string(argv[1]) == "--port"
                              ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10))
                              : 0;
    if (port == 0) {
        std::fputs("usage: farmhost --port N (one host of farmbench's farm)\n", stderr);
        return 2;
    }
    CFarmHost host(port);
    std::string error;
    if (!host.Start(error)) {
        host.Fail(error);
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line) && host.Execute(line)) {
    }
    host.Stop();
    return host.Failed() ? 1 : 0;
}
