// What farmbench and its hosts (farmhost) say to each other, one line each way per step. The
// benchmark writes commands to a host's standard input; the host answers each on its standard
// output and, in between, reports the module's device events as they come. Times are the
// machine's monotonic clock in microseconds, which both processes read alike.
//
//   send SECONDS SEED -> sent MESSAGES LOST CORRUPTED LIMIT_US ELAPSED_US CPU_MS
//                        SENDING_US WAKEUPS (the time within SendData, the process's wake-ups)
//   idle SECONDS      -> idle CPU_MS WAKEUPS THREADS DESCRIPTORS RESIDENT_KIB
//   quit              (also the end of the input): the host stops the module and ends
//   events            initialize T, added T, removed T, closed T
//   a failure         error TEXT, and the host ends with status 1
#pragma once

#include <cstddef>
#include <cstdint>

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

} // namespace farm
