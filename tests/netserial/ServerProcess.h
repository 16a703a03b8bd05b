// The test's network serial server (rfc2217_server.py) as a separate process on loopback: a
// mode, the device it bridges for the bridge mode, and the port it listens on, read from its
// first output line; later lines tell how a flood goes.
#pragma once

#include "tools/platform/posix/ChildProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef VEX_NETSERIAL_SERVER
#error "VEX_NETSERIAL_SERVER names the server script"
#endif

class CServerProcess {
public:
    static constexpr uint32_t kStartTimeoutMs = 20000;

    ~CServerProcess() { Stop(); }

    // Starts the server and waits for its port; false with Error() set when it does not come.
    bool Start(const std::vector<std::string>& args) {
        if (!m_child.Start("/usr/bin/python3", Arguments(args), {}, m_error)) {
            return false;
        }
        m_child.CloseInput();
        const std::string line = ReadLine(kStartTimeoutMs);
        if (line.rfind("PORT ", 0) != 0) {
            m_error = "no port from the server: '" + line + "'";
            return false;
        }
        m_port = line.substr(5);
        return true;
    }

    void Stop() {
        if (m_child.IsRunning()) {
            m_child.Stop(1000);
        }
    }

    // The mapping's target, rfc2217://127.0.0.1:PORT.
    std::string Url() const { return "rfc2217://127.0.0.1:" + m_port; }
    // The server's address as the network device takes it, 127.0.0.1:PORT.
    std::string Address() const { return "127.0.0.1:" + m_port; }
    const std::string& Error() const { return m_error; }

    // Reads the server's output for at most timeoutMs (0: what has come already); true once a
    // line equal to text came. A line cut short by the time-out is finished at the next call.
    bool WaitForLine(const std::string& text, uint32_t timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{m_child.OutputFd(), POLLIN, 0};
            char byte = 0;
            if (poll(&ready, 1, static_cast<int>(std::max<int64_t>(0, left.count()))) <= 0 ||
                read(m_child.OutputFd(), &byte, 1) != 1) {
                return false;
            }
            if (byte != '\n') {
                m_partialLine += byte;
                continue;
            }
            const bool found = m_partialLine == text;
            m_partialLine.clear();
            if (found) {
                return true;
            }
        }
    }

private:
    static std::vector<std::string> Arguments(const std::vector<std::string>& args) {
        std::vector<std::string> all = {VEX_NETSERIAL_SERVER};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    std::string ReadLine(uint32_t timeoutMs) {
        std::string line;
        char byte = 0;
        pollfd ready{m_child.OutputFd(), POLLIN, 0};
        while (poll(&ready, 1, static_cast<int>(timeoutMs)) > 0 &&
               read(m_child.OutputFd(), &byte, 1) == 1 && byte != '\n') {
            line += byte;
        }
        return line;
    }

    CChildProcess m_child;
    std::string m_error;
    std::string m_port;
    std::string m_partialLine;
};
