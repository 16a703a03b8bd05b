#include "tools/vexhost/Terminal.h"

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
constexpr const char* kLogVariable = "VEX_LOG";
constexpr const char* kLogToStandardError = "stderr";

void Say(const char* kind, const std::string& text) {
    if (g_verbosity != Verbosity::Quiet) {
        WriteAll(kStandardError, std::string("vexhost: ") + kind + TerminalText(text) + "\n");
    }
}

bool LogGoesToStandardError() {
    const char* choice = std::getenv(kLogVariable);
    return choice != nullptr && std::strcmp(choice, kLogToStandardError) == 0;
}

} // namespace

void SetVerbosity(Verbosity verbosity) {
    g_verbosity = verbosity;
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

CStoreProblemEcho::CStoreProblemEcho() {
    if (g_verbosity != Verbosity::Quiet && !LogGoesToStandardError()) {
        VexSetLogSink(&CStoreProblemEcho::Show, this);
        m_active = true;
    }
}

CStoreProblemEcho::~CStoreProblemEcho() {
    if (m_active) {
        VexSetLogSink(nullptr, nullptr);
    }
}

void CStoreProblemEcho::Show(void*, const char* line) {
    if (g_verbosity == Verbosity::Verbose) {
        WriteAll(kStandardError, "vexhost: log: " + TerminalText(line) + "\n");
        return;
    }
    const char* toolkit = std::strstr(line, kToolkitEntryMark);
    if (toolkit != nullptr) {
        Warn(std::string("store: ") + (toolkit + std::strlen(kToolkitEntryMark)));
    }
}
