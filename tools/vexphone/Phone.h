// The phone simulator: one event loop that plays the phone on its line. In the AT command state
// it answers "at&f" and "at*zantaplsr" with "OK", the latter taking it into frame mode; in frame
// mode it acknowledges the PC's frames, gathers messages and answers them (the probe with its
// acknowledgement only, the frame-mode exit by going back to the AT state, the identity request
// with the identity reply, anything else with an echo). It injects the faults it is asked for,
// reports what it sees, and takes commands (send, raw, cts, hangup, replug, quit) one a line.
// The line is a terminal or a network serial server (CPhoneLine); a line that can show CTS
// plays it, and one whose far end comes anew (a network client) gets a fresh phone each time.
#pragma once

#include "tools/vexphone/AtCommandState.h"
#include "tools/vexphone/ComLink.h"
#include "tools/vexphone/FaultPlan.h"
#include "tools/vexphone/FrameReceiver.h"
#include "tools/vexphone/FrameScanner.h"
#include "tools/vexphone/FrameSender.h"
#include "tools/vexphone/MessageAssembler.h"
#include "tools/vexphone/OutputQueue.h"
#include "tools/vexphone/PhoneLine.h"
#include "tools/vexphone/PhoneOptions.h"
#include "tools/vexphone/Report.h"
#include "tools/vexphone/WirePacer.h"

#include <array>
#include <memory>
#include <optional>
#include <string>

class CPhone : private CScanSink, private CSenderPort {
public:
    // READY lines go to announceFd; the report to report.
    CPhone(PhoneOptions options, CReport& report, int announceFd);
    CPhone(const CPhone&) = delete;
    CPhone& operator=(const CPhone&) = delete;
    ~CPhone();

    // Brings the line up and points the link at it; false with a reason.
    bool Start(std::string& error);
    // Runs until "quit", the end of commandFd with quitOnEof, or stopFd becoming readable.
    // commandFd < 0: no commands. False with a reason on a failure that ends the phone.
    bool Run(int commandFd, int stopFd, std::string& error);

private:
    enum class Mode { At, Frame };

    // The event loop.
    bool RunDueWork(PhoneTime now, std::string& error);
    void HangUpWhenDrained(PhoneTime now);
    int64_t WaitMicroseconds(PhoneTime now) const;
    bool LineWantsInput() const;
    bool InputArrived(PhoneTime now) const;
    void ReadLine(PhoneTime now);
    void Consume(const uint8_t* data, size_t count);
    void FlushOutput(PhoneTime now);
    void OnChunkWritten(const OutputChunk& chunk, PhoneTime now);
    void ReadCommands(PhoneTime now);
    void ExecuteCommand(const std::string& line, PhoneTime now);
    bool QueueCommandMessage(const std::string& hex, std::string& error, PhoneTime now);
    bool SetCtsByCommand(const std::string& state, std::string& error);
    bool WriteRawBytes(const std::string& hex, std::string& error);

    // The AT command state.
    void OnAtLine(const std::string& text, AtCommand command);

    // Frame mode, receiving.
    void OnFrame(const ScannedFrame& received) override;
    void OnSkipped(const uint8_t* data, size_t count) override;
    void ReportSkipped(const char* reason);
    void OnDataFrame(const ScannedFrame& received);
    void OnAckFrame(const ScannedFrame& received);
    void AfterDataFrame(uint64_t index);
    void Assemble(const ScannedFrame& received);
    void HandleMessage(const AssembledMessage& message);
    void ReportFrameIn(const ScannedFrame& received, uint64_t index, const char* verdict);

    // Frame mode, sending.
    void SendAck(uint8_t type, uint8_t sequence);
    void WriteDataFrame(const uint8_t* frameBytes, size_t length, bool wakeUpFirst) override;
    void OnMessageDone(const OutgoingMessage& message, SendOutcome outcome) override;
    void PushFrame(std::vector<uint8_t> bytes, OutputChunk chunk, const char* kind, uint64_t index,
                   int copies);
    void ReportFrameOut(const std::vector<uint8_t>& bytes, const char* kind, uint64_t index,
                        uint64_t wireIndex, int copies);
    void PushCtsDrop(std::vector<uint8_t> bytes, OutputChunk chunk);
    void PushAnswer(std::vector<uint8_t> bytes);
    void QueueReply(uint8_t type, std::vector<uint8_t> body, PhoneDuration delay,
                    const char* purpose);
    bool Strikes(FaultKind kind, uint64_t index);

    // Modes and the line.
    void EnterFrameMode(const char* reason);
    void EnterAtState(const char* reason);
    void ResetLinkState();
    void SwitchOwnBaudRateLater(unsigned baud);
    void HangUp(const char* reason);
    bool BringLineUp(std::string& error);
    void StartAfresh();
    void Announce();
    void Quit(const char* reason);
    void ReportWritten();

    PhoneOptions m_options;
    CReport& m_report;
    int m_announceFd;
    std::unique_ptr<CPhoneLine> m_line;
    CComLink m_link;
    CFaultPlan m_faults;
    CWirePacer m_inputPacer;
    // Since when input is known to wait on the line; unset while none is known.
    std::optional<PhoneTime> m_inputSince;
    COutputQueue m_output;
    FlushResult m_outputState = FlushResult::Idle;
    CAtCommandState m_at;
    CFrameScanner m_scanner;
    CFrameReceiver m_receiver;
    CMessageAssembler m_assembler;
    CFrameSender m_sender;
    Mode m_mode = Mode::At;
    PhoneTime m_now{}; // the time of the event being handled
    PhoneTime m_lastInput{};
    PhoneTime m_lastChunkWritten{};

    // Counted events, over the whole run (faults name them by these ordinals).
    uint64_t m_dataFramesIn = 0;
    uint64_t m_acksIn = 0; // good acknowledgements that came in, for the lose-ack fault
    uint64_t m_dataFramesOut = 0;
    uint64_t m_acksOut = 0;
    uint64_t m_framesOut = 0;

    // The frames written whole on the current line, by WireFrame; reported when it ends.
    std::array<uint64_t, kWireFrameCount> m_written{};

    // Input bytes left out in frame mode since the last report of them.
    uint64_t m_skippedBytes = 0;
    uint64_t m_wakeUpBytes = 0;
    std::string m_skippedSample;

    std::optional<std::string> m_pendingHangup; // reason; waits for the output to drain
    PhoneTime m_hangupDeadline{};
    std::optional<PhoneTime> m_replugAt;
    int m_commandFd = -1;
    std::string m_commandBuffer;
    bool m_commandOverflow = false;
    bool m_quit = false;
    bool m_muted = false; // input is read and dropped: a phone gone silent with CTS up
};
