// Thread ids, timestamps and module paths for log entries.
#include "platform/ProcessInfo.h"

#include "vexrsmm/OleRuntime.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <unistd.h>

namespace {

// Checks the values that identify a log entry's thread, time and module. On Linux the main
// thread's id equals the process id, which gives the first test a known value; the second thread
// is joined before its id is read.
TEST(ProcessInfo, ThreadIdsAreTheKernelsAndDifferBetweenThreads) {
    EXPECT_EQ(CurrentThreadId(), static_cast<uint64_t>(getpid())) << "the main thread's id";
    uint64_t other = 0;
    std::thread([&other] { other = CurrentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, CurrentThreadId());
}

TEST(ProcessInfo, LocalTimestampHasMilliseconds) {
    // regex_match must cover the whole string, so extra text around the timestamp fails.
    EXPECT_TRUE(std::regex_match(LocalTimestamp(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})")))
        << LocalTimestamp();
}

TEST(ProcessInfo, ModulePathNamesTheLibraryAnAddressLiesIn) {
    // This function's code lies in a shared library, so its address has a known file.
    const std::string library = ModulePathOf(reinterpret_cast<const void*>(&SysAllocString));
    EXPECT_NE(library.find("libvexole.so"), std::string::npos) << library;
    EXPECT_EQ(ModulePathOf(nullptr), "");
    int onTheStack = 0;
    EXPECT_EQ(ModulePathOf(&onTheStack), "") << "no file holds the stack";
}

} // namespace
