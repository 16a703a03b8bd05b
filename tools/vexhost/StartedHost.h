// What watch, list and send share: the module loaded, a media object, the port the module will
// use (the registry value when it is not zero, else --port or the user's choice) checked before
// the module may open it, and the media object started. --port is stored as the user's choice,
// as 'port N' does; the user's choice is set again before the start, so that the module opens
// it half a second after Initialize instead of at its next five-second configuration read. A
// port from the registry is opened at the module's first configuration read.
#pragma once

#include "tools/vexhost/CommandLine.h"
#include "tools/vexhost/DetectionWatch.h"
#include "tools/vexhost/HostSession.h"
#include "tools/vexhost/LoadedModule.h"
#include "tools/vexhost/PortChoice.h"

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
// What the end of a command without a phone says, and its two exit statuses.
extern const char* const kNoPhoneHelp;

// What a missing device behind a mapped port means: the end of the command, or a device still
// to come (a USB adapter about to be plugged in), for which the module keeps trying. Or the host
// does not check the port at all, and the module's own open tells what is wrong (doctor).
enum class MissingDevice { Fails, Awaited, LeftToModule };
// Whether the constructor starts the media object, or Start does.
enum class HostStart { Now, Later };

class CStartedHost {
public:
    // A failure ends the command: kExitUsage for a bad --port or one the registry overrides,
    // kExitPort when no port is configured, the registry's is out of range or the port cannot
    // be opened, kExitFailure when the module fails or the store does not keep --port.
    CStartedHost(const CCommandLine& line, const std::string& modulePathBeforeCommand,
                 MissingDevice missing = MissingDevice::Fails, HostStart start = HostStart::Now);
    // The port checked, the user's choice stored and the media object started; once only.
    void Start();
    CStartedHost(const CStartedHost&) = delete;
    CStartedHost& operator=(const CStartedHost&) = delete;

    unsigned Port() const { return m_choice.port; }
    const PortChoice& Choice() const { return m_choice; }
    // True when the port's mapped device was missing at the start.
    bool AwaitsDevice() const { return m_awaitsDevice; }
    CHostSession& Session() { return *m_session; }
    CHostEventLog& Log() { return m_log; }
    // The log's position before Initialize: every notification of the run is at or after it.
    size_t StartOfRun() const { return m_startOfRun; }
    // The module's steps on the port in this run.
    CDetectionWatch& Detection() { return *m_detection; }
    // Ends the command with why no phone came within waitMs: kExitPort for a port problem,
    // kExitFailure for a working port without a phone (see CDetectionWatch). A port still
    // being opened (a network port connecting) is waited for first, unless a stop was asked
    // for (main then ends with the stop's status).
    [[noreturn]] void FailWithoutPhone(uint32_t waitMs, const CStopRequest& stop);

private:
    // Sets m_choice from the settings and --port (0: not given); returns the stored user's
    // choice before this run.
    unsigned ChoosePort(unsigned wanted);
    void CheckPort(MissingDevice missing);
    // Stores a user's choice (set again, so the module opens it soon after the start).
    void StoreChoice(unsigned storedBefore);

    PortChoice m_choice;
    unsigned m_storedBefore = 0;
    MissingDevice m_missing;
    bool m_awaitsDevice = false;
    size_t m_startOfRun = 0;
    std::unique_ptr<CDetectionWatch> m_detection; // outlives the module's threads
    CLoadedModule m_module;                       // outlives the session
    CHostEventLog m_log;                          // outlives the session's callbacks
    std::unique_ptr<CHostSession> m_session;
};
