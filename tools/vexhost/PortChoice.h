// Which COM port the module will really use, and where that choice comes from: the registry
// value "Port" wins when it is not zero, else the user's choice (the custom data item
// "UserPort" that SetConfiguration stores). The module reads both itself at each
// configuration load; the host reads them the same way to tell the person the truth.
#pragma once

#include "tools/vexhost/HostSession.h"
#include "tools/vexhost/JsonText.h"
#include "tools/vexhost/LoadedModule.h"

#include <cstdint>
#include <string>

enum class PortSource { None, Registry, User };

struct PortChoice {
    PortSource source = PortSource::None;
    uint32_t port = 0;       // the number the module will use, as the setting holds it
    std::string registryKey; // the key whose "Port" decides, when the registry does
    unsigned userPort = 0;   // the stored user's choice, whether or not it decides
};

// The registry through the toolkit, the user's choice through GetConfiguration of a media
// object that is not started (it then reports the stored choice).
PortChoice ReadPortChoice(CHostSession& session);

// A COM port number the module can open: 1..255.
bool IsUsablePort(uint32_t port);

// "registry", "user" or "none".
const char* SourceName(PortSource source);
// "the registry value Port under HKEY_LOCAL_MACHINE\...\Configurations in <file>", "the
// user's choice (UserPort)" or "no setting".
std::string DescribeSource(const PortChoice& choice);
// The registry value's warning when the module cannot open its number; empty when it can.
std::string RegistryRangeProblem(const PortChoice& choice);
// port, source, device, user port and the problem, for --json.
CJsonObject PortChoiceJson(const PortChoice& choice);

// SetConfiguration with the port, then the stored value read back through a fresh media
// object: a choice the store did not keep ends the command (kExitFailure) with what it kept.
void StoreUserPort(const CLoadedModule& module, CHostSession& session, uint8_t port);
