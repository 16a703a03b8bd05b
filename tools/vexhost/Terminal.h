// What vexhost says besides a command's result: notes and warnings on standard error, which -q
// silences, and with -v every entry of the toolkit's log as well. Problems of the store's files
// that the toolkit logs (a broken registry.reg line, a store file that cannot be read or
// written) are shown as warnings, so that they reach the person and not only vex.log, and so are
// the module's entries marked "warning: " (a setting it ignores).
#pragma once

#include <string>

enum class Verbosity { Quiet, Normal, Verbose };

// Set once by main before a command runs.
void SetVerbosity(Verbosity verbosity);
bool IsVerbose();

// Reads the toolkit's log entries, on the thread that logs them, while it is set.
class CLogReader {
public:
    // True when the reader showed the entry itself, so that -v does not show it again.
    virtual bool OnLogLine(const std::string& line) = 0;

protected:
    ~CLogReader() = default;
};
// Sets the one reader (null: none) of the entries that reach CStoreProblemEcho; once this
// returns, the reader it replaced is no longer called.
void SetLogReader(CLogReader* reader);

// The line as it is on standard error unless quiet: what a command does on the way.
void Progress(const std::string& text);
// "vexhost: note: <text>" unless quiet.
void Note(const std::string& text);
// "vexhost: warning: <text>" unless quiet.
void Warn(const std::string& text);

// Takes the toolkit's log entries while it lives: hands each to the log reader, and shows them
// on the terminal as described above. Nothing is shown twice: with VEX_LOG=stderr the entries
// are on standard error already.
class CStoreProblemEcho {
public:
    CStoreProblemEcho();
    CStoreProblemEcho(const CStoreProblemEcho&) = delete;
    CStoreProblemEcho& operator=(const CStoreProblemEcho&) = delete;
    ~CStoreProblemEcho();

private:
    // Non-zero when the entry was shown.
    static int Show(void* context, const char* line);

    bool m_echo = false;
};
