// Invariants of the module's state machines and locks. They stay on in every tree the tests
// build, which are built with NDEBUG; only a build that defines VEX_NO_ASSERT leaves them out.
// An assertion that fails names its file and line on the standard error and ends the process.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace vex {
[[noreturn]] inline void AssertFailed(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
    std::fflush(stderr);
    std::abort();
}
} // namespace vex

#if defined(VEX_NO_ASSERT)
#define VEX_ASSERT(condition) static_cast<void>(0)
#else
#define VEX_ASSERT(condition)                                                                      \
    ((condition) ? static_cast<void>(0) : ::vex::AssertFailed(#condition, __FILE__, __LINE__))
#endif
