#include "tools/vexphone/TerminalLine.h"
#include "tools/platform/posix/FarEndLine.h"

#include "platform/SerialDevice.h"
#include "platform/SystemFailure.h"

bool CTerminalLine::Open(std::string& error) {
    if (!IsPseudoTerminal()) {
        m_deviceFd = CDescriptor(OpenSerialDevice(m_device));
        m_path = m_device;
        if (!m_deviceFd.IsOpen()) {
            error = "cannot open the device " + m_device + ": " +
                    FailureText(LastSystemFailure("open"));
            return false;
        }
        return true;
    }
    auto terminal = std::make_unique<CPseudoTerminal>();
    if (!terminal->Create() || !SetNonBlocking(terminal->MasterFd())) {
        error = "cannot make a pseudo-terminal";
        return false;
    }
    CDescriptor hold(OpenSerialDevice(terminal->SlavePath()));
    if (!hold.IsOpen()) {
        error = "cannot open the pseudo-terminal " + terminal->SlavePath() + ": " +
                FailureText(LastSystemFailure("open"));
        return false;
    }
    // The old pair is let go only now, so the new one gets another number.
    m_terminal = std::move(terminal);
    m_slaveHold = std::move(hold);
    m_path = m_terminal->SlavePath();
    return true;
}

void CTerminalLine::HangUp() {
    if (m_terminal) {
        m_terminal->CloseMaster();
    }
    m_deviceFd.Close();
}

void CTerminalLine::Close() {
    HangUp();
    m_slaveHold.Close();
    m_terminal.reset();
}

int CTerminalLine::Fd() const {
    if (IsPseudoTerminal()) {
        // Without a terminal, before Open or after Close, -1 makes IsUp false.
        return m_terminal ? m_terminal->MasterFd() : -1;
    }
    return m_deviceFd.Get();
}

TransferResult CTerminalLine::Read(uint8_t* buffer, size_t count) {
    return ReadSome(Fd(), buffer, count);
}

TransferResult CTerminalLine::Write(const uint8_t* data, size_t count) {
    return WriteSome(Fd(), data, count);
}

unsigned CTerminalLine::BaudRate() const {
    if (IsPseudoTerminal()) {
        return m_terminal ? m_terminal->SlaveBaudRate() : 0;
    }
    return LineBaudRate(m_deviceFd.Get());
}

// A pseudo-terminal is asked through the held slave, which HangUp leaves open.
size_t CTerminalLine::BytesInFlight() const {
    return IsPseudoTerminal() ? ::BytesInFlight(m_slaveHold.Get(), true)
                              : ::BytesInFlight(m_deviceFd.Get(), false);
}

void CTerminalLine::SetOwnBaudRate(unsigned baud) {
    if (!IsPseudoTerminal() && m_deviceFd.IsOpen()) {
        SetLineBaudRate(m_deviceFd.Get(), baud);
    }
}
