// A pseudo-terminal pair: the master side plays the far end of a serial line, the slave's
// device path is what a port opens.
#pragma once

#include <string>

class CPseudoTerminal {
public:
    CPseudoTerminal() = default;
    CPseudoTerminal(const CPseudoTerminal&) = delete;
    CPseudoTerminal& operator=(const CPseudoTerminal&) = delete;
    ~CPseudoTerminal();

    // Makes a new pair with the slave in raw mode; false on failure.
    bool Create();
    // Closing the master is a hang-up for whoever has the slave open.
    void CloseMaster();
    int MasterFd() const { return m_master; }
    const std::string& SlavePath() const { return m_slavePath; }

    // Baud rate the slave's settings name (the far end reads them back), 0 when unknown.
    unsigned SlaveBaudRate() const;

private:
    int m_master = -1;
    std::string m_slavePath;
};
