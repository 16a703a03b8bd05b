// Invariants of the fuzz targets: a broken one names itself and aborts, which libFuzzer records
// as a crash with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzzcheck {

[[noreturn]] inline void Broken(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", condition, file, line);
    std::abort();
}

} // namespace fuzzcheck

#define FUZZ_CHECK(condition)                                                                      \
    ((condition) ? static_cast<void>(0) : fuzzcheck::Broken(#condition, __FILE__, __LINE__))
