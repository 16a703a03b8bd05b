#include "tools/vexhost/PortChoice.h"

#include "platform/ComPortNames.h"

#include "platform/StorePath.h"
#include "toolkit/VexTools.h"
#include "tools/vexhost/ComPorts.h"
#include "tools/vexhost/ExitCodes.h"
#include "tools/vexhost/HResultText.h"
#include "tools/vexhost/StorePlaces.h"
#include "vexrsmm/OleRuntime.h"

namespace {

// Where the module looks for "Port": the framework's key (toolkit base + "Configurations"),
// and the key it falls back to when that one has no value.
constexpr const OLECHAR* kConfigurationsKey = u"Configurations";
constexpr const OLECHAR* kFallbackKey = u"SOFTWARE\\Morvane\\ServiceLayer\\Configurations";
constexpr const OLECHAR* kPortValue = u"Port";
constexpr const char* kRootName = "HKEY_LOCAL_MACHINE\\";

// Whether the value was there is kept apart from the value, because a stored 0 and an absent value
// lead to different choices.
struct RegistryPort {
    bool read = false; // the key holds the value
    uint32_t value = 0;
};

RegistryPort ReadRegistryPort(VexRegistry& registry, const std::u16string& key) {
    RegistryPort port;
    // The value is asked for only when the key could be opened, and read is true only when both
    // steps succeed.
    port.read = registry.Open(HKEY_LOCAL_MACHINE, key.c_str(), KEY_READ_VALUE) >= 0 &&
                registry.GetValue(kPortValue, &port.value) >= 0;
    return port;
}

std::string KeyText(const std::u16string& key) {
    return kRootName + WideToUtf8(key.data(), key.size());
}

// The module's order: the framework key's value when it can be read (0 leaves the choice to
// the user, without the fallback), else the fallback key's value when it is not 0.
void ChooseFromRegistry(PortChoice& choice) {
    const CComBSTR base = VexGetRegistryBase();
    // The name is appended directly, so the base has to end with its own backslash.
    const std::u16string frameworkKey =
        std::u16string(base.m_str, SysStringLen(base.m_str)) + kConfigurationsKey;
    VexRegistry registry;
    const RegistryPort framework = ReadRegistryPort(registry, frameworkKey);
    const RegistryPort fallback =
        framework.read ? RegistryPort() : ReadRegistryPort(registry, kFallbackKey);
    // With no framework value and a fallback of 7 the choice is port 7. With a framework value of
    // 0 neither branch is taken, even if the fallback key holds 7, and the choice is left without
    // a source.
    if (framework.read && framework.value != 0) {
        choice = {PortSource::Registry, framework.value, KeyText(frameworkKey), 0};
    } else if (fallback.read && fallback.value != 0) {
        choice = {PortSource::Registry, fallback.value, KeyText(kFallbackKey), 0};
    }
}

} // namespace

PortChoice ReadPortChoice(CHostSession& session) {
    PortChoice choice;
    // Must run before userPort is set, because it assigns the whole choice with a userPort of 0.
    ChooseFromRegistry(choice);
    choice.userPort = session.ConfiguredPort();
    // The user's port takes effect only when the registry gave none. It stays in userPort either
    // way, so that reports can show a choice that is being passed over.
    if (choice.source == PortSource::None && choice.userPort != 0) {
        choice.source = PortSource::User;
        choice.port = choice.userPort;
    }
    return choice;
}

bool IsUsablePort(uint32_t port) {
    return port >= kMinComPort && port <= kMaxComPort;
}

const char* SourceName(PortSource source) {
    switch (source) {
    case PortSource::Registry:
        return "registry";
    case PortSource::User:
        return "user";
    case PortSource::None:
        break;
    }
    return "none";
}

std::string DescribeSource(const PortChoice& choice) {
    switch (choice.source) {
    case PortSource::Registry:
        return "the registry value Port under " + choice.registryKey + " " + RegistryPlace();
    case PortSource::User:
        return "the user's choice (UserPort)";
    case PortSource::None:
        break;
    }
    return "no setting";
}

// An empty result means no problem. Only registry values can have one here: a Port of 300 is
// chosen as the source but lies outside 1..255, so it is reported together with the user's port
// that it displaces.
std::string RegistryRangeProblem(const PortChoice& choice) {
    if (choice.source != PortSource::Registry || IsUsablePort(choice.port)) {
        return std::string();
    }
    return "the registry value Port = " + std::to_string(choice.port) + " under " +
           choice.registryKey + " is out of range (1..255): the module cannot open it and " +
           "tries again every 5 s; the user's choice (" + std::to_string(choice.userPort) +
           ") is not used while it is there";
}

CJsonObject PortChoiceJson(const PortChoice& choice) {
    CJsonObject json;
    json.AddNumber("port", choice.port).AddText("source", SourceName(choice.source));
    if (choice.source == PortSource::Registry) {
        json.AddText("registryKey", choice.registryKey);
    }
    // The device the port leads to, and the store's link that leads there when it is mapped.
    const std::string path = IsUsablePort(choice.port) ? DevicePathOf(choice.port) : std::string();
    const std::string target = path.empty() ? std::string() : ComLinkTarget(path);
    if (path.empty()) {
        json.AddNull("device");
    } else {
        json.AddText("device", target.empty() ? path : target);
    }
    if (target.empty()) {
        json.AddNull("link");
    } else {
        json.AddText("link", path);
    }
    json.AddNumber("userPort", choice.userPort);
    const std::string problem = RegistryRangeProblem(choice);
    if (problem.empty()) {
        json.AddNull("problem");
    } else {
        json.AddText("problem", problem);
    }
    return json;
}

// Success of the call alone does not show that the store kept the port, so a second session with
// its own log reads the choice back. A difference ends the command with both numbers: after asking
// for 5, the message may say that the store gives back 3.
void StoreUserPort(const CLoadedModule& module, CHostSession& session, uint8_t port) {
    const HRESULT hr = session.SetPort(port);
    if (FAILED(hr)) {
        Fail(kExitFailure, "SetConfiguration failed: " + DescribeHResult(hr));
    }
    CHostEventLog log;
    CHostSession fresh(module, log);
    const unsigned kept = fresh.ConfiguredPort();
    if (kept != port) {
        Fail(kExitFailure, "the port choice did not stick: SetConfiguration(" +
                               std::to_string(port) + ") succeeded but the store gives back " +
                               std::to_string(kept) + "; the store " + VexHomeDirectory() +
                               " cannot keep it (see the store warnings)");
    }
}
