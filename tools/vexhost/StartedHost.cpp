#include "tools/vexhost/StartedHost.h"

#include "tools/vexhost/ComPorts.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/HResultText.h"
#include "tools/vexhost/Terminal.h"

const char* const kModuleOptionHelp =
    "  --module PATH   the module to load (default: " VEXHOST_MODULE_FILE
    " of this build or install)\n";
const char* const kPortOptionHelp =
    "  --port N        use COM port N (1..255) and STORE it as the user's choice, as\n"
    "                  'port N' does: later runs and the module itself keep using it; without\n"
    "                  it the port the module is configured with is used. A registry value\n"
    "                  Port that is not 0 decides instead, and --port is then refused\n";

const char* const kNoPhoneHelp =
    "\nWithout a phone the last line says why and what to do next. Status 1: the port\n"
    "works but no phone came (CTS stayed off, no answer to the AT commands, no frame\n"
    "mode, no identity). Status 3: a port problem (no such port or device, port busy,\n"
    "a network port refused, unreachable or silent, a bad address, no port configured).\n";

std::string ChosenModulePath(const CCommandLine& line, const std::string& beforeCommand) {
    if (line.Has("--module")) {
        return line.Value("--module");
    }
    return beforeCommand.empty() ? CLoadedModule::DefaultPath() : beforeCommand;
}

CStartedHost::CStartedHost(const CCommandLine& line, const std::string& modulePathBeforeCommand,
                           MissingDevice missing, HostStart start)
    : m_missing(missing) {
    const unsigned wanted =
        line.Has("--port") ? ParseNumber(line.Value("--port"), kMinComPort, kMaxComPort, "port")
                           : 0;
    m_module.Load(ChosenModulePath(line, modulePathBeforeCommand));
    m_session = std::make_unique<CHostSession>(m_module, m_log);
    m_storedBefore = ChoosePort(wanted);
    if (start == HostStart::Now) {
        Start();
    }
}

void CStartedHost::Start() {
    CheckPort(m_missing);
    StoreChoice(m_storedBefore);
    m_detection = std::make_unique<CDetectionWatch>(m_choice.port);
    m_startOfRun = m_log.End();
    m_session->Initialize();
}

void CStartedHost::FailWithoutPhone(uint32_t waitMs, const CStopRequest& stop) {
    if (!m_detection->SawOpen() && !stop.IsRequested()) {
        Note("waiting for the module's open of COM" + std::to_string(Port()) + " to end");
        m_detection->WaitForOpenOutcome(kModuleOpenLimitMs, stop);
    }
    const NoPhoneReason reason = m_detection->Reason();
    Fail(reason.code, "no phone on COM" + std::to_string(Port()) + " within " +
                          std::to_string(waitMs) + " ms: " + reason.why + "; " + reason.next);
}

unsigned CStartedHost::ChoosePort(unsigned wanted) {
    m_choice = ReadPortChoice(*m_session);
    const bool registryDecides = m_choice.source == PortSource::Registry;
    // Only a conflict is refused: with 5 in the registry, --port 3 fails while --port 5 goes on.
    if (wanted != 0 && registryDecides && m_choice.port != wanted) {
        Fail(kExitUsage, "--port " + std::to_string(wanted) +
                             " would not be used: " + DescribeSource(m_choice) + " is " +
                             std::to_string(m_choice.port) + " and decides the port");
    }
    if (registryDecides && !IsUsablePort(m_choice.port)) {
        Fail(kExitPort, RegistryRangeProblem(m_choice));
    }
    // Saved before m_choice may be replaced below, so that StoreChoice can tell whether the stored
    // value changes.
    const unsigned storedBefore = m_choice.userPort;
    // When the registry holds the same number as --port, the source stays Registry and --port is
    // not stored.
    if (wanted != 0 && !registryDecides) {
        m_choice = {PortSource::User, wanted, std::string(), wanted};
    }
    if (m_choice.source == PortSource::None) {
        Fail(kExitPort, "no port configured: give --port N, or set one with 'vexhost port N'");
    }
    return storedBefore;
}

void CStartedHost::StoreChoice(unsigned storedBefore) {
    if (m_choice.source != PortSource::User) {
        return; // the registry's number is not the user's choice
    }
    StoreUserPort(m_module, *m_session, static_cast<uint8_t>(m_choice.port));
    // The value is written either way, but only a change is announced: with 3 stored, --port 5
    // gives the note and --port 3 does not.
    if (storedBefore != m_choice.port) {
        Note("COM" + std::to_string(m_choice.port) +
             " is now stored as the user's choice (UserPort) and stays in use after this run");
    }
}

void CStartedHost::CheckPort(MissingDevice missing) {
    if (missing == MissingDevice::LeftToModule) {
        return;
    }
    if (missing == MissingDevice::Awaited && IsMappedDeviceMissing(m_choice.port)) {
        m_awaitsDevice = true;
        return;
    }
    CheckPortAvailable(m_choice.port);
}
