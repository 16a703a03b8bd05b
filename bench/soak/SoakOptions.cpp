/*
 * Turns the command line into SoakOptions, and the fault tables into the rate list that is passed
 * to the phone simulator and shown in the help text. ParseSoakArguments goes through the arguments
 * once, remembering which values were given explicitly, and applies the quick defaults and the
 * hang-up limit only after the last one. On an error it fills in the message and may already have
 * changed some of the options.
 */
#include "bench/soak/SoakOptions.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace soak {

namespace {

struct FaultRate {
    // Written out unchanged as the left side of "kind=rate".
    const char* kind;
    double rate; // per counted event of the kind, for a full run
};

// Rates per counted event: data frames received or sent by the phone, acknowledgements it sends,
// every frame it sends for garbage. A full run moves about 600,000 data frames each way; each
// lost or damaged frame and each lost acknowledgement costs the sender one 3 s wait, the others
// are answered at once.
constexpr FaultRate kExactRates[] = {
    {"drop-frame", 1e-4}, {"nak", 5e-4}, {"corrupt", 1e-4}, {"garbage", 5e-5}};
constexpr FaultRate kLostAckRates[] = {
    {"drop-ack", 1e-4}, {"corrupt-ack", 5e-4}, {"repeat", 1e-4}, {"lose-ack", 1e-4}};

constexpr uint32_t kQuickMessages = 300;
constexpr uint32_t kQuickHangups = 3;
// A quick run moves few frames: faults come more often so that each kind still shows.
constexpr double kQuickRateScale = 1.5;

bool ParseNumber(const std::string& text, uint64_t maximum, uint64_t& value) {
    // Only digits pass: strtoull by itself would skip leading blanks and accept a sign, turning
    // "-1" into a huge number.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // strtoull reports overflow through errno and leaves it alone on success, so an old error has
    // to be cleared first.
    errno = 0;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0 && value <= maximum;
}

bool ParseScale(const std::string& text, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The end pointer must reach the end of the text, so "1.5x" is refused. NaN fails the range
    // comparisons, and infinity exceeds the upper limit.
    return !text.empty() && end == text.c_str() + text.size() && value >= 0.0 && value <= 1000.0;
}

// Replaces the whole list rather than adding to it, so the last --class given decides. An unknown
// name leaves the list as it was.
bool ParseClasses(const std::string& text, std::vector<FaultClass>& classes) {
    if (text == "exact") {
        classes = {FaultClass::Exact};
    } else if (text == "lost-ack") {
        classes = {FaultClass::LostAck};
    } else if (text == "both") {
        classes = {FaultClass::Exact, FaultClass::LostAck};
    } else {
        return false;
    }
    return true;
}

} // namespace

const char* FaultClassName(FaultClass faultClass) {
    return faultClass == FaultClass::Exact ? "exact" : "lost-ack";
}

// Joins the rates with commas, without a leading one. The exact class at scale 1.5 gives
// "drop-frame=0.00015,nak=0.00075,corrupt=0.00015,garbage=7.5e-05".
std::string FaultRates(FaultClass faultClass, double scale) {
    std::ostringstream out;
    const auto append = [&](const auto& rates) {
        for (const FaultRate& rate : rates) {
            out << (out.tellp() > 0 ? "," : "") << rate.kind << "=" << rate.rate * scale;
        }
    };
    if (faultClass == FaultClass::Exact) {
        append(kExactRates);
    } else {
        append(kLostAckRates);
    }
    return out.str();
}

ParseOutcome ParseSoakArguments(const std::vector<std::string>& args, SoakOptions& options,
                                std::string& error) {
    bool messagesGiven = false;
    bool hangupsGiven = false;
    bool scaleGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help wins as soon as it is reached; the arguments after it are not looked at, while an
        // error before it is reported first.
        if (arg == "-h" || arg == "--help") {
            return ParseOutcome::Help;
        }
        if (arg == "--quick") {
            options.quick = true;
            continue;
        }
        // Every option from here on takes a value, so an argument in last place cannot be
        // complete. The message depends on whether it starts with "--".
        if (i + 1 >= args.size()) {
            error = arg.rfind("--", 0) == 0 ? arg + " needs a value" : "unknown argument " + arg;
            return ParseOutcome::Error;
        }
        // Advancing the index here keeps the loop from reading the value as the next option, even
        // when it starts with "--".
        const std::string& value = args[++i];
        uint64_t number = 0;
        bool ok = true;
        if (arg == "--messages") {
            // The upper limit of a million also makes the narrowing to 32 bits lossless. Zero
            // messages are refused, while zero hang-ups are allowed.
            ok = ParseNumber(value, 1000000, number) && number > 0;
            options.messages = static_cast<uint32_t>(number);
            messagesGiven = true;
        } else if (arg == "--hangups") {
            ok = ParseNumber(value, 1000, number);
            options.hangups = static_cast<uint32_t>(number);
            hangupsGiven = true;
        } else if (arg == "--seed") {
            ok = ParseNumber(value, UINT64_MAX, options.seed);
        } else if (arg == "--class") {
            ok = ParseClasses(value, options.classes);
        } else if (arg == "--rate-scale") {
            ok = ParseScale(value, options.rateScale);
            scaleGiven = true;
        } else if (arg == "--keep-report") {
            options.reportCopy = value;
        } else if (arg == "--replug-after") {
            ok = ParseNumber(value, 60000, number);
            options.replugAfterMs = static_cast<uint32_t>(number);
        } else {
            error = "unknown option " + arg;
            return ParseOutcome::Error;
        }
        if (!ok) {
            error = "bad value '";
            error.append(value).append("' for ").append(arg);
            return ParseOutcome::Error;
        }
    }
    // Done after the loop so that the order of options does not matter: "--quick --messages 500"
    // and "--messages 500 --quick" both give 500 messages, 3 hang-ups and scale 1.5.
    if (options.quick) {
        options.messages = messagesGiven ? options.messages : kQuickMessages;
        options.hangups = hangupsGiven ? options.hangups : kQuickHangups;
        options.rateScale = scaleGiven ? options.rateScale : kQuickRateScale;
    }
    // CSoakRun divides the messages after the warm-up into one slice per hang-up and needs at
    // least one message in each. With 300 messages and 150 hang-ups, 280 / 150 still gives 1.
    if (options.hangups > options.messages / 2) {
        error = "--hangups must be at most half of --messages";
        return ParseOutcome::Error;
    }
    return ParseOutcome::Run;
}

std::string SoakUsage() {
    // The rate lists come from the tables above, but the other defaults are plain text here and
    // have to be changed together with SoakOptions and the quick constants.
    return "Usage: vexsoak [OPTIONS]\n"
           "Soaks the module (libvexrsmm.so, loaded as a host loads it) against the phone\n"
           "simulator with faults switched on: messages of random sizes (0 to 30000 body bytes)\n"
           "both ways at once, hang-ups with replugs while messages are in flight, and checks\n"
           "that nothing is lost, repeated, reordered or damaged where the link must recover\n"
           "exactly, that threads, descriptors and memory do not grow, and that the module's\n"
           "link counters agree with the phone's own counts of what it read, wrote and injected.\n"
           "\n"
           "  --messages N      messages each way per class (default 10000)\n"
           "  --hangups N       hang-ups per class, each followed by a replug (default 20)\n"
           "  --seed S          seed of the sizes, the hang-up moments and the faults (default 1)\n"
           "  --class C         exact, lost-ack or both (default both)\n"
           "                      exact:    " +
           FaultRates(FaultClass::Exact, 1.0) +
           "\n"
           "                      lost-ack: " +
           FaultRates(FaultClass::LostAck, 1.0) +
           "\n"
           "  --rate-scale X    multiply every fault rate by X (default 1, 1.5 with --quick)\n"
           "  --replug-after MS the phone's new line comes MS ms after a hang-up (default 500)\n"
           "  --keep-report P   copy the phone's report (JSON lines) of each class to P.CLASS\n"
           "  --quick           a smoke run: 300 messages each way, 3 hang-ups per class\n"
           "  -h, --help        show this text\n"
           "\n"
           "The program finds vexphone and the module through $VEX_TEST_BIN_DIR, or next to\n"
           "itself. It prints one summary table per class; the exit status is 0 when every check\n"
           "holds, 1 when one fails, 2 for bad options, 3 when a run stops making progress.\n";
}

} // namespace soak
