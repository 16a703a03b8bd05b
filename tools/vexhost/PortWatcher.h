// Watches, from inside the host's process, whether the module holds a COM port's device open:
// the timeline shows the port opened and closed without touching the device.
#pragma once

#include "platform/Event.h"
#include "platform/Thread.h"
#include "tools/vexhost/EventLog.h"

#include <string>

struct PortChange {
    bool open = false;
    std::string path; // the device opened or closed
    uint32_t tick = 0;
};

using CPortLog = CEventLog<PortChange>;

class CPortWatcher {
public:
    CPortWatcher(unsigned comNumber, CPortLog& log) : m_number(comNumber), m_log(log) {}
    CPortWatcher(const CPortWatcher&) = delete;
    CPortWatcher& operator=(const CPortWatcher&) = delete;
    ~CPortWatcher() { Stop(); }

    // Starts the watching thread; false when it cannot start.
    bool Start();
    void Stop();

private:
    // Often enough that a change shows before the next step on the line (the module waits
    // 400 ms after the open before it speaks).
    static constexpr uint32_t kPollMs = 20;

    void Watch();

    const unsigned m_number;
    CPortLog& m_log;
    CEvent m_stop;
    CThread m_thread; // started by Start, joined by Stop
};
