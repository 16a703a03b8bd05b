// A wire trace that names no regular file, or whose file another writer keeps for itself,
// never holds up the link or its stop: the phone is found without the trace, the reason is
// logged, and Uninitialize returns within its bound. The FIFO's reader and the file's other
// writer are descriptors of this process: the kernel treats them as it treats another
// process's, and the test keeps them for as long as it needs.
#include "E2eFixture.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kPort = 11;
const std::string kIdentity = "E2E Trace Target Phone";
// The stop closes the port and writes what is left; a second for another writer's turn at the
// trace file, and room for a loaded machine.
constexpr auto kStopBound = std::chrono::seconds(15);

struct TraceTarget {
    const char* name;
    // Puts the target at path; returns a descriptor the test keeps open while the module runs,
    // or -1.
    std::function<int(const std::string& path)> make;
    const char* logged; // what the log says about the trace
};

int FifoWithoutReader(const std::string& path) {
    return mkfifo(path.c_str(), 0600) == 0 ? -1 : -2;
}

// A reader that opens the FIFO and never reads: a writer would fill it and wait for good.
int FifoWithIdleReader(const std::string& path) {
    return mkfifo(path.c_str(), 0600) == 0 ? open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                                           : -2;
}

// A link the user made to a FIFO that someone keeps open: followed, and refused at its end.
int LinkToIdleFifo(const std::string& path) {
    const int reader = FifoWithIdleReader(path + ".fifo");
    return symlink((path + ".fifo").c_str(), path.c_str()) == 0 ? reader : -2;
}

// Another writer that holds its turn at the trace file and never lets go.
int FileHeldByAnotherWriter(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    return fd >= 0 && flock(fd, LOCK_EX) == 0 ? fd : -2;
}

class TraceTargetTest : public E2eTest, public ::testing::WithParamInterface<TraceTarget> {
protected:
    void SetUp() override {
        tracePath = store.Path() + "/trace-target";
        setenv("VEX_TRACE", tracePath.c_str(), 1);
        E2eTest::SetUp();
    }
    void TearDown() override {
        E2eTest::TearDown();
        unsetenv("VEX_TRACE");
        if (kept >= 0) {
            close(kept);
        }
    }

    std::string tracePath;
    int kept = -1;
};

TEST_P(TraceTargetTest, PhoneIsFoundWithoutTheTraceAndTheStopReturns) {
    kept = GetParam().make(tracePath);
    ASSERT_NE(kept, -2) << "the trace target cannot be made";
    ASSERT_NE(StartPhone(kPort, kIdentity), nullptr);
    CHostLogWatch logWatch;
    CHostMedia& media = NewMedia();
    ASSERT_TRUE(StartOn(media, kPort, notify));

    DeviceSnapshot device;
    ASSERT_TRUE(WaitForDevice(notify, device));
    EXPECT_EQ(device.name, kIdentity);
    EXPECT_TRUE(logWatch.WaitForContaining(GetParam().logged, 1, kDetectTimeoutMs))
        << "the log says nothing of the trace";

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(media.Media()->Uninitialize(), S_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kStopBound);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, TraceTargetTest,
    ::testing::Values(
        TraceTarget{"FifoWithoutReader", FifoWithoutReader, "trace cannot be written"},
        TraceTarget{"FifoWithIdleReader", FifoWithIdleReader, "trace cannot be written: "},
        TraceTarget{"LinkToIdleFifo", LinkToIdleFifo, "not a regular file"},
        TraceTarget{"FileHeldByAnotherWriter", FileHeldByAnotherWriter,
                    "another writer has held the file for over 1000 ms; the port goes on "
                    "without its trace"}),
    [](const ::testing::TestParamInfo<TraceTarget>& info) { return info.param.name; });

} // namespace
