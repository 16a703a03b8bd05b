// The phone simulator run beside the demo: its report comes on its standard output and is read,
// line by line, by a thread of this object into a log; its commands go to its standard input.
#pragma once

#include "platform/Thread.h"
#include "tools/platform/posix/ChildProcess.h"
#include "tools/vexhost/EventLog.h"
#include "tools/vexhost/PhoneReport.h"

#include <string>
#include <vector>

struct PhoneLine {
    enum class Kind { Ready, Event, Error, Other, Ended }; // Ended: the output ended
    Kind kind = Kind::Other;
    std::string text;  // the line as it came (Ready: the path)
    CReportLine event; // Kind::Event
};

using CPhoneLog = CEventLog<PhoneLine>;

class CPhoneRunner {
public:
    explicit CPhoneRunner(CPhoneLog& log) : m_log(log) {}
    CPhoneRunner(const CPhoneRunner&) = delete;
    CPhoneRunner& operator=(const CPhoneRunner&) = delete;
    ~CPhoneRunner() { Stop(); }

    // Starts program with args and the extra environment; a failure ends the command.
    void Start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env);
    // One command line to the phone; false when it cannot be written.
    bool Command(const std::string& line) { return m_child.WriteInput(line + "\n"); }
    // "quit", then SIGTERM and SIGKILL after timeoutMs each; the reader is joined. The phone's
    // exit status.
    int Stop(uint32_t timeoutMs = kStopMs);

private:
    static constexpr uint32_t kStopMs = 3000;

    void ReadLines();
    void TakeLine(const std::string& line, bool fromErrors);

    CPhoneLog& m_log;
    CChildProcess m_child;
    CThread m_reader; // started by Start, joined by Stop
};
