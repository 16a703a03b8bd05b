/*
 * Runs the client side of a serial port reached over telnet, doing no I/O itself: the methods
 * return or append the bytes to send. Start makes the offers, and Receive feeds the decoder until
 * the COM port option is agreed, then sends the line settings once. Rate requests queue in
 * m_unanswered, so that TakeComPort can pair each answer with its request.
 */
#include "serial/Rfc2217Session.h"

using namespace telnet;

std::vector<uint8_t> CRfc2217Session::Start(uint32_t rate) {
    m_wantedRate = rate;
    std::vector<uint8_t> out;
    m_decoder.Offer(kWill, kOptionComPort, out);
    m_decoder.Offer(kWill, kOptionBinary, out);
    m_decoder.Offer(kDo, kOptionBinary, out);
    return out;
}

std::vector<uint8_t> CRfc2217Session::SetBaudRate(uint32_t rate) {
    m_wantedRate = rate;
    std::vector<uint8_t> out;
    // Before the option is agreed the rate is just remembered; SetLine sends the latest one.
    if (m_lineSet) {
        AppendSetBaudRate(rate, out);
        m_unanswered.push_back(rate);
    }
    return out;
}

std::vector<uint8_t> CRfc2217Session::Purge(bool input, bool output) const {
    std::vector<uint8_t> out;
    if (input || output) {
        AppendComPortByte(kPurgeData,
                          input && output ? kPurgeBoth
                          : input         ? kPurgeReceive
                                          : kPurgeTransmit,
                          out);
    }
    return out;
}

std::vector<uint8_t> CRfc2217Session::Data(const uint8_t* data, size_t count) {
    std::vector<uint8_t> out;
    EscapeData(data, count, out);
    return out;
}

void CRfc2217Session::Receive(const uint8_t* bytes, size_t count, std::vector<uint8_t>& data,
                              std::vector<uint8_t>& send) {
    telnet::Received received;
    m_decoder.Feed(bytes, count, received);
    data.insert(data.end(), received.data.begin(), received.data.end());
    send.insert(send.end(), received.replies.begin(), received.replies.end());
    // Sticky: later good input does not clear it.
    m_malformed = m_malformed || received.malformed;
    // Answers are handled before SetLine queues its rate, so one in this same input is not paired
    // with a request that has yet to go out.
    for (const ComPortMessage& message : received.comPort) {
        TakeComPort(message);
    }
    if (!m_lineSet && m_decoder.ComPortAgreed()) {
        SetLine(send);
    }
}

// The line settings, sent once the server took the option.
void CRfc2217Session::SetLine(std::vector<uint8_t>& send) {
    m_lineSet = true;
    AppendSetBaudRate(m_wantedRate, send);
    m_unanswered.push_back(m_wantedRate);
    AppendComPortByte(kSetDataSize, kDataSize8, send);
    AppendComPortByte(kSetParity, kParityNone, send);
    AppendComPortByte(kSetStopSize, kStopSize1, send);
    AppendComPortByte(kSetControl, kControlNoFlow, send);
    AppendComPortByte(kSetControl, kControlDtrOn, send);
    AppendComPortByte(kSetControl, kControlRtsOn, send);
    AppendComPortByte(kSetModemStateMask, kModemCts | kModemCtsDelta, send);
}

// The server answers a rate with the rate it set: another one is a refusal.
void CRfc2217Session::TakeComPort(const ComPortMessage& message) {
    uint32_t rate = 0;
    if (message.command == kSetBaudRate + kServerOffset) {
        uint32_t asked = m_wantedRate;
        // Answers are paired in order of asking. With 9600 and then 115200 outstanding, an answer
        // of 9600 is checked against 9600 and confirms it, although m_wantedRate is already
        // 115200. With nothing outstanding, the latest wanted rate is the measure.
        if (!m_unanswered.empty()) {
            asked = m_unanswered.front();
            m_unanswered.pop_front();
        }
        // An answer that cannot be read has still used up its request, so later answers stay in
        // step.
        if (!BaudRateOf(message, rate)) {
            m_malformed = true;
        } else if (rate == asked) {
            m_confirmedRate = rate;
            m_rateRefused = false;
        } else {
            m_rateRefused = true;
        }
    } else if (message.command == kNotifyModemState + kServerOffset && !message.value.empty()) {
        m_cts = (message.value[0] & kModemCts) != 0;
    }
}
