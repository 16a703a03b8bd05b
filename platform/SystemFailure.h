// A failed call into the operating system, as the log tells it: which call failed and the
// system's code for why. Every layer that reports a failed system call carries one of these,
// so that a line in the log says "flock failed: error 11: ..." and not only the code.
#pragma once

#include <string>

struct SystemFailure {
    // Names the call that failed ("open", "ioctl TIOCEXCL", "CreateFileA"); a static string.
    // Null while nothing failed, and for a refusal of the program's own that only borrows the
    // system's code for why (a file that is no regular file, a link where none may be).
    const char* call = nullptr;
    // errno on POSIX, the last-error code on Windows; 0 while nothing failed.
    int code = 0;

    bool Failed() const { return call != nullptr || code != 0; }
};

// The failure of call with this thread's last system code (errno, or the last-error code).
SystemFailure LastSystemFailure(const char* call);

// "<call> failed: error <code>: <text>", or "error <code>: <text>" for a refusal that names no
// call; made safely on any thread.
std::string FailureText(const SystemFailure& failure);
// The system's text for a code, without a line break; made safely on any thread.
std::string SystemCodeText(int code);

// What a failed open says about the thing that was to be opened.
enum class OpenFailureKind { Missing, Busy, Denied, Other };
OpenFailureKind KindOfOpenFailure(const SystemFailure& failure);

// The code for a file that would grow beyond what may be written.
int FileTooLargeCode();
