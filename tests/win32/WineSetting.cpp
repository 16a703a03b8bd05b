#include "tests/win32/WineSetting.h"

#include "tests/win32/WinSystem.h"

#include <algorithm>
#include <fstream>

namespace {

constexpr const char* kModuleFile = "VexRSMM.dll";

// A path of the Linux side as wine's drive Z: shows it.
std::string WindowsPathOf(const std::string& unixPath) {
    std::string path = "Z:" + unixPath;
    for (char& c : path) {
        c = c == '/' ? '\\' : c;
    }
    return path;
}

} // namespace

// VexRSMM.dll beside the test program, where LoadLibrary looks first.
std::string CModuleLibrary::DefaultPath() {
    return kModuleFile;
}

uint32_t WineSetting::PhonePort() {
    return static_cast<uint32_t>(std::stoul(EnvironmentValue("VEX_WINE_COM")));
}

namespace {

// Writes the one-byte state of a control file of the preload library.
bool WriteControl(const char* variable, bool on) {
    std::ofstream control(WindowsPathOf(EnvironmentValue(variable)), std::ios::trunc);
    control << (on ? '1' : '0');
    return static_cast<bool>(control);
}

} // namespace

bool WineSetting::SetCts(bool on) {
    return WriteControl("VEX_CTS_CONTROL", on);
}

bool WineSetting::SetPortBusy(bool busy) {
    return WriteControl("VEX_PORT_BUSY", busy);
}

std::string WineSetting::LogPath() {
    return EnvironmentValue("APPDATA") + "\\Vex\\log\\vex.log";
}

std::string WineSetting::CounterPath() {
    return EnvironmentValue("APPDATA") + "\\Vex\\link\\port-com" + std::to_string(PhonePort()) +
           ".counters";
}

bool WineSetting::PhoneCommand(const std::string& command) {
    std::ofstream input(WindowsPathOf(EnvironmentValue("VEX_PHONE_INPUT")), std::ios::app);
    input << command << '\n' << std::flush;
    return static_cast<bool>(input);
}

std::string WineSetting::PhoneReportPath() {
    return WindowsPathOf(EnvironmentValue("VEX_PHONE_REPORT"));
}

std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> LogLines() {
    return FileLines(WineSetting::LogPath());
}

bool LogContains(const std::string& text) {
    const std::vector<std::string> lines = LogLines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

std::string ReportField(const std::string& line, const std::string& key) {
    const std::string name = "\"" + key + "\":";
    const size_t at = line.find(name);
    if (at == std::string::npos) {
        return std::string();
    }
    size_t begin = at + name.size();
    if (begin < line.size() && line[begin] == '"') {
        ++begin;
        return line.substr(begin, line.find('"', begin) - begin);
    }
    return line.substr(begin, line.find_first_of(",}", begin) - begin);
}
