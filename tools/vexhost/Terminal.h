// What vexhost says besides a command's result: notes and warnings on standard error, which -q
// silences, and with -v every entry of the toolkit's log as well. Problems of the store's files
// that the toolkit logs (a broken registry.reg line, a store file that cannot be read or
// written) are shown as warnings, so that they reach the person and not only vex.log.
#pragma once

#include <string>

enum class Verbosity { Quiet, Normal, Verbose };

// Set once by main before a command runs.
void SetVerbosity(Verbosity verbosity);

// The line as it is on standard error unless quiet: what a command does on the way.
void Progress(const std::string& text);
// "vexhost: note: <text>" unless quiet.
void Note(const std::string& text);
// "vexhost: warning: <text>" unless quiet.
void Warn(const std::string& text);

// Shows the toolkit's log entries on the terminal while it lives, as described above. Nothing
// is shown twice: with VEX_LOG=stderr the entries are on standard error already.
class CStoreProblemEcho {
public:
    CStoreProblemEcho();
    CStoreProblemEcho(const CStoreProblemEcho&) = delete;
    CStoreProblemEcho& operator=(const CStoreProblemEcho&) = delete;
    ~CStoreProblemEcho();

private:
    static void Show(void* context, const char* line);

    bool m_active = false;
};
