// The phone's end of the serial line: the master side of a new pseudo-terminal, or a serial
// device given by its path.
#pragma once

#include "tools/platform/Descriptor.h"
#include "tools/platform/FarEndLine.h"
#include "tools/platform/PseudoTerminal.h"

#include <memory>
#include <string>

class CPhoneLine {
public:
    // device empty: every Open makes a new pseudo-terminal.
    explicit CPhoneLine(std::string device) : m_device(std::move(device)) {}
    CPhoneLine(const CPhoneLine&) = delete;
    CPhoneLine& operator=(const CPhoneLine&) = delete;

    // Brings the line up (a fresh pseudo-terminal, or the device opened again); false with a
    // reason on failure.
    bool Open(std::string& error);
    // Closes the line: for a pseudo-terminal its master, which the far end sees as a hang-up.
    void HangUp();
    // Lets go of everything, also what HangUp keeps.
    void Close();

    bool IsUp() const { return Fd() >= 0; }
    int Fd() const;
    // What the far end opens: the pseudo-terminal's slave, or the device itself.
    const std::string& Path() const { return m_path; }
    bool IsPseudoTerminal() const { return m_device.empty(); }

    // The line's baud rate as its settings name it (on a pseudo-terminal, what the far end
    // set); 0 when unknown.
    unsigned BaudRate() const;
    // Bytes written that the far end has not taken yet (read, or on a device, sent).
    size_t BytesInFlight() const;
    // A device runs at the speed the phone sets; a pseudo-terminal's speed is the far end's.
    void SetOwnBaudRate(unsigned baud);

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
