// What farmbench and its hosts (farmhost) say to each other, one line each way per step. The
// benchmark writes commands to a host's standard input; the host answers each on its standard
// output and, in between, reports the module's device events as they come. Times are the
// machine's monotonic clock in microseconds, which both processes read alike.
//
//   send SECONDS SEED -> sent, then the fields of SentFigures
//   idle SECONDS      -> idle, then the fields of IdleFigures
//   quit              (also the end of the input): the host stops the module and ends
//   events            initialize T, added T, removed T, closed T
//   a failure         error TEXT, and the host ends with status 1
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace farm {

// Each link sends messages of this body to the phone's echo service, of this type (one the
// phone answers with an echo).
constexpr size_t kBodyBytes = 30000;
constexpr uint8_t kMessageType = 0x40;

constexpr const char* kSendCommand = "send";
constexpr const char* kIdleCommand = "idle";
constexpr const char* kQuitCommand = "quit";

constexpr const char* kSentReply = "sent";
constexpr const char* kIdleReply = "idle";
constexpr const char* kErrorReply = "error";

constexpr const char* kInitializeEvent = "initialize";
constexpr const char* kAddedEvent = "added";
constexpr const char* kRemovedEvent = "removed";
constexpr const char* kClosedEvent = "closed";

// A host's sending: messages echoed whole or not, their stop-and-wait limit both ways, and
// the time, processor time and wake-ups of the whole process.
struct SentFigures {
    unsigned messages = 0;
    unsigned lost = 0;
    unsigned corrupted = 0;
    double limitMicros = 0;
    double elapsedMicros = 0;
    double sendingMicros = 0; // within SendData: the messages to the phone, not their echoes
    double cpuMs = 0;
    unsigned long wakeUps = 0;
};

// A host idle with its phone attached, and what the process holds at the end.
struct IdleFigures {
    double cpuMs = 0;
    unsigned long wakeUps = 0;
    size_t threads = 0;
    size_t descriptors = 0;
    double residentKiB = 0;
};

std::string SentReply(const SentFigures& figures);
std::string IdleReply(const IdleFigures& figures);
// False when the line is no such reply.
bool ReadSentReply(const std::string& line, SentFigures& figures);
bool ReadIdleReply(const std::string& line, IdleFigures& figures);

} // namespace farm
