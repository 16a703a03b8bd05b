// tracebench: how long the host program's trace decoder takes, and how much memory it holds, on
// traces of one size and of twice and four times that size. Each run is a child process of its
// own, so its peak resident size is its own. Linear decoding shows as times that double with the
// size and a peak that stays put (the long line's peak holds the line itself).
#include "tools/vexhost/TraceDecoder.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kHelp =
    "Usage: tracebench [--quick]\n"
    "Decodes made-up wire traces of 1x, 2x and 4x a size and prints the time and the peak\n"
    "resident size of each: 64-byte records of link traffic (5.5 MB at 1x), phone text without\n"
    "a line end in 64-byte records (1 MB), and one long line of text (800 KB). --quick: a\n"
    "tenth of the sizes.\n";

// A frame with its acknowledgement and a text line, as the phone and the module exchange them.
constexpr const char* kTrafficHex =
    "1e001044000768656c6c6f014200274a1e10007f000244825a6f0d0a4f4b0d0a";
constexpr const char* kTextHex = "4142434445464748494a4b4c4d4e4f505152535420565758595a616263646566";

struct Shape {
    const char* name;
    size_t bytes;    // trace size at 1x
    bool oneLine;    // one record holding all of it
    const char* hex; // the hex repeated in the records
};

// Feeds records of 64 hex digits' worth (or one record) until the trace holds about size bytes.
size_t Decode(const Shape& shape, size_t size) {
    CTraceDecoder decoder;
    size_t out = 0;
    const std::string piece = shape.hex;
    if (shape.oneLine) {
        std::string line = "1 rx ";
        while (line.size() < size) {
            line += piece;
        }
        out += decoder.Feed(line).size();
    } else {
        size_t written = 0;
        for (uint64_t stamp = 1; written < size; ++stamp) {
            const std::string line =
                std::to_string(stamp) + (stamp % 2 != 0 ? " tx " : " rx ") + piece;
            written += line.size() + 1;
            out += decoder.Feed(line).size();
        }
    }
    return out + decoder.Finish().size();
}

// Runs one decode in a child and prints its line.
void Measure(const Shape& shape, unsigned factor, size_t size) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        const auto start = std::chrono::steady_clock::now();
        const size_t out = Decode(shape, size);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%-24s %ux %8.2f MB  %8.3f s  %7.1f MB/s  peak %6.1f MB  decoded %.1f MB\n",
                    shape.name, factor, size / 1e6, seconds, size / 1e6 / seconds,
                    usage.ru_maxrss / 1024.0, out / 1e6);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

} // namespace

int main(int argc, char** argv) {
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else {
            std::fputs(kHelp, std::strcmp(argv[i], "--help") == 0 ? stdout : stderr);
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }
    const Shape shapes[] = {
        {"link traffic", 5500000, false, kTrafficHex},
        {"text without line end", 1000000, false, kTextHex},
        {"one long line", 800000, true, kTextHex},
    };
    for (const Shape& shape : shapes) {
        for (const unsigned factor : {1u, 2u, 4u}) {
            Measure(shape, factor, shape.bytes * factor / (quick ? 10 : 1));
        }
    }
    return 0;
}
