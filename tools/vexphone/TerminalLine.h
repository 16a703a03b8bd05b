// The phone's serial line on a terminal: the master side of a new pseudo-terminal, or a serial
// device given by its path.
#pragma once

#include "tools/platform/posix/PseudoTerminal.h"
#include "tools/vexphone/PhoneLine.h"

#include <memory>
#include <string>

class CTerminalLine final : public CPhoneLine {
public:
    // device empty: every Open makes a new pseudo-terminal.
    explicit CTerminalLine(std::string device) : m_device(std::move(device)) {}

    // A fresh pseudo-terminal, or the device opened again.
    bool Open(std::string& error) override;
    // For a pseudo-terminal, closes its master.
    void HangUp() override;
    void Close() override;

    bool IsUp() const override { return Fd() >= 0; }
    int Fd() const override;
    TransferResult Read(uint8_t* buffer, size_t count) override;
    TransferResult Write(const uint8_t* data, size_t count) override;

    // The pseudo-terminal's slave, or the device itself.
    const std::string& Path() const override { return m_path; }
    bool IsPseudoTerminal() const { return m_device.empty(); }

    // As the line settings name it (on a pseudo-terminal, what the far end set).
    unsigned BaudRate() const override;
    // Read at the far end, or on a device, sent.
    size_t BytesInFlight() const override;
    // A device runs at the speed the phone sets; a pseudo-terminal's speed is the far end's.
    void SetOwnBaudRate(unsigned baud) override;

private:
    std::string m_device;
    std::string m_path;
    std::unique_ptr<CPseudoTerminal> m_terminal;
    // The slave side, held open by the phone itself: the master then never reads as hung up
    // while the far end has the slave closed, and after a hang-up the slave's number is not
    // handed to another pseudo-terminal while a far end may still try to open the old path.
    CDescriptor m_slaveHold;
    CDescriptor m_deviceFd;
};
