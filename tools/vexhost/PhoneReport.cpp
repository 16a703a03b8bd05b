/*
 * Turns one event of the phone simulator's report into a sentence for the timeline.
 * DescribePhoneEvent picks the wording by the event's name and labels the result as wire traffic
 * or as the phone's own state, and the helpers above it build the longer sentences from the
 * event's fields. Nothing is kept between events, so each is described from its own fields alone.
 * Fields that are only shown are taken as text, and those that are calculated with or compared as
 * amounts are taken as numbers.
 */
#include "tools/vexhost/PhoneReport.h"

#include "tools/vexhost/HexText.h"

namespace {

// Length field = data bytes + 2 (the fragment count and the sequence byte).
constexpr int64_t kLengthFieldExtra = 2;

// Directions are reported from the phone's side, so "in" is what the PC sent. Any other value is
// shown as coming from the phone.
std::string Direction(const CReportLine& event) {
    return event.Is("dir", "in") ? "PC -> phone  " : "phone -> PC  ";
}

std::string TypeText(const CReportLine& event) {
    // The cast keeps the low eight bits only: a type of 321 would be shown as the byte 65.
    return FormatByte(static_cast<uint8_t>(event.Number("type", 0)));
}

// Control characters of an AT line shown as escapes, so the line stays one line.
std::string Printable(const std::string& text) {
    std::string shown;
    for (char c : text) {
        // A carriage return or newline becomes two visible characters, so AT and a carriage return
        // is shown as four characters.
        shown += c == '\r'   ? std::string("\\r")
                 : c == '\n' ? std::string("\\n")
                             : std::string(1, c);
    }
    return shown;
}

std::string DescribeAt(const CReportLine& event) {
    const std::string answer = event.Text("answer");
    // An empty answer is shown as no answer, so the sentence always tells how the command ended.
    return "PC -> phone  \"" + Printable(event.Text("text")) + "\" at " + event.Text("baud") +
           " baud" + (answer.empty() ? ", no answer" : "; phone -> PC  " + answer);
}

std::string DescribeFrame(const CReportLine& event) {
    const std::string kind = event.Text("kind");
    const uint8_t sequence = static_cast<uint8_t>(event.Number("seq", 0));
    // Acknowledgements return early, since the count and the data size below are told for data
    // frames only.
    if (kind == "ack" || kind == "nak") {
        return Direction(event) + kind + " of type " + TypeText(event) + " seq " +
               FormatByte(sequence);
    }
    // The size shown is the length field less its two extra bytes: a field of 12 gives 10 data
    // bytes. The fallback for an absent length is the same 2, so it gives 0 and not -2.
    std::string text =
        Direction(event) + "data frame type " + TypeText(event) + " seq " + FormatByte(sequence) +
        " count " + event.Text("count") + ", " +
        std::to_string(event.Number("length", kLengthFieldExtra) - kLengthFieldExtra) +
        " data bytes";
    if (event.Has("verdict")) {
        text += " (" + event.Text("verdict") + ")";
    }
    return text;
}

std::string DescribeMessage(const CReportLine& event) {
    // The two directions use different fields: a received message tells how it was handled and
    // from how many fragments it was put together, a sent one its purpose and result.
    if (event.Is("dir", "in")) {
        return "got message type " + TypeText(event) + " (" + event.Text("handling") + "), " +
               event.Text("length") + " body bytes in " + event.Text("fragments") + " fragment" +
               (event.Number("fragments") == 1 ? "" : "s");
    }
    return "sent message type " + TypeText(event) + " (" + event.Text("purpose") + "), " +
           event.Text("length") + " body bytes: " + event.Text("result");
}

std::string DescribeMode(const CReportLine& event) {
    const std::string reason = " (" + event.Text("reason") + ")";
    return event.Is("mode", "frame") ? "now in frame mode" + reason
                                     : "back in the AT command state" + reason;
}

} // namespace

// Names are compared exactly. One that matches no branch reaches the last return, whose empty text
// keeps the event off the timeline, so a new kind of event needs a branch here to be seen.
PhoneEventText DescribePhoneEvent(const CReportLine& event) {
    const std::string& name = event.Name();
    if (name == "at") {
        return {"line", DescribeAt(event)};
    }
    if (name == "frame") {
        return {"line", DescribeFrame(event)};
    }
    if (name == "wakeup") {
        return {"line", "phone -> PC  wake-up burst of " + event.Text("bytes") + " bytes"};
    }
    if (name == "skipped") {
        // One event name covers two cases: a wakeup value above 0 is a burst from the PC, and
        // anything else is bytes that belonged to no frame, told with the reason.
        return {"line", event.Number("wakeup", 0) > 0
                            ? "PC -> phone  wake-up burst of " + event.Text("wakeup") + " bytes"
                            : "(" + event.Text("bytes") +
                                  " bytes outside frames: " + event.Text("reason") + ")"};
    }
    if (name == "message") {
        return {"phone", DescribeMessage(event)};
    }
    if (name == "mode") {
        return {"phone", DescribeMode(event)};
    }
    if (name == "line-up") {
        return {"phone", "line up on " + event.Text("path") + " (link " + event.Text("link") + ")"};
    }
    if (name == "hangup") {
        return {"phone", "line hung up (" + event.Text("reason") + "): the cable is pulled"};
    }
    if (name == "fault" || name == "assembly") {
        // The two fields are joined without a space, which reads well for an event that carries
        // just one of them.
        return {"phone", name + " " + event.Text("kind") + event.Text("result")};
    }
    return {"phone", std::string()};
}
