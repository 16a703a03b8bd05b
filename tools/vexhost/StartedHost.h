// What watch, list and send share: the module loaded, a media object, the port chosen (--port
// or the configured one) and checked before the module may open it, and the media object
// started. The port is set again before the start, so that the module opens it half a second
// after Initialize instead of at its next five-second configuration read.
#pragma once

#include "tools/vexhost/CommandLine.h"
#include "tools/vexhost/HostSession.h"
#include "tools/vexhost/LoadedModule.h"

#include <memory>
#include <string>

// The option of every command that loads the module, and the one of a port choice.
constexpr OptionSpec kModuleOption{"--module", true};
constexpr OptionSpec kPortOption{"--port", true};

// --module of the command, else the one given before the command, else the default.
std::string ChosenModulePath(const CCommandLine& line, const std::string& beforeCommand);

// Help text of the shared options.
extern const char* const kModuleOptionHelp;
extern const char* const kPortOptionHelp;

class CStartedHost {
public:
    // A failure ends the command: kExitUsage for a bad --port, kExitPort when no port is
    // configured or the port cannot be opened, kExitFailure when the module fails.
    CStartedHost(const CCommandLine& line, const std::string& modulePathBeforeCommand);
    CStartedHost(const CStartedHost&) = delete;
    CStartedHost& operator=(const CStartedHost&) = delete;

    unsigned Port() const { return m_port; }
    CHostSession& Session() { return *m_session; }
    CHostEventLog& Log() { return m_log; }
    // The log's position before Initialize: every notification of the run is at or after it.
    size_t StartOfRun() const { return m_startOfRun; }

private:
    unsigned m_port = 0;
    size_t m_startOfRun = 0;
    CLoadedModule m_module; // outlives the session
    CHostEventLog m_log;    // outlives the session's callbacks
    std::unique_ptr<CHostSession> m_session;
};
