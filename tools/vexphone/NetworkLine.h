// The phone's serial line served as a network serial port: a TCP listener on an address of
// this machine that takes one client at a time and speaks Telnet with the COM port control
// option to it. The client's line settings are answered and kept (its rate is the line's baud
// rate), the serial data crosses IAC-escaped both ways, and CTS is the phone's to play: the
// client hears each change as a modem state notice. Each client is a new session of the phone;
// a client that leaves frees the line for the next. A hang-up closes the client and the
// listener alike (the server is gone); Open listens again on the same port.
#pragma once

#include "serial/TelnetCodec.h"
#include "tools/vexphone/PhoneLine.h"
#include "tools/vexphone/PhoneOptions.h"
#include "tools/vexphone/Report.h"

#include <optional>
#include <vector>

class CNetworkLine final : public CPhoneLine {
public:
    CNetworkLine(NetworkLineOptions options, CReport& report);

    bool Open(std::string& error) override;
    void HangUp() override;
    void Close() override { HangUp(); }
    bool IsUp() const override { return m_listener.IsOpen(); }

    // The client while there is one, else the listener (readable when a client waits).
    int Fd() const override;
    bool HasBacklog() const override { return m_client.IsOpen() && !m_unsent.empty(); }
    bool TakeHangUp() override;
    TransferResult Read(uint8_t* buffer, size_t count) override;
    // Taken whole while the bytes before have gone; without a client the data is lost, as on
    // a line nobody listens to.
    TransferResult Write(const uint8_t* data, size_t count) override;

    void Poll(PhoneTime now) override;
    PhoneTime NextDeadline() const override;
    bool TakeNewSession() override;
    bool SetCts(bool on) override;

    // rfc2217://HOST:PORT
    const std::string& Path() const override { return m_path; }
    unsigned BaudRate() const override { return m_baudRate; }
    size_t BytesInFlight() const override;

private:
    void Accept();
    void EndClient(const char* reason);
    void TakeComPort(const telnet::ComPortMessage& message);
    void NotifyModemState(bool changed);
    bool Flush();

    NetworkLineOptions m_options;
    CReport& m_report;
    std::string m_path;
    CDescriptor m_listener;
    CDescriptor m_client;
    telnet::CDecoder m_decoder{true};
    // Escaped bytes for the client that it has not taken yet.
    std::vector<uint8_t> m_unsent;
    bool m_comPortAgreed = false;
    bool m_newSession = false;
    bool m_cts = true;
    std::optional<PhoneTime> m_ctsRiseAt;
    uint8_t m_modemStateMask = 0xFF;
    uint32_t m_baudRate = 0;
};
