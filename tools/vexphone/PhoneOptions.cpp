#include "tools/vexphone/PhoneOptions.h"
#include "tools/platform/posix/FarEndLine.h"

#include "platform/SerialDevice.h"
#include "tools/platform/posix/TcpServer.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <sys/stat.h>

namespace {

constexpr uint64_t kMaxHandoverBytes = 255;

// Indexed by FaultKind, so the order must be that of the enumeration: "nak" stands at index 2
// because FaultKind::Nak is 2. FindFault turns a position here back into a kind. The size is fixed
// by kFaultKindCount, so a kind added without its name would leave a null pointer at the end,
// which FindFault would then compare with.
constexpr const char* kFaultNames[kFaultKindCount] = {"drop-frame",  "drop-ack", "nak",
                                                      "hangup",      "corrupt",  "repeat",
                                                      "corrupt-ack", "garbage",  "lose-ack"};
constexpr int kMaxComNumber = 255;
constexpr size_t kMaxIdentityBytes = 255; // the reply carries the length in one byte
// One day, 86,400,000 ms, which fits in 32 bits; MillisecondsInto relies on that when it narrows
// the parsed value.
constexpr uint64_t kMaxMilliseconds = 24ull * 3600 * 1000;

// Takes decimal digits and nothing else, from 0 up to and including maximum. On failure value is
// left as it was.
bool ParseUnsigned(const std::string& text, uint64_t maximum, uint64_t& value) {
    // strtoull would itself accept leading spaces and a sign, and would turn "-1" into a huge
    // number, so anything but digits is refused before it is called.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // strtoull sets errno on overflow but does not clear it on success, so an older error must be
    // wiped first. The errno test is needed besides the range test: an overflow returns the
    // largest value, which is not above a maximum of UINT64_MAX.
    errno = 0;
    const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || parsed > maximum) {
        return false;
    }
    value = parsed;
    return true;
}

bool ParseProbability(const std::string& text, double& value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The end pointer must have reached the end of the text, so "0.5x" is refused. A "nan" fails
    // too, since both comparisons with it are false. The bounds 0 and 1 themselves are accepted.
    return end == text.c_str() + text.size() && value >= 0.0 && value <= 1.0;
}

// The match is exact and case-sensitive; kind is left alone when no name fits.
bool FindFault(const std::string& name, FaultKind& kind) {
    for (size_t i = 0; i < kFaultKindCount; ++i) {
        if (name == kFaultNames[i]) {
            kind = static_cast<FaultKind>(i);
            return true;
        }
    }
    return false;
}

// Splits at commas and keeps empty items, so that the callers can refuse them: "1,,4" gives "1",
// "" and "4", and an empty text gives one empty item.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    // The bound is inclusive so that a trailing comma still yields its empty last item. With "1,4"
    // the start goes 0, 2, 4 and the loop ends as 4 exceeds the size 3; with "1," it goes 0, 2,
    // adds "" and ends at 3.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const size_t end = comma == std::string::npos ? text.size() : comma;
        items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

// Ordinals such as "3" or "1,4,9", each at least 1.
bool ParseOrdinals(const std::string& text, std::vector<uint64_t>& ordinals) {
    for (const std::string& item : SplitList(text)) {
        uint64_t ordinal = 0;
        if (!ParseUnsigned(item, UINT64_MAX, ordinal) || ordinal == 0) {
            return false;
        }
        // Appended, not replaced: "--nak 1 --nak 4" has the same effect as "--nak 1,4".
        ordinals.push_back(ordinal);
    }
    return true;
}

// "KIND=P[,KIND=P...]"
bool ParseFaultRates(const std::string& text, PhoneOptions& options, std::string& error) {
    for (const std::string& item : SplitList(text)) {
        const size_t equals = item.find('=');
        FaultKind kind{};
        double rate = 0.0;
        // The test for a missing '=' comes first, so the name is cut out only when there is one to
        // end it.
        if (equals == std::string::npos || !FindFault(item.substr(0, equals), kind)) {
            // A reason set here reaches the user unchanged, because ParsePhoneArguments writes its
            // general message only when the handler left none. It names the item at fault, which
            // the general message could not do in a list.
            error = "--fault-rate: '" + item + "' does not name a fault (KIND=P)";
            return false;
        }
        if (!ParseProbability(item.substr(equals + 1), rate)) {
            error = "--fault-rate: '" + item + "' needs a probability from 0 to 1";
            return false;
        }
        // A kind named again overwrites its earlier rate. For example "nak=0.5,repeat=0.1" sets
        // entry 2 to 0.5 and entry 5 to 0.1, and the other rates stay as they were.
        options.faultRate[static_cast<size_t>(kind)] = rate;
    }
    return true;
}

constexpr const char* kDefaultServeHost = "127.0.0.1";
constexpr uint64_t kMaxTcpPort = 65535;

// "PORT", "HOST:PORT" or "[ADDRESS]:PORT"; a host left out is loopback.
bool ParseServeAddress(const std::string& text, NetworkLineOptions& line) {
    // The last colon is the one before the port, as an IPv6 address has colons of its own:
    // "[::1]:2217" splits into "[::1]" and "2217".
    const size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? kDefaultServeHost : text.substr(0, colon);
    // The brackets belong to the notation and not to the address, so "[::1]" is stored as "::1".
    // An empty pair leaves an empty host, which is refused below.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    uint64_t port = 0;
    // Without a colon, colon is npos and colon + 1 wraps to 0, so the whole text is read as the
    // port: "2217" gives port 2217 on the default host. An empty host must not get through,
    // because an empty NetworkLineOptions::host means that no server was asked for; ":2217" is
    // therefore refused.
    if (host.empty() || !ParseUnsigned(text.substr(colon + 1), kMaxTcpPort, port)) {
        return false;
    }
    line.host = host;
    line.port = static_cast<uint16_t>(port);
    return true;
}

// "K:N": after N bytes of the K-th outgoing data frame, K at least 1.
bool ParseCtsDrop(const std::string& text, PhoneOptions& options) {
    const size_t colon = text.find(':');
    uint64_t frame = 0;
    uint64_t bytes = 0;
    // Frame 0 is refused since ctsDropFrame uses 0 for "never". A byte count of 0 is valid: "2:0"
    // stands for a drop before the first byte of the second data frame. Both numbers are parsed
    // before either is stored, so a bad text changes nothing.
    if (colon == std::string::npos || !ParseUnsigned(text.substr(0, colon), UINT64_MAX, frame) ||
        frame == 0 || !ParseUnsigned(text.substr(colon + 1), SIZE_MAX, bytes)) {
        return false;
    }
    options.ctsDropFrame = frame;
    options.ctsDropBytes = static_cast<size_t>(bytes);
    return true;
}

using ValueHandler = std::function<bool(const std::string&, PhoneOptions&, std::string&)>;

// The shared limit for the options given in milliseconds; 0 is accepted.
bool Milliseconds(const std::string& value, uint64_t& ms) {
    return ParseUnsigned(value, kMaxMilliseconds, ms);
}

// Makes a handler for a plain millisecond field, chosen by a pointer to member. The pointer is
// captured by value, since the handler lives on in the table after this call has returned. On
// failure it leaves the error text empty and so gets the general message.
ValueHandler MillisecondsInto(uint32_t PhoneOptions::*field) {
    return [field](const std::string& value, PhoneOptions& options, std::string&) {
        uint64_t ms = 0;
        if (!Milliseconds(value, ms)) {
            return false;
        }
        options.*field = static_cast<uint32_t>(ms);
        return true;
    };
}

// Makes the handler for a fault given by ordinals: "--nak 1,4" adds 1 and 4 to faultAt[2]. The
// hang-up fault has no such option; --hangup-after sets a count of its own instead.
ValueHandler OrdinalFlag(FaultKind kind) {
    return [kind](const std::string& value, PhoneOptions& options, std::string&) {
        return ParseOrdinals(value, options.faultAt[static_cast<size_t>(kind)]);
    };
}

// Flags that take a value, with what they accept (for the error text).
struct ValueFlag {
    // Worded to follow "needs" in the messages, as in "--com needs a COM number from 1 to 255, not
    // '300'".
    const char* accepts;
    ValueHandler handle;
};

const std::map<std::string, ValueFlag>& ValueFlags() {
    static const std::map<std::string, ValueFlag> flags = {
        {"--device",
         {"a device path",
          [](const std::string& v, PhoneOptions& o, std::string&) {
              o.device = v;
              return !v.empty();
          }}},
        {"--com",
         {"a COM number from 1 to 255",
          [](const std::string& v, PhoneOptions& o, std::string&) {
              uint64_t n = 0;
              if (!ParseUnsigned(v, kMaxComNumber, n) || n == 0) {
                  return false;
              }
              o.comNumber = static_cast<int>(n);
              return true;
          }}},
        {"--link",
         {"a file path",
          [](const std::string& v, PhoneOptions& o, std::string&) {
              o.linkPath = v;
              return !v.empty();
          }}},
        {"--identity",
         {"a text of at most 255 bytes",
          [](const std::string& v, PhoneOptions& o, std::string&) {
              o.identity = v;
              return v.size() <= kMaxIdentityBytes;
          }}},
        {"--identity-delay", {"milliseconds", MillisecondsInto(&PhoneOptions::identityDelayMs)}},
        {"--report",
         {"a file path or -",
          [](const std::string& v, PhoneOptions& o, std::string&) {
              o.reportPath = v;
              return !v.empty();
          }}},
        {"--slow", {"milliseconds", MillisecondsInto(&PhoneOptions::slowMs)}},
        {"--pace",
         {"a baud rate the line settings know (such as 19200 or 115200)",
          [](const std::string& v, PhoneOptions& o, std::string&) {
              uint64_t baud = 0;
              if (!ParseUnsigned(v, UINT32_MAX, baud) ||
                  !IsSupportedBaudRate(static_cast<unsigned>(baud))) {
                  return false;
              }
              o.paceBaud = static_cast<unsigned>(baud);
              return true;
          }}},
        {"--pace-handover",
         {"a byte count from 1 to 255",
          [](const std::string& v, PhoneOptions& o, std::string&) {
              uint64_t bytes = 0;
              if (!ParseUnsigned(v, kMaxHandoverBytes, bytes) || bytes == 0) {
                  return false;
              }
              o.paceHandoverBytes = static_cast<unsigned>(bytes);
              return true;
          }}},
        {"--replug-after",
         {"milliseconds",
          [](const std::string& v, PhoneOptions& o, std::string&) {
              uint64_t ms = 0;
              if (!Milliseconds(v, ms)) {
                  return false;
              }
              o.replugAfterMs = static_cast<int64_t>(ms);
              return true;
          }}},
        {"--hangup-after",
         {"a frame count of at least 1",
          [](const std::string& v, PhoneOptions& o, std::string&) {
              return ParseUnsigned(v, UINT64_MAX, o.hangupAfterFrames) && o.hangupAfterFrames != 0;
          }}},
        {"--rfc2217",
         {"[HOST:]PORT (port 0: any free one)",
          [](const std::string& v, PhoneOptions& o, std::string&) {
              return ParseServeAddress(v, o.rfc2217);
          }}},
        {"--cts-rise-after",
         {"milliseconds",
          [](const std::string& v, PhoneOptions& o, std::string&) {
              uint64_t ms = 0;
              if (!Milliseconds(v, ms)) {
                  return false;
              }
              o.rfc2217.ctsRiseAfterMs = static_cast<int64_t>(ms);
              return true;
          }}},
        {"--cts-drop-at",
         {"K:N (after N bytes of the K-th outgoing data frame)",
          [](const std::string& v, PhoneOptions& o, std::string&) { return ParseCtsDrop(v, o); }}},
        {"--seed",
         {"an unsigned number", [](const std::string& v, PhoneOptions& o,
                                   std::string&) { return ParseUnsigned(v, UINT64_MAX, o.seed); }}},
        {"--fault-rate", {"KIND=P[,KIND=P...]", ParseFaultRates}},
        {"--drop-frame", {"N[,N...]", OrdinalFlag(FaultKind::DropFrame)}},
        {"--drop-ack", {"N[,N...]", OrdinalFlag(FaultKind::DropAck)}},
        {"--nak", {"N[,N...]", OrdinalFlag(FaultKind::Nak)}},
        {"--corrupt", {"N[,N...]", OrdinalFlag(FaultKind::Corrupt)}},
        {"--repeat", {"N[,N...]", OrdinalFlag(FaultKind::Repeat)}},
        {"--corrupt-ack", {"N[,N...]", OrdinalFlag(FaultKind::CorruptAck)}},
        {"--garbage", {"N[,N...]", OrdinalFlag(FaultKind::Garbage)}},
        {"--lose-ack", {"N[,N...]", OrdinalFlag(FaultKind::LoseAck)}},
    };
    return flags;
}

// Compares the whole word, so a switch takes no value: "--no-ok=1" is not matched here and ends as
// an unknown option. Returns false, with nothing changed, for words that are not switches.
bool ParseSwitch(const std::string& flag, PhoneOptions& options) {
    if (flag == "--no-ok") {
        options.noOk = true;
    } else if (flag == "--no-echo") {
        options.noEcho = true;
    } else if (flag == "--quit-on-eof") {
        options.quitOnEof = true;
    } else if (flag == "--rfc2217-any-address") {
        options.rfc2217.anyAddress = true;
    } else {
        return false;
    }
    return true;
}

bool CheckNetworkLine(const PhoneOptions& options, std::string& error) {
    const NetworkLineOptions& line = options.rfc2217;
    // An empty host means --rfc2217 was not given, since ParseServeAddress never stores one. The
    // options that act on the network line would then have nothing to act on, so they are refused
    // instead of being ignored.
    if (line.host.empty()) {
        if (line.ctsRiseAfterMs >= 0 || options.ctsDropFrame != 0 || line.anyAddress) {
            error = "--cts-rise-after, --cts-drop-at and --rfc2217-any-address need --rfc2217 "
                    "(a terminal line cannot show CTS)";
            return false;
        }
        return true;
    }
    if (!options.device.empty()) {
        error = "--rfc2217 serves a line of its own; it cannot be used with --device";
        return false;
    }
    // Serving beyond loopback takes an explicit second option. As this runs after the last word,
    // --rfc2217-any-address may stand before or after --rfc2217.
    if (!line.anyAddress && !IsLoopbackHost(line.host)) {
        error = "--rfc2217 serves on loopback only: " + line.host +
                " is not a loopback address (--rfc2217-any-address allows it)";
        return false;
    }
    return true;
}

// Rules between flags, checked once all are read.
bool CheckCombination(PhoneOptions& options, std::string& error) {
    struct stat device {};
    if (!options.device.empty() && stat(options.device.c_str(), &device) == 0 &&
        !S_ISCHR(device.st_mode)) {
        error = "--device " + options.device + " is no terminal or serial device";
        return false;
    }
    if (!options.device.empty() && (options.comNumber != 0 || !options.linkPath.empty())) {
        error = "--com and --link name the pseudo-terminal; they cannot be used with --device";
        return false;
    }
    if (options.comNumber != 0 && !options.linkPath.empty()) {
        error = "--com and --link both name the link file; give one of them";
        return false;
    }
    return CheckNetworkLine(options, error);
}

} // namespace

// The kind must be one of the enumerators, as it indexes the table without a check. The text is a
// literal and lives as long as the program.
const char* FaultName(FaultKind kind) {
    return kFaultNames[static_cast<size_t>(kind)];
}

// Stops at the first word that settles the result, so a bad option before --help gives Error,
// while one after it is not looked at. Help and Version also skip the checks between options.
// Values are stored over what options already holds, so the defaults come from the caller's
// PhoneOptions.
ParseResult ParsePhoneArguments(const std::vector<std::string>& args, PhoneOptions& options,
                                std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            return ParseResult::Help;
        }
        if (args[i] == "--version") {
            return ParseResult::Version;
        }
        if (ParseSwitch(args[i], options)) {
            continue;
        }
        // A value flag takes its value as the next word or after '=' ("--com=3").
        const size_t equals = args[i].find('=');
        // The split is at the first '=', so later ones stay in the value: "--fault-rate=nak=0.1"
        // gives the value "nak=0.1". Without an '=' the position is npos and the whole word is the
        // flag.
        const std::string flag = args[i].substr(0, equals);
        const auto found = ValueFlags().find(flag);
        if (found == ValueFlags().end()) {
            error = "unknown option '" + flag + "'";
            return ParseResult::Error;
        }
        // A value missing altogether is caught here, before args[++i] could run past the end.
        // "--com=" does have a value, an empty one, which is left to the handler; --identity
        // accepts it, --com does not.
        if (equals == std::string::npos && i + 1 >= args.size()) {
            error = flag + " needs " + found->second.accepts;
            return ParseResult::Error;
        }
        // The increment consumes the next word whatever it looks like, so "--report --help" names
        // a report file "--help" and does not show the help.
        const std::string value =
            equals != std::string::npos ? args[i].substr(equals + 1) : args[++i];
        std::string detail;
        if (!found->second.handle(value, options, detail)) {
            if (detail.empty()) {
                detail.append(flag).append(" needs ").append(found->second.accepts);
                detail.append(", not '").append(value).append("'");
            }
            error = detail;
            return ParseResult::Error;
        }
    }
    // Reached only when every word was accepted, so the checks see the final values.
    return CheckCombination(options, error) ? ParseResult::Run : ParseResult::Error;
}

std::string PhoneUsage() {
    return R"(Usage: vexphone [OPTIONS]
Plays a phone on the far end of a serial line: the AT command state, frame mode with
acknowledgements, the probe, the frame-mode exit message, the identity reply and an echo of every
other message, with faults on request.

Line:
  --device PATH        play the phone on this serial device instead of a new pseudo-terminal
                       (the phone then sets its own speed: 19200 baud for AT commands, 115200 in
                       frame mode)
  --com N              point $VEX_HOME/dosdevices/comN at the pseudo-terminal (N 1..255)
  --link PATH          point the link file PATH at the pseudo-terminal
  --pace BAUD          take the wire time of BAUD 8N1 (10 bits a byte) in both directions
  --pace-handover N    on a paced line, hand the bytes to the PC N at a time once they have
                       crossed (the end of a frame at once), as a receiver's FIFO or a USB
                       adapter's packets do; 1 (the default) hands each byte over on its own
  --replug-after MS    after a hang-up, make a new line after MS ms (a fresh phone in the AT
                       command state) and point the link at it
  --rfc2217 [HOST:]PORT
                       serve the line as a network serial port (Telnet with the COM port
                       control option) on HOST (default 127.0.0.1), one client at a time, each
                       a fresh phone; port 0 takes a free one. The link points at
                       rfc2217://HOST:PORT. A hang-up closes the server until the replug
  --rfc2217-any-address
                       allow a HOST that is not a loopback address
  --cts-rise-after MS  (--rfc2217) CTS is off when a client comes and rises MS ms later
  --cts-drop-at K:N    (--rfc2217) CTS drops after N bytes of the K-th outgoing data frame;
                       the rest of that frame is lost

Phone:
  --identity TEXT      identity text of the reply (default "VexPhone 1.0", at most 255 bytes)
  --identity-delay MS  pause between acknowledging the identity request and the reply (50)
  --no-ok              never answer "OK" to AT commands
  --no-echo            take in other messages without answering them (a sink)
  --slow MS            delay every answer (acknowledgements, "OK", replies) by MS ms

Faults (N[,N...] are 1-based ordinals of the counted events):
  --drop-frame N       lose the N-th received data frame (not taken in, not acknowledged)
  --drop-ack N         take in the N-th received data frame but send no acknowledgement
  --nak N              answer the N-th received data frame with a negative acknowledgement
  --hangup-after N     close the line after the N-th received data frame
  --corrupt N          send the N-th outgoing data frame with a bad checksum
  --repeat N           send the N-th outgoing data frame twice
  --corrupt-ack N      damage the acknowledged number of the N-th outgoing acknowledgement
                       (its checksums then no longer match)
  --garbage N          send garbage and a truncated frame before the N-th outgoing frame
                       (acknowledgements and data frames counted together)
  --lose-ack N         lose the N-th acknowledgement that comes in (positive or negative) as
                       if it never arrived: the phone sends its frame again after its wait
  --fault-rate KIND=P[,KIND=P...]
                       give each counted event of KIND the fault with probability P (0..1);
                       KIND is drop-frame, drop-ack, nak, hangup, corrupt, repeat, corrupt-ack,
                       garbage or lose-ack
  --seed S             seed of the random faults (default 1): a seed gives the same faults for
                       the same traffic

Control and report:
  --report FILE        write what the phone sees as JSON lines to FILE (- for standard output)
  --quit-on-eof        quit when standard input ends (otherwise only "quit" or a signal ends it)
  -h, --help           show this text
  --version            print the version

A value may also follow its option after '=' (--com=3).

Standard output gets "READY <path>" each time the line is up. Commands on standard input, one a
line:
  send HEX             send a link message (6-byte header, its 4th byte the type, then the body)
  raw HEX              write the bytes to the line as they are
  cts on|off           set CTS (--rfc2217)
  hangup               close the line
  replug               close the line if it is up and make a new one at once
  mute                 from now on read the line but answer nothing, the line staying up
  quit                 end the phone

The report has one JSON object a line, with "t" (ms since the start) and "event": start, line-up,
hangup, mode (at or frame), at (each command line, with the baud rate the line was set to),
frame (dir in or out, kind data, ack or nak, type, seq, count, length, ok, index, hex), skipped
(input bytes outside frames), wakeup, message (dir in or out, type, body, handling or purpose and
result), assembly, fault (kind, index), command, raw, written (when a line ends: the data frames,
damaged data frames, acks, damaged acks, naks, damaged naks and garbage with its cut-off frame
written whole on it) and quit; with --rfc2217 also client (state connected or gone), session (a
fresh phone for a new client), baud (the rate the client set) and cts (on).

Exit status: 0 after quit, end of input with --quit-on-eof, SIGTERM or SIGINT; 1 when the line or
the report cannot be made; 2 for bad options.
)";
}
