// The link's measurements, the same wherever the link runs (the Linux build, and the Windows
// build under wine): a link with a clock on its frames, messages sent and received with the
// per-fragment times taken from those frames, the tables they print, and round trips through
// two paths taken turn about.
#pragma once

#include "bench/measure/Figures.h"
#include "platform/Event.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "serial/CRS232Impl.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Waits for the phone's identity and the messages it sends.
class CBenchListener : public CStateListener, public CDataListener {
public:
    int32_t OnIdentified(BSTR text) override;
    int32_t OnMessage(uint32_t length, const uint8_t* data) override;
    CEvent identified;
    CEvent received;
};

// When the link wrote frames and acknowledgements and began to read incoming frames, in
// microseconds.
struct LinkTimes {
    std::vector<double> frameWrites;
    std::vector<double> ackWrites;
    std::vector<double> inputReads;
};

// The phone link with a clock on its writes and reads.
class CTimedLink : public CRS232Impl {
public:
    void StartRecording();
    LinkTimes StopRecording();

protected:
    int32_t WriteBytes(uint32_t count, const uint8_t* data) override;
    bool ReadFrameInput() override;

private:
    void Record(std::vector<double> LinkTimes::*which, double now);

    CMutex m_timesLock; // guards the times and the recording flag
    bool m_recording VEX_GUARDED_BY(m_timesLock) = false;
    LinkTimes m_times VEX_GUARDED_BY(m_timesLock);
};

struct Run {
    size_t bodyBytes;
    int messages;
};

// What one run of messages measured.
struct RunFigures {
    std::vector<double> messageMicros;
    std::vector<double> fragmentMicros;
    std::vector<double> ackToWriteMicros;
    unsigned long wakeUps = 0;
};

// The runs of the link's tables; quick makes them shorter. Paced 30,000-byte bodies are ten
// messages in a full run.
struct LinkRunSets {
    std::vector<Run> sending;
    std::vector<Run> receiving;
    std::vector<Run> paced;
};
LinkRunSets LinkRunsOf(bool quick);

// The timed link on a port whose phone is already there.
class CLinkRunner {
public:
    // Counts the process's wake-ups where the system tells them; null where it does not.
    using WakeUpCounter = unsigned long (*)();

    explicit CLinkRunner(WakeUpCounter wakeUps = nullptr) : m_wakeUps(wakeUps) {}
    CLinkRunner(const CLinkRunner&) = delete;
    CLinkRunner& operator=(const CLinkRunner&) = delete;
    ~CLinkRunner() { Close(); }

    // Opens COM port n and waits for the phone's identity; false with a message when it fails.
    bool Open(uint32_t port);
    void Close();

    bool SendOne(const std::vector<uint8_t>& message);
    // Sends the messages one after the other, each timed fragment by fragment.
    bool Send(const Run& run, RunFigures& figures);
    // Sends each message to the echo service and times the fragments of its answer.
    bool Receive(const Run& run, RunFigures& figures);
    // One message and its echo; the time in microseconds, negative on failure.
    double RoundTrip(std::vector<uint8_t>& message);

    CRS232Impl& Link() { return m_link; }

private:
    WakeUpCounter m_wakeUps;
    CBenchListener m_listener;
    CTimedLink m_link;
};

// The titles of the link's tables; the scripts that compare two builds match rows by them.
std::string SendingTitle(bool paced);
extern const char* const kReceivingTitle;

// A table of runs. The ping-pong of the same run is the floor the per-fragment times are
// measured against; 0 where there is none.
void PrintRunHeader(const std::string& title, bool paced);
void PrintRunRow(const Run& run, const RunFigures& figures, double pingPong, bool paced);
// Sends (or receives, the echoes of what it sends) each run on the runner and prints its table.
bool SendRuns(CLinkRunner& runner, const std::string& title, const std::vector<Run>& runs,
              bool paced, double pingPong);
bool ReceiveRuns(CLinkRunner& runner, const std::vector<Run>& runs, double pingPong);

// A round trip of one message to an echo service: microseconds, negative on failure.
using RoundTripFunction = std::function<double(std::vector<uint8_t>&)>;
// Round trips to the echo service through the bare link and through the module's host layers,
// taken turn about message by message so both see the same load, with the host/link ratio of
// the medians.
std::vector<Run> LayerRunsOf(bool paced, bool quick);
bool CompareLayers(const RoundTripFunction& link, const RoundTripFunction& host, bool paced,
                   const std::vector<Run>& runs);

} // namespace bench
