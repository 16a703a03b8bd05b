#include "tools/vexhost/StartedHost.h"

#include "tools/vexhost/ComPorts.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/HResultText.h"

const char* const kModuleOptionHelp =
    "  --module PATH   the module to load (default: libvexrsmm.so of this build or install)\n";
const char* const kPortOptionHelp =
    "  --port N        use COM port N (1..255) and store it as the user's choice, as 'port N'\n"
    "                  does; without it the configured port is used\n";

std::string ChosenModulePath(const CCommandLine& line, const std::string& beforeCommand) {
    if (line.Has("--module")) {
        return line.Value("--module");
    }
    return beforeCommand.empty() ? CLoadedModule::DefaultPath() : beforeCommand;
}

CStartedHost::CStartedHost(const CCommandLine& line, const std::string& modulePathBeforeCommand) {
    if (line.Has("--port")) {
        m_port = ParseNumber(line.Value("--port"), kMinComPort, kMaxComPort, "port");
        CheckPortAvailable(m_port);
    }
    m_module.Load(ChosenModulePath(line, modulePathBeforeCommand));
    m_session = std::make_unique<CHostSession>(m_module, m_log);
    if (m_port == 0) {
        m_port = m_session->ConfiguredPort();
        if (m_port == 0) {
            Fail(kExitPort, "no port configured: give --port N, or set one with 'vexhost port N'");
        }
        CheckPortAvailable(m_port);
    }
    const HRESULT set = m_session->SetPort(static_cast<uint8_t>(m_port));
    if (FAILED(set)) {
        Fail(kExitFailure, "SetConfiguration failed: " + DescribeHResult(set));
    }
    m_startOfRun = m_log.End();
    m_session->Initialize();
}
