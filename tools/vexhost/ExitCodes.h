// How vexhost ends, for scripts: the exit codes and the error that carries one to main.
#pragma once

#include <stdexcept>
#include <string>

enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,       // a run-time failure: no phone within the time-out, a failed call
    kExitUsage = 2,         // bad usage or input: unknown option, bad hex, a number out of range
    kExitPort = 3,          // port problem: no such port, port busy, no port configured
    kExitInterrupted = 130, // ended by a stop signal; main gives 128 + the signal
};

// A command ends with this code and message; main prints "vexhost: <message>".
class CommandError : public std::runtime_error {
public:
    CommandError(ExitCode code, const std::string& message)
        : std::runtime_error(message), m_code(code) {}
    ExitCode Code() const { return m_code; }

private:
    ExitCode m_code;
};

[[noreturn]] inline void Fail(ExitCode code, const std::string& message) {
    throw CommandError(code, message);
}
