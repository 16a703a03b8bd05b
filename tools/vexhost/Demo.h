// The demo: the phone simulator on a new pseudo-terminal, mapped to a COM number in a store of
// its own, and the module loaded and driven as a host does, along the whole path: detection,
// messages, a cable pull, the phone coming back, the stop. What happens on the line (from the
// phone's report), at the port and at the host is printed as one timeline, as it happens; each
// step waits for what it expects with a time-out.
#pragma once

#include "tools/platform/posix/TempDirectory.h"
#include "tools/vexhost/DetectionWatch.h"
#include "tools/vexhost/HostSession.h"
#include "tools/vexhost/LoadedModule.h"
#include "tools/vexhost/PhoneRunner.h"
#include "tools/vexhost/PortWatcher.h"
#include "tools/vexhost/StopRequest.h"
#include "tools/vexhost/Timeline.h"

#include <memory>
#include <string>

struct DemoOptions {
    unsigned com = 7;
    std::string home;       // the store to use and keep; empty: a temporary one
    std::string phone;      // the simulator program
    std::string modulePath; // the module
};

class CDemo {
public:
    CDemo(const DemoOptions& options, const CStopRequest& stop);
    CDemo(const CDemo&) = delete;
    CDemo& operator=(const CDemo&) = delete;
    ~CDemo();

    // Runs every step; a step that does not happen in time ends the demo (kExitFailure).
    void Run();

private:
    void PrepareStore();
    void StartPhone();
    void LoadModule();
    void FindPhone();
    void ExchangeMessages();
    void PullCable();
    void PhoneComesBack();
    void Stop();

    // Opens a stream to the phone unless one is open, sends a message of type with body and
    // waits for its echo, which it returns.
    Bytes SendAndExpectEcho(uint8_t type, const Bytes& body);
    void CloseStream();
    // The mode switch, the probe and the identity request on the line, then the host's device.
    void ExpectDetection();

    PhoneLine ExpectPhone(const std::string& what, const EventLogMatch<PhoneLine>& match,
                          uint32_t timeoutMs);
    HostEvent ExpectHost(const std::string& what, const EventLogMatch<HostEvent>& match,
                         uint32_t timeoutMs);
    PortChange ExpectPort(bool open, uint32_t timeoutMs);
    template <class Event>
    Event Expect(CEventLog<Event>& log, size_t& next, const std::string& what,
                 const EventLogMatch<Event>& match, uint32_t timeoutMs);

    void Host(const std::string& text) { m_timeline.Line("host", text); }
    void Say(const std::string& text) { m_timeline.Line("demo", text); }

    const DemoOptions m_options;
    const CStopRequest& m_stop;
    CTimeline m_timeline;
    CTempDirectory m_temporaryStore;
    std::string m_store;
    CPhoneLog m_phoneLog;
    CHostEventLog m_hostLog;
    CPortLog m_portLog;
    size_t m_phoneNext = 0; // each expectation looks from here on, and moves it past its find
    size_t m_hostNext = 0;
    size_t m_portNext = 0;
    CPhoneRunner m_phone;
    std::unique_ptr<CDetectionWatch> m_detection; // outlives the module's threads
    CLoadedModule m_module;
    CPortWatcher m_portWatcher;
    std::unique_ptr<CHostSession> m_session; // before the stream: it outlives it
    std::unique_ptr<CHostStream> m_stream;
    uint16_t m_deviceId = 0;
    uint32_t m_linkLostTick = 0;
};
