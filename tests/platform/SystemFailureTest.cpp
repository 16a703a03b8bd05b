#include "platform/SystemFailure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// A code no system gives a text of its own.
constexpr int kUnknownCode = 98765;

TEST(SystemFailure, ItsTextNamesTheCallTheCodeAndTheSystemsText) {
    struct Case {
        SystemFailure failure;
        const char* text;
    };
    const Case cases[] = {
        {{"open", ENOENT}, "open failed: error 2: No such file or directory"},
        {{"flock", EWOULDBLOCK}, "flock failed: error 11: Resource temporarily unavailable"},
        {{"ioctl TIOCEXCL", ENOTTY},
         "ioctl TIOCEXCL failed: error 25: Inappropriate ioctl for device"},
        {{"connect", ECONNREFUSED}, "connect failed: error 111: Connection refused"},
        // A refusal of the program's own borrows the code and names no call.
        {{nullptr, ELOOP}, "error 40: Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FailureText(c.failure), c.text);
    }
}

TEST(SystemFailure, AnUnknownCodeStillGetsAText) {
    const std::string prefix = "read failed: error " + std::to_string(kUnknownCode) + ": ";
    const std::string text = FailureText(SystemFailure{"read", kUnknownCode});
    ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0) << text;
    EXPECT_GT(text.size(), prefix.size()) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

TEST(SystemFailure, TheLastFailureTakesThisThreadsCode) {
    errno = EACCES;
    const SystemFailure failure = LastSystemFailure("open");
    EXPECT_STREQ(failure.call, "open");
    EXPECT_EQ(failure.code, EACCES);
    EXPECT_TRUE(failure.Failed());
    EXPECT_FALSE(SystemFailure().Failed());
}

// Texts made at once on many threads each stay the text of their own code: none is a buffer
// that another thread's text overwrote.
TEST(SystemFailure, TextsMadeOnManyThreadsAtOnceAreEachTheirOwn) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    const int codes[] = {ENOENT, EWOULDBLOCK, ENOTTY, EACCES, EISDIR, EIO, kUnknownCode};
    std::vector<std::string> expected;
    expected.reserve(std::size(codes));
    for (const int code : codes) {
        expected.push_back(SystemCodeText(code));
    }
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const size_t which = static_cast<size_t>(round + t) % expected.size();
                if (SystemCodeText(codes[which]) != expected[which]) {
                    ++wrong[static_cast<size_t>(t)];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(wrong[static_cast<size_t>(t)], 0) << "thread " << t;
    }
}

TEST(SystemFailure, AFailedOpenSaysWhatItMeansForTheThingOpened) {
    struct Case {
        int code;
        OpenFailureKind kind;
    };
    const Case cases[] = {
        {ENOENT, OpenFailureKind::Missing},   {ENXIO, OpenFailureKind::Missing},
        {ENODEV, OpenFailureKind::Missing},   {EBUSY, OpenFailureKind::Busy},
        {EWOULDBLOCK, OpenFailureKind::Busy}, {EACCES, OpenFailureKind::Denied},
        {EPERM, OpenFailureKind::Denied},     {ENOTTY, OpenFailureKind::Other},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KindOfOpenFailure(SystemFailure{"open", c.code}), c.kind) << c.code;
    }
}

} // namespace
