// The system's ser2net as the network serial server of a test or a benchmark, a separate process
// on loopback: it serves devices (phones' pseudo-terminals), each on a TCP port of its own, with
// Telnet and the COM port control option, from a configuration written into a private directory. A
// pseudo- terminal has no modem lines, so ser2net would report CTS off for good; the test-only
// preload library beside the test answers ser2net's modem line requests on pseudo-terminals with
// CTS on.
#pragma once

#include "tools/platform/posix/ChildProcess.h"
#include "tools/platform/posix/TempDirectory.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef VEX_CTS_PRELOAD
#error "VEX_CTS_PRELOAD names the preload library that shows CTS on pseudo-terminals"
#endif

class CSer2netProcess {
public:
    static constexpr const char* kProgram = "/usr/sbin/ser2net";
    static constexpr uint32_t kStartTimeoutMs = 20000;
    // A port taken by another program between the choice and ser2net's start: try another.
    static constexpr int kTries = 3;

    ~CSer2netProcess() { Stop(); }

    // Serves device on a free loopback port and waits until ser2net listens on it; false with
    // Error() set when it does not.
    bool Start(const std::string& device) { return Start(std::vector<std::string>{device}); }

    // Serves each device on a free loopback port of its own and waits until ser2net listens on
    // all of them; false with Error() set when it does not.
    bool Start(const std::vector<std::string>& devices) {
        if (access(kProgram, X_OK) != 0) {
            m_error = std::string(kProgram) + " is missing (scripts/setup.sh installs it when "
                                              "VEX_NEED_SER2NET=1)";
            return false;
        }
        if (!m_directory.Create("vexser2net")) {
            m_error = "cannot make a directory for the configuration";
            return false;
        }
        for (int attempt = 0; attempt < kTries; ++attempt) {
            if (StartOnFreePorts(devices)) {
                return true;
            }
            Stop();
        }
        return false;
    }

    void Stop() {
        if (m_child.IsRunning()) {
            m_child.Stop(1000);
        }
    }

    // The address of the index-th device, rfc2217://127.0.0.1:PORT.
    std::string Url(size_t index = 0) const {
        return "rfc2217://127.0.0.1:" + std::to_string(m_ports.at(index));
    }
    pid_t Pid() const { return m_child.Pid(); }
    const std::string& Error() const { return m_error; }

private:
    bool StartOnFreePorts(const std::vector<std::string>& devices) {
        m_ports = FreePorts(devices.size());
        const std::string config = m_directory.Path() + "/ser2net.yaml";
        WriteConfiguration(config, devices);
        // In the foreground, without lock files, its process id file in the private directory.
        const std::vector<std::string> args = {"-n",   "-u", "-c",
                                               config, "-P", m_directory.Path() + "/ser2net.pid"};
        if (!m_child.Start(kProgram, args, {"LD_PRELOAD=" VEX_CTS_PRELOAD}, m_error)) {
            return false;
        }
        m_child.CloseInput();
        if (!WaitUntilListening()) {
            m_error = "ser2net does not listen on its " + std::to_string(m_ports.size()) +
                      " ports (" + config + ")";
            return false;
        }
        return true;
    }

    // Each frame of a stop-and-wait link is short and waits for its answer, so ser2net's two
    // ways of gathering small writes are off: Nagle's algorithm on its sockets (a write waits for
    // the peer's acknowledgement of the one before, up to its delayed-ACK time) and the wait
    // after each character from the device before sending on (at least 1 ms).
    void WriteConfiguration(const std::string& path, const std::vector<std::string>& devices) {
        std::ofstream config(path);
        config << "%YAML 1.1\n---\n";
        for (size_t i = 0; i < devices.size(); ++i) {
            config << "connection: &phone" << i << "\n"
                   << "  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1," << m_ports[i] << "\n"
                   << "  connector: serialdev," << devices[i] << ",115200n81,local\n"
                   << "  options:\n    chardelay: false\n";
        }
    }

    // Ports free now, all different: each socket keeps its port until all are chosen.
    static std::vector<uint16_t> FreePorts(size_t count) {
        std::vector<int> sockets;
        std::vector<uint16_t> ports;
        for (size_t i = 0; i < count; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t size = sizeof(address);
            uint16_t port = 0;
            if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
                port = ntohs(address.sin_port);
            }
            if (fd >= 0) {
                sockets.push_back(fd);
            }
            ports.push_back(port);
        }
        for (const int fd : sockets) {
            close(fd);
        }
        return ports;
    }

    // The kernel's table of TCP sockets names the port in the listening state (0A); reading
    // it, unlike a trial connection, starts no session of the server.
    bool Listening() const {
        constexpr unsigned kListenState = 0x0A;
        std::ifstream table("/proc/net/tcp");
        std::set<unsigned> listening;
        std::string line;
        while (std::getline(table, line)) {
            unsigned port = 0;
            unsigned state = 0;
            if (std::sscanf(line.c_str(), " %*u: %*x:%x %*x:%*x %x", &port, &state) == 2 &&
                state == kListenState) {
                listening.insert(port);
            }
        }
        for (const uint16_t port : m_ports) {
            if (listening.count(port) == 0) {
                return false;
            }
        }
        return true;
    }

    bool WaitUntilListening() {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (Listening()) {
                return true;
            }
            if (m_child.Wait(0) != CChildProcess::kStillRunning) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    CTempDirectory m_directory;
    CChildProcess m_child;
    std::string m_error;
    std::vector<uint16_t> m_ports;
};
