#include "tools/vexhost/Terminal.h"

#include "com/CAutoLock.h"
#include "platform/CriticalSection.h"
#include "toolkit/VexTools.h"
#include "tools/platform/Descriptor.h"
#include "tools/platform/TerminalText.h"

#include <cstdlib>
#include <cstring>

namespace {

// Written before any thread of the module runs, read afterwards only.
Verbosity g_verbosity = Verbosity::Normal;

// How the toolkit names its own entries: "<time> [<thread>] VexTools: <message>".
constexpr const char* kToolkitEntryMark = " VexTools: ";
// How the module marks an entry that a person should see: "... VexRSMM: warning: <text>".
constexpr const char* kModuleWarningMark = ": warning: ";
constexpr const char* kLogVariable = "VEX_LOG";
constexpr const char* kLogToStandardError = "stderr";

void Say(const char* kind, const std::string& text) {
    if (g_verbosity != Verbosity::Quiet) {
        WriteAll(kStandardError, std::string("vexhost: ") + kind + TerminalText(text) + "\n");
    }
}

// Guards the log reader: set on the command's thread, called on the threads that log.
CComCriticalSection g_readerLock;
CLogReader* g_reader VEX_GUARDED_BY(g_readerLock) = nullptr;

bool LogGoesToStandardError() {
    const char* choice = std::getenv(kLogVariable);
    return choice != nullptr && std::strcmp(choice, kLogToStandardError) == 0;
}

} // namespace

void SetVerbosity(Verbosity verbosity) {
    g_verbosity = verbosity;
}

bool IsVerbose() {
    return g_verbosity == Verbosity::Verbose;
}

void SetLogReader(CLogReader* reader) {
    CAutoLock lock(&g_readerLock);
    g_reader = reader;
}

void Progress(const std::string& text) {
    if (g_verbosity != Verbosity::Quiet) {
        WriteAll(kStandardError, TerminalText(text) + "\n");
    }
}

void Note(const std::string& text) {
    Say("note: ", text);
}

void Warn(const std::string& text) {
    Say("warning: ", text);
}

CStoreProblemEcho::CStoreProblemEcho()
    : m_echo(g_verbosity != Verbosity::Quiet && !LogGoesToStandardError()) {
    VexSetLogSink(&CStoreProblemEcho::Show, this);
}

CStoreProblemEcho::~CStoreProblemEcho() {
    VexSetLogSink(nullptr, nullptr);
}

int CStoreProblemEcho::Show(void* context, const char* line) {
    {
        CAutoLock lock(&g_readerLock);
        if (g_reader != nullptr && g_reader->OnLogLine(line)) {
            return 1;
        }
    }
    if (!static_cast<const CStoreProblemEcho*>(context)->m_echo) {
        return 0;
    }
    if (g_verbosity == Verbosity::Verbose) {
        WriteAll(kStandardError, "vexhost: log: " + TerminalText(line) + "\n");
        return 1;
    }
    const char* toolkit = std::strstr(line, kToolkitEntryMark);
    if (toolkit != nullptr) {
        Warn(std::string("store: ") + (toolkit + std::strlen(kToolkitEntryMark)));
        return 1;
    }
    const char* warning = std::strstr(line, kModuleWarningMark);
    if (warning != nullptr) {
        Warn(warning + std::strlen(kModuleWarningMark));
        return 1;
    }
    return 0;
}
