// The system's ser2net as the network serial server of a test, a separate process on
// loopback: it serves one device (the phone's pseudo-terminal) with Telnet and the COM port
// control option, from a configuration the test writes into a private directory. A pseudo-
// terminal has no modem lines, so ser2net would report CTS off for good; the test-only preload
// library beside the test answers ser2net's modem line requests on pseudo-terminals with CTS on.
#pragma once

#include "tools/platform/ChildProcess.h"
#include "tools/platform/TempDirectory.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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
    bool Start(const std::string& device) {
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
            if (StartOnFreePort(device)) {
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

    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(m_port); }
    const std::string& Error() const { return m_error; }

private:
    bool StartOnFreePort(const std::string& device) {
        m_port = FreePort();
        const std::string config = m_directory.Path() + "/ser2net.yaml";
        std::ofstream(config) << "%YAML 1.1\n---\nconnection: &phone\n"
                              << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << m_port << "\n"
                              << "  connector: serialdev," << device << ",115200n81,local\n";
        // In the foreground, without lock files, its process id file in the private directory.
        const std::vector<std::string> args = {"-n",   "-u", "-c",
                                               config, "-P", m_directory.Path() + "/ser2net.pid"};
        if (!m_child.Start(kProgram, args, {"LD_PRELOAD=" VEX_CTS_PRELOAD}, m_error)) {
            return false;
        }
        m_child.CloseInput();
        if (!WaitUntilListening()) {
            m_error =
                "ser2net does not listen on port " + std::to_string(m_port) + " (" + config + ")";
            return false;
        }
        return true;
    }

    static uint16_t FreePort() {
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
            close(fd);
        }
        return port;
    }

    // The kernel's table of TCP sockets names the port in the listening state (0A); reading
    // it, unlike a trial connection, starts no session of the server.
    bool Listening() const {
        constexpr unsigned kListenState = 0x0A;
        std::ifstream table("/proc/net/tcp");
        std::string line;
        while (std::getline(table, line)) {
            unsigned port = 0;
            unsigned state = 0;
            if (std::sscanf(line.c_str(), " %*u: %*x:%x %*x:%*x %x", &port, &state) == 2 &&
                port == m_port && state == kListenState) {
                return true;
            }
        }
        return false;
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
    uint16_t m_port = 0;
};
