// A serial line on a network serial server: a TCP connection that speaks Telnet with the COM
// port control option. Opening connects; setting the raw line negotiates the option and the
// line settings and waits for the server to confirm the rate. Rate changes and purges go to
// the server, CTS comes from its modem state notices, and a connection that ends, breaks the
// protocol or has a rate refused is CTS dropping for good. The comm-event thread's line wait
// is the one that takes the server's bytes while the port runs; reads wait for what it took.
// What it took waits in an input buffer of a serial driver's size: while that is full nothing
// more is taken from the connection, so TCP's flow control holds the server back and a server
// that floods costs no more memory than the buffer. Nothing the connection delivered is lost.
#pragma once

#include "platform/LineDevice.h"
#include "platform/Mutex.h"
#include "platform/TcpConnection.h"
#include "serial/Rfc2217Session.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class CNetworkSerialDevice final : public CLineDevice {
public:
    // The longest wait for the connection, and for the server's answer to the line settings.
    static constexpr uint32_t kConnectMs = 5000;
    static constexpr uint32_t kNegotiationMs = 5000;
    // The most decoded input waiting to be read.
    static constexpr size_t kInputBufferBytes = 4096;

    CNetworkSerialDevice() = default;
    CNetworkSerialDevice(const CNetworkSerialDevice&) = delete;
    CNetworkSerialDevice& operator=(const CNetworkSerialDevice&) = delete;
    ~CNetworkSerialDevice() override;

    // Connects to address, "HOST:PORT" ("[ADDRESS]:PORT" for IPv6). False when it cannot; see
    // Failure.
    bool Open(const std::string& address);
    // Why the last Open or SetRawLine failed, or the line was lost, as text for the log.
    std::string Failure() const;
    // The same, with what kind of failure that was.
    bool OwnFailure(LineFailure& failure) const override;
    bool Lost() const override;

    void Close() override;
    bool IsOpen() const override { return m_connection.IsOpen(); }

    bool SetRawLine(uint32_t baudRate) override;
    bool GetBaudRate(uint32_t& baudRate) const override;
    // Sends the rate; a server that answers with another one ends the line.
    bool SetBaudRate(uint32_t baudRate) override;
    void SetTimeouts(const SerialTimeouts& timeouts) override;

    SerialTransfer Read(uint8_t* buffer, size_t count, uint32_t limitMs) override;
    SerialTransfer Write(const uint8_t* data, size_t count, uint32_t limitMs) override;
    bool Purge(bool input, bool output) override;
    bool QueuedInputBytes(uint32_t& count) const override;
    uint64_t InputTakenCount() const override;

    bool ReadCts(bool& cts) override;
    uint32_t WaitLineEvents() override;
    void CancelWaits() override;

private:
    using Clock = std::chrono::steady_clock;
    struct Sent {
        size_t bytes = 0;
        bool failed = false;
    };

    bool Pump();
    void DecodeLocked(const uint8_t* bytes, size_t count, std::vector<uint8_t>& answers)
        VEX_REQUIRES(m_lock);
    bool Negotiate(Clock::time_point deadline);
    uint32_t PendingLineEvents() VEX_REQUIRES(m_lock);
    size_t InputRoomLocked() const VEX_REQUIRES(m_lock);
    size_t InputRoom() const;
    TcpInterest InputInterest();
    size_t Take(uint8_t* buffer, size_t count);
    Sent SendAll(const std::vector<uint8_t>& bytes, Clock::time_point deadline);
    bool SendControl(const std::vector<uint8_t>& bytes);
    void Lose(const char* why, OpenProblem problem = OpenProblem::Other);
    void LoseLocked(const char* why, OpenProblem problem = OpenProblem::Other) VEX_REQUIRES(m_lock);
    bool WaitForInput(Clock::time_point deadline);

    CTcpConnection m_connection;

    // Guards the session, the input and the line state below. Taken before m_sendLock is
    // never held with it: the answers a decode produces are sent after it is released.
    mutable CMutex m_lock;
    // Signalled when input arrives, the line is lost or waits are cancelled.
    std::condition_variable m_changed;
    CRfc2217Session m_session VEX_GUARDED_BY(m_lock);
    std::deque<uint8_t> m_input VEX_GUARDED_BY(m_lock);
    size_t m_announced VEX_GUARDED_BY(m_lock) = 0;
    uint64_t m_inputTaken VEX_GUARDED_BY(m_lock) = 0;
    uint32_t m_rate VEX_GUARDED_BY(m_lock) = 0;
    bool m_lost VEX_GUARDED_BY(m_lock) = false;
    bool m_lastCts VEX_GUARDED_BY(m_lock) = true;
    bool m_cancelled VEX_GUARDED_BY(m_lock) = false;
    std::string m_failure VEX_GUARDED_BY(m_lock);
    OpenProblem m_problem VEX_GUARDED_BY(m_lock) = OpenProblem::Other;

    // One send at a time, so that a control message never cuts into a write's bytes.
    CMutex m_sendLock;

    // Guards m_timeouts: set by the owner, read by the threads that read and write.
    mutable CMutex m_timeoutsLock;
    SerialTimeouts m_timeouts VEX_GUARDED_BY(m_timeoutsLock);
};
