// A program run as a child process, its standard input, output and error on pipes that the
// parent holds. The child is killed when the parent dies, and no other descriptor of the parent
// reaches it.
#pragma once

#include "tools/platform/Descriptor.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// The parent's environment with env's "NAME=VALUE" entries added or put in place of the
// parent's entries of the same names.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& env);
// The null-ended pointer array that execve takes; it points into texts.
std::vector<char*> ExecPointers(std::vector<std::string>& texts);
// A waitpid status as an exit code: the code itself, or 128 + the signal that ended the child;
// -1 for a child that has not ended.
int DecodeExitStatus(int status);

class CChildProcess {
public:
    // What Wait returns when the child has not ended within the time-out.
    static constexpr int kStillRunning = -1;

    CChildProcess() = default;
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;
    // Kills and reaps a child that still runs.
    ~CChildProcess();

    // Runs program with args (after the program's own name); env entries "NAME=VALUE" are added
    // to or replace the parent's environment. False with a reason when the program cannot be
    // started, also when it cannot be executed.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env, std::string& error);
    bool IsRunning() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // The parent's ends of the pipes; the object owns them.
    int OutputFd() const { return m_output.Get(); }
    int ErrorFd() const { return m_errors.Get(); }
    // Writes all of text to the child's standard input; false when it cannot be written.
    bool WriteInput(const std::string& text);
    void CloseInput() { m_input.Close(); }

    // Waits up to timeoutMs (INFINITE: no limit) for the child to end and reaps it. Returns its
    // exit code, 128 + the signal that ended it, or kStillRunning.
    int Wait(uint32_t timeoutMs);
    bool Signal(int signal);
    // Asks the child to end (SIGTERM), kills it after graceMs, and reaps it; returns what Wait
    // returned for the step that ended it.
    int Stop(uint32_t graceMs);
    // The status of the reaped child (as Wait returns it); kStillRunning before.
    int ExitStatus() const { return m_status; }

private:
    pid_t m_pid = -1;
    int m_status = kStillRunning;
    CDescriptor m_input;
    CDescriptor m_output;
    CDescriptor m_errors;
};
