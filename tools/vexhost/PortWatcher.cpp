#include "tools/vexhost/PortWatcher.h"

#include "platform/Tick.h"
#include "tools/platform/posix/OpenFiles.h"
#include "tools/vexhost/ComPorts.h"

#include <filesystem>

namespace {

// The device itself rather than the store's link to it, while the link leads there.
std::string DeviceBehind(const std::string& path) {
    std::error_code error;
    const std::filesystem::path device = std::filesystem::canonical(path, error);
    return error ? path : device.string();
}

} // namespace

bool CPortWatcher::Start() {
    m_stop.Reset();
    return m_thread.Start([this] { Watch(); });
}

void CPortWatcher::Stop() {
    m_stop.Set();
    m_thread.Join(INFINITE);
}

void CPortWatcher::Watch() {
    std::string held;   // the path the module holds open; empty while it holds none
    std::string device; // the device behind it, as it was at the open
    do {
        // An open device is followed by its path: the link may be repointed while it is open.
        const std::string path = held.empty() ? DevicePathOf(m_number) : held;
        const bool open = ProcessHasFileOpen(path);
        if (open != !held.empty()) {
            held = open ? path : std::string();
            device = open ? DeviceBehind(path) : device;
            m_log.Add(PortChange{open, device, GetTickCount()});
        }
    } while (PauseUnless(&m_stop, kPollMs));
}
