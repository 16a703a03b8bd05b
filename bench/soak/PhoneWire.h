// What the phone simulator's report tells about one soak run, event by event: the faults it
// injected, the frames and their verdicts, retries and restarts on both sides, hang-ups, the
// messages the phone took in (handed to the host-to-phone books) and the outcome of every message
// the phone was told to send (handed to the phone-to-host books).
#pragma once

#include "bench/soak/DirectionLedger.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "support/PhoneProcess.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

namespace soak {

struct WireCounts {
    std::map<std::string, uint64_t> faults;       // by kind
    std::map<std::string, uint64_t> verdicts;     // of the PC's data frames, by the phone's verdict
    std::map<std::string, uint64_t> phoneResults; // of the phone's own messages
    uint64_t pcFrames = 0;    // data frames the PC sent (as the phone read them)
    uint64_t phoneFrames = 0; // data frames the phone sent, copies included
    uint64_t pcAcks = 0;      // acknowledgements the PC sent
    uint64_t pcNaks = 0;      // negative ones: each restarts the phone's numbering
    uint64_t phoneAcks = 0;
    uint64_t phoneNaks = 0; // each restarts the PC's numbering
    // A PC frame sent again unchanged (no answer, or a wrong one), other than a restart.
    uint64_t pcRetries = 0;
    uint64_t phoneRetries = 0;
    uint64_t pcRestarts = 0; // PC frames with 0x60 that answer a negative acknowledgement
    uint64_t phoneRestarts = 0;
    uint64_t takenTwice = 0;   // PC frames the phone took in again as new
    uint64_t skippedBytes = 0; // bytes outside frames the phone left out (wake-up bursts too)
    uint64_t abandonedMessages = 0;
    uint64_t abandonedFragments = 0;
    // Frames the phone wrote whole, from its tally at the end of each line.
    uint64_t writtenData = 0;
    uint64_t writtenDamagedData = 0;
    uint64_t writtenAcks = 0;
    uint64_t writtenDamagedAcks = 0;
    uint64_t writtenNaks = 0;
    uint64_t writtenDamagedNaks = 0;
    uint64_t writtenGarbage = 0; // garbage ending in a cut-off frame
    uint64_t lineTallies = 0;    // the lines that reported their tally
    uint64_t hangups = 0;
    uint64_t lineUps = 0;
    uint64_t frameModes = 0;
    uint64_t controlMessages = 0; // probe, exit, identity request
    uint64_t sendsRefused = 0;    // "send" commands the phone refused (out of frame mode)
    uint64_t events = 0;
    uint64_t unreadable = 0; // report lines that are no event
};

class CPhoneWire {
public:
    using Clock = std::function<double()>;

    CPhoneWire(CDirectionLedger& toPhone, CDirectionLedger& toHost, Clock clock);

    // Called before the "send" command of the phone-to-host message goes to the phone.
    void CommandSent(uint32_t sequence);
    // One line of the report.
    void OnLine(const std::string& line);
    // Waits until the report shows the phone in frame mode on its current line.
    bool WaitFrameMode(uint32_t timeoutMs);
    // Phone messages commanded and not yet resolved.
    size_t Outstanding() const;
    // Waits until fewer than count are outstanding; false on time-out.
    bool WaitOutstandingBelow(size_t count, uint32_t timeoutMs);
    WireCounts Counts() const;
    // The text that goes with a difference seen at the host (the phone's side of the wire).
    std::string HostSideCause() const;

private:
    void OnEvent(const PhoneEvent& event) VEX_REQUIRES(m_lock);
    void OnFrame(const PhoneEvent& event) VEX_REQUIRES(m_lock);
    void OnFrameIn(const PhoneEvent& event) VEX_REQUIRES(m_lock);
    void OnFrameOut(const PhoneEvent& event) VEX_REQUIRES(m_lock);
    void OnMessageIn(const PhoneEvent& event) VEX_REQUIRES(m_lock);
    void OnMessageOut(const PhoneEvent& event) VEX_REQUIRES(m_lock);
    void OnCommand(const PhoneEvent& event) VEX_REQUIRES(m_lock);
    void OnWritten(const PhoneEvent& event) VEX_REQUIRES(m_lock);
    void Resolve(SendResult result) VEX_REQUIRES(m_lock);
    void NewLinkState(bool frameMode) VEX_REQUIRES(m_lock);

    CDirectionLedger& m_toPhone;
    CDirectionLedger& m_toHost;
    const Clock m_clock;

    mutable CMutex m_lock; // guards everything below: the report reader and the senders
    std::condition_variable m_resolved; // an outcome came, or the phone's mode changed
    WireCounts m_counts VEX_GUARDED_BY(m_lock);
    // "send" commands not yet seen in the report, and those accepted by the phone whose
    // outcome is not yet seen.
    std::deque<uint32_t> m_commanded VEX_GUARDED_BY(m_lock);
    std::deque<uint32_t> m_accepted VEX_GUARDED_BY(m_lock);
    // Per line session: the last data frame each way, the last frame the phone took in, and
    // whether each side's next data frame answers a negative acknowledgement (a restart when it
    // comes with 0x60; a frame tried again unchanged after a time-out is none, even with 0x60).
    std::string m_lastPcFrame VEX_GUARDED_BY(m_lock);
    std::string m_lastPhoneFrame VEX_GUARDED_BY(m_lock);
    std::string m_lastTakenKey VEX_GUARDED_BY(m_lock);
    bool m_frameMode VEX_GUARDED_BY(m_lock) = false;
    bool m_pcRestartDue VEX_GUARDED_BY(m_lock) = false;
    bool m_phoneRestartDue VEX_GUARDED_BY(m_lock) = false;
    // What happened on the wire since the phone took in its last message.
    bool m_takenTwiceSinceMessage VEX_GUARDED_BY(m_lock) = false;
    bool m_abandonedSinceMessage VEX_GUARDED_BY(m_lock) = false;
    std::vector<uint8_t> m_body VEX_GUARDED_BY(m_lock); // scratch
};

} // namespace soak
