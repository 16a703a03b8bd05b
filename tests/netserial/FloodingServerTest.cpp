// The whole module against network serial servers that flood it with Telnet commands that carry
// nothing for the line, each the test's server script as a process of its own on loopback: one
// offers an option the module refuses over and over, one sends no-operations without end. The
// host's resident memory stays flat, Uninitialize returns within a bound whatever the server
// sends, and a server that will not take the refusal loses the line as broken input does.
#include "e2e/E2eFixture.h"
#include "netserial/ServerProcess.h"

#include "platform/ComPortNames.h"
#include "support/LogCapture.h"
#include "tools/platform/posix/ProcessUsage.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kPort = 6;
// Far longer than any stop may take, so that a stop that waits for the flood's end shows.
const std::string kFloodSeconds = "120";
// Growth of the host's resident memory that still counts as flat: far above what the module's
// threads and buffers take, far below what a queue of answers without bound gains in a second.
constexpr double kFlatGrowthKiB = 64 * 1024;
// A generous bound on Uninitialize: a stop that waits on the flood takes as long as the flood.
constexpr auto kStopBound = std::chrono::seconds(10);
// How often the memory is looked at while the test waits for the flood to do its work.
constexpr uint32_t kWatchStepMs = 20;
// What the no-operation flood has sent once the module has taken a good part of it.
const std::string kNopVolumeLine = "SENT 128 MiB";
const std::string kRefusalIgnored =
    "COM6 network port: the server kept asking for a refused option";
// The engine opens a lost port again 5 s later; less than that between two losses is no reopen.
constexpr auto kReopenPause = std::chrono::milliseconds(4500);

class FloodingServerTest : public E2eTest {
protected:
    // Starts the server in the flood mode, maps the port to it and starts the media object.
    ::testing::AssertionResult StartFlood(const std::string& mode) {
        if (!server.Start({mode, kFloodSeconds})) {
            return ::testing::AssertionFailure() << "server: " << server.Error();
        }
        std::filesystem::create_directories(ComLinkDirectory());
        if (symlink(server.Url().c_str(), ComLinkPath(kPort).c_str()) != 0) {
            return ::testing::AssertionFailure() << "cannot map COM" << kPort;
        }
        baselineKiB = ProcessResidentKiB();
        return StartOn(NewMedia(), kPort, notify);
    }

    // Waits until done() holds, looking at the host's memory meanwhile; false when the time ran
    // out or the memory grew past flat first.
    template <class Done> bool WaitWatchingMemory(Done done, uint32_t timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (MemoryGrowthKiB() <= kFlatGrowthKiB && Clock::now() < deadline) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kWatchStepMs));
        }
        return false;
    }

    double MemoryGrowthKiB() {
        mostGrowthKiB = std::max(mostGrowthKiB, ProcessResidentKiB() - baselineKiB);
        return mostGrowthKiB;
    }

    // The memory stayed flat; a host that grows is not left to grow on while the test ends.
    bool MemoryStayedFlat() {
        if (MemoryGrowthKiB() <= kFlatGrowthKiB) {
            return true;
        }
        server.Stop();
        return false;
    }

    // Uninitialize on a thread of its own, waited for at most kStopBound. A late one is let
    // finish once the server is gone, so that the test ends with a verdict.
    ::testing::AssertionResult StopsInTime(CHostMedia& media) {
        std::future<HRESULT> stop =
            std::async(std::launch::async, [&media] { return media.Media()->Uninitialize(); });
        if (stop.wait_for(kStopBound) != std::future_status::ready) {
            server.Stop();
            return ::testing::AssertionFailure()
                   << "Uninitialize did not return within " << kStopBound.count()
                   << " s; it returned " << stop.get() << " once the server was gone";
        }
        const HRESULT result = stop.get();
        if (result != S_OK) {
            return ::testing::AssertionFailure() << "Uninitialize: " << result;
        }
        return ::testing::AssertionSuccess();
    }

    CLogCapture moduleLog;
    CServerProcess server;
    double baselineKiB = 0;
    double mostGrowthKiB = 0;
};

TEST_F(FloodingServerTest, RepeatedOfferOfARefusedOptionLosesTheLineAndThePortOpensAgain) {
    ASSERT_TRUE(StartFlood("will-flood"));
    // When each loss was seen in the log.
    std::vector<Clock::time_point> losses;
    const bool lostTwice = WaitWatchingMemory(
        [&] {
            if (moduleLog.CountContaining(kRefusalIgnored) > losses.size()) {
                losses.push_back(Clock::now());
            }
            return losses.size() >= 2;
        },
        kReturnTimeoutMs);
    EXPECT_TRUE(lostTwice) << "the loss was logged " << losses.size() << " times";
    EXPECT_TRUE(MemoryStayedFlat()) << "grew by " << mostGrowthKiB << " KiB";
    EXPECT_TRUE(StopsInTime(*medias.back()));
    if (lostTwice) {
        EXPECT_GE(losses[1] - losses[0], kReopenPause) << "the port was opened again at once";
    }
    EXPECT_TRUE(MemoryStayedFlat()) << "grew by " << mostGrowthKiB << " KiB";
}

TEST_F(FloodingServerTest, NoOperationFloodNeitherGrowsTheHostNorHoldsUpTheStop) {
    ASSERT_TRUE(StartFlood("nop-flood"));
    EXPECT_TRUE(
        WaitWatchingMemory([&] { return server.WaitForLine(kNopVolumeLine, 0); }, kReturnTimeoutMs))
        << "the module did not take " << kNopVolumeLine;
    EXPECT_TRUE(MemoryStayedFlat()) << "grew by " << mostGrowthKiB << " KiB";
    EXPECT_TRUE(StopsInTime(*medias.back()));
    EXPECT_TRUE(MemoryStayedFlat()) << "grew by " << mostGrowthKiB << " KiB";
}

} // namespace
