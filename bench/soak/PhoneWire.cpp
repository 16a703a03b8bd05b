#include "bench/soak/PhoneWire.h"

#include <chrono>

namespace soak {

namespace {

constexpr int64_t kRestartSequence = 0x60; // first fragment, sequence reset, number 0
constexpr size_t kHexPerByte = 2;
// Of a data frame's hex: the header, the data and the fragment count, without the sequence
// byte, the padding and the checksums; lengthField counts the data bytes + 2.
size_t ContentHexLength(int64_t lengthField) {
    // The length field counts two bytes beyond the data, and the fragment count adds one back,
    // hence the minus 1. A field of 10 means 8 data bytes, so the content is the header plus 9
    // bytes, at two digits each.
    return static_cast<size_t>(kLinkHeaderBytes + lengthField - 1) * kHexPerByte;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// On false, bytes may hold a partly decoded body, so the caller has to discard it. An odd digit at
// the end is left undecoded and makes the result false; an empty string succeeds with no bytes.
bool FromHex(const std::string& hex, std::vector<uint8_t>& bytes) {
    bytes.resize(hex.size() / kHexPerByte);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = HexDigit(hex[2 * i]);
        const int low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return hex.size() % kHexPerByte == 0;
}

} // namespace

CPhoneWire::CPhoneWire(CDirectionLedger& toPhone, CDirectionLedger& toHost, Clock clock)
    : m_toPhone(toPhone), m_toHost(toHost), m_clock(std::move(clock)) {
    m_body.reserve(kMaxBodyBytes);
}

void CPhoneWire::CommandSent(uint32_t sequence) {
    CMutexLock guard(m_lock);
    m_commanded.push_back(sequence);
}

size_t CPhoneWire::Outstanding() const {
    CMutexLock guard(m_lock);
    return m_commanded.size() + m_accepted.size();
}

bool CPhoneWire::WaitFrameMode(uint32_t timeoutMs) {
    CMutexLock lock(m_lock);
    return lock.WaitFor(m_resolved, std::chrono::milliseconds(timeoutMs),
                        [&]() VEX_REQUIRES(m_lock) { return m_frameMode; });
}

bool CPhoneWire::WaitOutstandingBelow(size_t count, uint32_t timeoutMs) {
    CMutexLock lock(m_lock);
    return lock.WaitFor(
        m_resolved, std::chrono::milliseconds(timeoutMs),
        [&]() VEX_REQUIRES(m_lock) { return m_commanded.size() + m_accepted.size() < count; });
}

WireCounts CPhoneWire::Counts() const {
    CMutexLock guard(m_lock);
    return m_counts;
}

std::string CPhoneWire::HostSideCause() const {
    CMutexLock guard(m_lock);
    const auto repeats = m_counts.faults.find("repeat");
    return "so far the PC sent " + std::to_string(m_counts.pcNaks) +
           " negative acknowledgements (each makes the phone send its frame again with 0x60, "
           "which the PC takes in anew) and the phone " +
           std::to_string(repeats == m_counts.faults.end() ? 0 : repeats->second) +
           " repeated frames";
}

void CPhoneWire::OnLine(const std::string& line) {
    const std::optional<PhoneEvent> event = PhoneEvent::Parse(line, 0);
    CMutexLock guard(m_lock);
    ++m_counts.events;
    if (!event) {
        ++m_counts.unreadable;
        return;
    }
    OnEvent(*event);
}

// Runs with m_lock held. The mutex is not recursive, so neither a handler nor the clock or ledger
// it calls may come back through a public method that locks.
void CPhoneWire::OnEvent(const PhoneEvent& event) {
    const std::string name = event.Text("event");
    if (name == "frame") {
        OnFrame(event);
    } else if (name == "fault") {
        ++m_counts.faults[event.Text("kind")];
    } else if (name == "message") {
        if (event.Is("dir", "in")) {
            OnMessageIn(event);
        } else {
            OnMessageOut(event);
        }
    } else if (name == "command") {
        OnCommand(event);
    } else if (name == "skipped") {
        m_counts.skippedBytes += static_cast<uint64_t>(event.Number("bytes", 0));
    } else if (name == "assembly" && event.Is("result", "abandoned")) {
        ++m_counts.abandonedMessages;
        m_counts.abandonedFragments += static_cast<uint64_t>(event.Number("fragments", 0));
        m_abandonedSinceMessage = true;
    } else if (name == "written") {
        OnWritten(event);
    } else if (name == "hangup") {
        ++m_counts.hangups;
        NewLinkState(false);
    } else if (name == "line-up") {
        ++m_counts.lineUps;
        NewLinkState(false);
    } else if (name == "mode") {
        const bool frameMode = event.Is("mode", "frame");
        m_counts.frameModes += frameMode ? 1 : 0;
        NewLinkState(frameMode);
    }
}

// Forgetting the last frames keeps the first frame of a new session from counting as a retry of
// the old one. The queues of commanded and accepted messages are kept, so those stay outstanding
// until the report resolves them.
void CPhoneWire::NewLinkState(bool frameMode) {
    m_frameMode = frameMode;
    m_resolved.notify_all();
    m_lastPcFrame.clear();
    m_lastPhoneFrame.clear();
    m_lastTakenKey.clear();
    m_pcRestartDue = false;
    m_phoneRestartDue = false;
}

void CPhoneWire::OnFrame(const PhoneEvent& event) {
    const bool in = event.Is("dir", "in");
    if (event.Is("kind", "data")) {
        if (in) {
            OnFrameIn(event);
        } else {
            OnFrameOut(event);
        }
        return;
    }
    const bool negative = event.Is("kind", "nak");
    if (in) {
        ++(negative ? m_counts.pcNaks : m_counts.pcAcks);
        // The or keeps an earlier negative answer in force when a positive one follows; only the
        // phone's next data frame or a new link state clears it.
        m_phoneRestartDue = m_phoneRestartDue || negative;
    } else {
        ++(negative ? m_counts.phoneNaks : m_counts.phoneAcks);
        m_pcRestartDue = m_pcRestartDue || negative;
    }
}

void CPhoneWire::OnFrameIn(const PhoneEvent& event) {
    ++m_counts.pcFrames;
    const std::string verdict = event.Text("verdict");
    ++m_counts.verdicts[verdict];
    const std::string hex = event.Text("hex");
    // A restart that answers the refusal of a restart is the same frame again, but no retry.
    const bool restart = m_pcRestartDue && event.Number("seq") == kRestartSequence;
    m_counts.pcRetries += hex == m_lastPcFrame && !restart ? 1 : 0;
    m_lastPcFrame = hex;
    m_counts.pcRestarts += restart ? 1 : 0;
    m_pcRestartDue = false;
    if (verdict != "taken") {
        return;
    }
    const std::string key = hex.substr(0, ContentHexLength(event.Number("length", 2)));
    if (key == m_lastTakenKey) {
        ++m_counts.takenTwice;
        m_takenTwiceSinceMessage = true;
    }
    m_lastTakenKey = key;
}

void CPhoneWire::OnFrameOut(const PhoneEvent& event) {
    m_counts.phoneFrames += static_cast<uint64_t>(event.Number("copies", 1));
    const std::string hex = event.Text("hex");
    const bool restart = m_phoneRestartDue && event.Number("seq") == kRestartSequence;
    m_counts.phoneRetries += hex == m_lastPhoneFrame && !restart ? 1 : 0;
    m_lastPhoneFrame = hex;
    m_counts.phoneRestarts += restart ? 1 : 0;
    m_phoneRestartDue = false;
}

void CPhoneWire::OnMessageIn(const PhoneEvent& event) {
    // Control messages return before the flags are cleared, so what happened on the wire is still
    // told with the next echo message.
    if (!event.Is("handling", "echo")) {
        ++m_counts.controlMessages;
        return;
    }
    std::string cause = "nothing unusual";
    if (m_takenTwiceSinceMessage || m_abandonedSinceMessage) {
        cause = std::string(m_takenTwiceSinceMessage ? "a frame was taken in twice" : "") +
                (m_takenTwiceSinceMessage && m_abandonedSinceMessage ? " and " : "") +
                (m_abandonedSinceMessage ? "the phone gave up a half-gathered message" : "");
    }
    m_takenTwiceSinceMessage = false;
    m_abandonedSinceMessage = false;
    if (!FromHex(event.Text("body"), m_body)) {
        // Drops the partly decoded bytes; the arrival still reaches the ledger, with an empty
        // body.
        m_body.clear();
        cause += "; the report's body was unreadable";
    }
    m_toPhone.Observe(static_cast<uint8_t>(event.Number("type", 0)), m_body.data(), m_body.size(),
                      m_clock(), cause);
}

void CPhoneWire::OnMessageOut(const PhoneEvent& event) {
    // Other messages of the phone have no entry in m_accepted; letting one through would resolve
    // the wrong sequence.
    if (!event.Is("purpose", "command")) {
        return;
    }
    const std::string result = event.Text("result");
    ++m_counts.phoneResults[result];
    Resolve(result == "acked" ? SendResult::Confirmed : SendResult::Failed);
}

void CPhoneWire::OnCommand(const PhoneEvent& event) {
    if (!event.Is("command", "send") || m_commanded.empty()) {
        return;
    }
    const uint32_t sequence = m_commanded.front();
    m_commanded.pop_front();
    if (event.Is("ok", "true")) {
        // With 7 and 8 commanded, acceptance moves 7 across and the outstanding total stays 2, so
        // no waiter needs waking. A refusal lowers the total and does notify.
        m_accepted.push_back(sequence);
        return;
    }
    ++m_counts.sendsRefused;
    m_toHost.Resolved(sequence, SendResult::Refused, m_clock());
    m_resolved.notify_all();
}

void CPhoneWire::OnWritten(const PhoneEvent& event) {
    const auto count = [&event](const char* key) {
        return static_cast<uint64_t>(event.Number(key, 0));
    };
    // Each tally covers one line, so the counts are added up over the run.
    m_counts.writtenData += count("data");
    m_counts.writtenDamagedData += count("damaged_data");
    m_counts.writtenAcks += count("acks");
    m_counts.writtenDamagedAcks += count("damaged_acks");
    m_counts.writtenNaks += count("naks");
    m_counts.writtenDamagedNaks += count("damaged_naks");
    m_counts.writtenGarbage += count("garbage");
    ++m_counts.lineTallies;
}

// Gives the outcome to the oldest accepted message; an outcome with none waiting is ignored.
void CPhoneWire::Resolve(SendResult result) {
    if (m_accepted.empty()) {
        return;
    }
    m_toHost.Resolved(m_accepted.front(), result, m_clock());
    m_accepted.pop_front();
    m_resolved.notify_all();
}

} // namespace soak
