#include "tools/platform/posix/ProcessUsage.h"

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

double ProcessCpuMillis() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto millis = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return millis(usage.ru_utime) + millis(usage.ru_stime);
}

unsigned long ProcessWakeUps() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<unsigned long>(usage.ru_nvcsw);
}

double ProcessResidentKiB() {
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
        return 0;
    }
    unsigned long pages = 0;
    unsigned long resident = 0;
    const int read = std::fscanf(statm, "%lu %lu", &pages, &resident);
    std::fclose(statm);
    return read == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024.0) : 0;
}
