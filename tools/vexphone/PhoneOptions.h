// What the phone simulator is told on its command line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The faults the phone can inject, each counted on its own kind of event (see FaultCounts).
enum class FaultKind {
    DropFrame,  // a received data frame is lost: neither taken in nor acknowledged
    DropAck,    // a received data frame is taken in, its acknowledgement is lost
    Nak,        // a received data frame is answered with a negative acknowledgement
    Hangup,     // the line is closed after a received data frame (random mode only)
    Corrupt,    // an outgoing data frame goes out with a bad checksum
    Repeat,     // an outgoing data frame goes out twice
    CorruptAck, // an outgoing acknowledgement has its acknowledged number damaged
    Garbage,    // garbage and a truncated frame go out before an outgoing frame
    LoseAck,    // a received acknowledgement of the phone's own frame is lost on the way in
};
constexpr size_t kFaultKindCount = 9;

// Name used on the command line and in the report.
const char* FaultName(FaultKind kind);

// The phone's line served as a network serial port (RFC 2217).
struct NetworkLineOptions {
    std::string host;        // empty: no server, the line is a terminal
    uint16_t port = 0;       // 0: a port the system picks, kept for every later line
    bool anyAddress = false; // host may be other than loopback
    // CTS is off when a client comes and rises this long after; negative: on at once.
    int64_t ctsRiseAfterMs = -1;
};

struct PhoneOptions {
    std::string device;   // empty: make a pseudo-terminal and play its master side
    int comNumber = 0;    // 0: no COM link
    std::string linkPath; // the link file named by --link
    std::string identity = "VexPhone 1.0";
    uint32_t identityDelayMs = 50;
    std::string reportPath; // empty: no report; "-": standard output
    bool quitOnEof = false;
    bool noOk = false;
    bool noEcho = false; // other messages are taken in but not echoed
    uint32_t slowMs = 0;
    unsigned paceBaud = 0;          // 0: no wire-time emulation
    unsigned paceHandoverBytes = 1; // paced bytes handed to the line together
    int64_t replugAfterMs = -1;     // negative: no automatic replug after a hang-up
    uint64_t hangupAfterFrames = 0; // 0: never
    // Per fault kind: the 1-based ordinals of the counted events that get the fault.
    std::array<std::vector<uint64_t>, kFaultKindCount> faultAt;
    // Per fault kind: the probability that any counted event gets the fault.
    std::array<double, kFaultKindCount> faultRate{};
    uint64_t seed = 1;
    NetworkLineOptions rfc2217;
    // CTS drops after ctsDropBytes bytes of the ctsDropFrame-th outgoing data frame (0: never);
    // the rest of that frame is lost.
    uint64_t ctsDropFrame = 0;
    size_t ctsDropBytes = 0;
};

enum class ParseResult { Run, Help, Version, Error };

// Parses argv[1..argc-1] into options; on Error, error says what is wrong.
ParseResult ParsePhoneArguments(const std::vector<std::string>& args, PhoneOptions& options,
                                std::string& error);

// The --help text.
std::string PhoneUsage();
