/*
 * Maps each link counter to the fixed name used in reports and logs.
 */
#include "serial/LinkCounters.h"

namespace {

// Indexed by LinkCounter, so the order must follow the enum; a counter added there without a name
// here would leave a null pointer at the end.
constexpr const char* kNames[kLinkCounterCount] = {
    "frames-sent",        "bytes-sent",    "frames-received",       "bytes-received",
    "acks-sent",          "acks-received", "retries-after-timeout", "naks-sent",
    "naks-received",      "restarts",      "damaged-even-checksum", "damaged-odd-checksum",
    "repeats-refused",    "repeats-taken", "garbage-bytes-skipped", "dropped-queue-full",
    "dropped-unfinished", "hang-ups",
};

} // namespace

const char* LinkCounterName(LinkCounter counter) {
    const auto index = static_cast<size_t>(counter);
    return index < kLinkCounterCount ? kNames[index] : "unknown";
}
