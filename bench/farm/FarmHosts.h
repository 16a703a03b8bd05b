// The farm's host processes (farmhost), one module each, and the loop that reads what they
// report: every host's lines are taken by one thread, the benchmark's own, which waits on all
// of them and on the stop signals at once.
#pragma once

#include "bench/farm/FarmProtocol.h"
#include "tools/platform/StopSignals.h"
#include "tools/platform/posix/ChildProcess.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace farm {

// What one host has reported so far.
struct HostState {
    double initializeMicros = 0;
    std::vector<double> addedMicros;
    std::vector<double> removedMicros;
    std::vector<double> closedMicros;
    std::vector<SentFigures> sent; // answers to the commands, in order
    std::vector<IdleFigures> idle;
    std::string error;  // an error line, or what the host wrote to stderr
    bool ended = false; // its output ended
};

class CFarmHost {
public:
    CFarmHost() = default;
    CFarmHost(const CFarmHost&) = delete;
    CFarmHost& operator=(const CFarmHost&) = delete;
    ~CFarmHost(); // Stop()

    // Starts farmhost on COM port `port` of the store `home`.
    bool Start(const std::string& home, uint32_t port, std::string& error);
    bool Command(const std::string& line) { return m_child.WriteInput(line + "\n"); }
    // Ends the host's input, which is its quit.
    void RequestStop() { m_child.CloseInput(); }
    // Asks the host to end, gives it graceMs, then ends it with SIGTERM; its exit code.
    int Stop(uint32_t graceMs);

    int OutputFd() const { return m_child.OutputFd(); }
    int ErrorFd() const { return m_child.ErrorFd(); }
    // Takes what can be read from fd (one of the two above) without waiting.
    void Read(int fd);
    const HostState& State() const { return m_state; }

private:
    void TakeLine(const std::string& line);

    CChildProcess m_child;
    std::string m_partial;
    HostState m_state;
};

class CFarmHosts {
public:
    using Done = std::function<bool(const HostState&)>;

    // Stop signals end every wait at once; stop must outlive this object.
    explicit CFarmHosts(const CWakePipe& stop) : m_stop(stop) {}

    // Starts one host per store, each on the same port number of its own store.
    bool Start(const std::vector<std::string>& homes, uint32_t port, std::string& error);
    // Sends a command to one host.
    bool Command(size_t index, const std::string& line) { return m_hosts[index]->Command(line); }
    // Sends the same command to every host.
    bool CommandAll(const std::string& line);
    enum class Wait { Done, TimedOut, Failed };
    // Waits until done holds for every host; the reason in error when it does not: the time-out,
    // a stop signal, or a host that ended or failed.
    Wait WaitForAll(const Done& done, uint32_t timeoutMs, std::string& error);
    // Asks every host to end, gives them graceMs together, then ends those left with SIGTERM;
    // false when one did not end cleanly.
    bool StopAll(uint32_t graceMs);

    size_t Count() const { return m_hosts.size(); }
    const HostState& State(size_t index) const { return m_hosts[index]->State(); }

private:
    bool ReadReady(uint32_t timeoutMs);
    bool CheckHosts(const Done& done, bool& allDone, std::string& error) const;

    const CWakePipe& m_stop;
    std::vector<std::unique_ptr<CFarmHost>> m_hosts;
};

// The text as it may go to a terminal: control bytes and bytes beyond ASCII as \xHH.
std::string Printable(const std::string& text);

} // namespace farm
