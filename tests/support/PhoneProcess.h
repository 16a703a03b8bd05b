// Runs the phone simulator vexphone as a child process for tests: start it with its options,
// wait for its READY lines, send it commands, and wait for events of its report.
//
//   CPhoneProcess phone;
//   ASSERT_TRUE(phone.Start({"--com", "3"}, {"VEX_HOME=" + home}));
//   const std::string slave = phone.WaitForReady();        // "" on time-out
//   ... play the PC on slave ...
//   auto ack = phone.WaitForEvent([](const PhoneEvent& e) {
//       return e.Is("event", "frame") && e.Is("dir", "out") && e.Is("kind", "ack");
//   });
//   phone.SendCommand("hangup");
//   EXPECT_EQ(phone.Stop(), 0);                             // quit, reaped
//
// The program is $VEX_TEST_BIN_DIR/vexphone. Its report comes on its standard output ("--report
// -" is added unless the options name a report or Start is told to take none), read by a thread of
// the process object, so the phone never stalls on a full pipe while a test waits elsewhere. Every
// wait has a time-out; no descriptor or child outlives the object (the child is also killed if the
// test process dies).
#pragma once

#include "platform/Thread.h"
#include "tools/vexphone/ReportLine.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// One event of the report, with its place in it.
class PhoneEvent : public CReportLine {
public:
    // Nothing when the line is no flat JSON object.
    static std::optional<PhoneEvent> Parse(const std::string& line, size_t index);

    size_t Index() const { return m_index; } // position in the phone's report, from 0

private:
    PhoneEvent(CReportLine line, size_t index) : CReportLine(std::move(line)), m_index(index) {}

    size_t m_index = 0;
};

using PhoneEventMatch = std::function<bool(const PhoneEvent&)>;

class CPhoneProcess {
public:
    static constexpr uint32_t kDefaultTimeoutMs = 10000;

    CPhoneProcess() = default;
    CPhoneProcess(const CPhoneProcess&) = delete;
    CPhoneProcess& operator=(const CPhoneProcess&) = delete;
    ~CPhoneProcess(); // Stop()

    // Where the report goes unless args name a place: to this object, which takes its events,
    // or nowhere, so that a phone timed by a benchmark puts no events together.
    enum class Report { Taken, None };

    // Starts the phone with args; env entries ("NAME=VALUE") are added to or replace the test's
    // environment. False when the program cannot be started.
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
               Report report = Report::Taken);

    // The path of the next READY line not yet taken; empty on time-out or when the phone ended.
    std::string WaitForReady(uint32_t timeoutMs = kDefaultTimeoutMs);
    // Sends one command line (the newline is added); false when the phone's input is closed.
    bool SendCommand(const std::string& line);
    // Ends the phone's standard input.
    void CloseInput();

    // The first event at position from or later that matches; nothing on time-out.
    std::optional<PhoneEvent> WaitForEvent(const PhoneEventMatch& match,
                                           uint32_t timeoutMs = kDefaultTimeoutMs, size_t from = 0);
    // The events that match, among those received so far.
    std::vector<PhoneEvent> EventsMatching(const PhoneEventMatch& match) const;
    size_t EventCount() const;
    // Lines of standard output that are neither READY lines nor events (such as --help).
    std::string OtherOutput() const;
    // All the phone wrote to standard error so far.
    std::string ErrorOutput() const;

    // Waits for the phone to end by itself and reaps it: its exit code, 128 + the signal when a
    // signal ended it, -1 on time-out.
    int WaitForExit(uint32_t timeoutMs = kDefaultTimeoutMs);
    // Sends a signal; false when the phone is not running.
    bool SendSignal(int signal);
    // Ends the phone ("quit", then SIGTERM, then SIGKILL, each given timeoutMs) and reaps it;
    // returns what WaitForExit returned for the step that ended it. 0 after a clean quit.
    int Stop(uint32_t timeoutMs = 5000);
    bool IsRunning() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

private:
    void ReadOutput(int stdoutFd, int stderrFd, int wakeFd);
    void TakeLine(const std::string& line);
    // Reaps the child once it has ended within the time-out.
    bool WaitForChild(uint32_t timeoutMs, int& status);
    void CloseDescriptors();

    pid_t m_pid = -1;
    int m_pidFd = -1;     // becomes readable when the child ends
    int m_inputFd = -1;   // our end of the child's standard input (a socket: no SIGPIPE)
    int m_wakeWrite = -1; // tells the reader thread to end
    CThread m_reader;     // owned here: started by Start, joined by Stop

    mutable std::mutex m_mutex; // guards everything below, filled by the reader thread
    std::condition_variable m_changed;
    std::vector<std::string> m_ready;
    size_t m_readyTaken = 0;
    std::vector<PhoneEvent> m_events;
    std::string m_stdoutPartial;
    std::string m_otherOutput;
    std::string m_errors;
    bool m_outputEnded = false;
    int m_exitStatus = -1;
};
