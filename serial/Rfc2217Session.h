// The client side of a network serial port's control, with no I/O: the bytes that offer the
// COM port option and, once the server agreed, set the line (rate, 8 data bits, no parity, one
// stop bit, no flow control, DTR and RTS on, CTS changes notified), and what the server's bytes
// mean: serial data, the confirmed rate, CTS from its modem state notices, and the faults that
// end a session (input that breaks the protocol, among it requests repeated after their
// refusal without end, and a rate the server does not take).
#pragma once

#include "serial/TelnetCodec.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

class CRfc2217Session {
public:
    // The bytes that open the session; the line is set at rate once the server agrees.
    std::vector<uint8_t> Start(uint32_t rate);
    // Asks for another rate; it counts once the server confirms it.
    std::vector<uint8_t> SetBaudRate(uint32_t rate);
    // Asks the server to discard its queued input and/or output.
    std::vector<uint8_t> Purge(bool input, bool output) const;
    // Serial data for the wire, escaped.
    static std::vector<uint8_t> Data(const uint8_t* data, size_t count);

    // Takes bytes from the server: the serial data they carry goes to data, the answers to send
    // back at once to send.
    void Receive(const uint8_t* bytes, size_t count, std::vector<uint8_t>& data,
                 std::vector<uint8_t>& send);

    // The server agreed to the option and confirmed the rate asked for last.
    bool Ready() const { return m_lineSet && m_confirmedRate == m_wantedRate; }
    // The session cannot go on: the server broke the protocol or refused the rate.
    bool Failed() const { return m_malformed || m_rateRefused; }
    bool RateRefused() const { return m_rateRefused; }
    // The server broke the protocol by asking on for an option it was refused.
    bool RefusalIgnored() const { return m_decoder.RefusalIgnored(); }
    uint32_t ConfirmedRate() const { return m_confirmedRate; }
    // CTS as the server last reported it; on until a notice says otherwise.
    bool Cts() const { return m_cts; }

private:
    void SetLine(std::vector<uint8_t>& send);
    void TakeComPort(const telnet::ComPortMessage& message);

    telnet::CDecoder m_decoder{false};
    uint32_t m_wantedRate = 0;
    // The rates sent and not answered yet, oldest first: the server answers each in turn, so
    // an answer to an earlier request is no refusal of a later one.
    std::deque<uint32_t> m_unanswered;
    uint32_t m_confirmedRate = 0;
    bool m_lineSet = false;
    bool m_malformed = false;
    bool m_rateRefused = false;
    bool m_cts = true;
};
