// vexsoak: the module against the phone simulator with faults switched on, for many messages
// both ways and many hang-ups; see SoakUsage for the options.
#include "bench/soak/SoakOptions.h"
#include "bench/soak/SoakRun.h"
#include "platform/ProcessInfo.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr const char* kBinDirVariable = "VEX_TEST_BIN_DIR";

// vexphone and the module are found through the test helpers' variable; by default they are
// the ones built next to this program.
void FindBuiltPrograms() {
    if (std::getenv(kBinDirVariable) != nullptr) {
        return;
    }
    const std::string self = ModulePathOf(reinterpret_cast<const void*>(&FindBuiltPrograms));
    const size_t slash = self.rfind('/');
    if (slash != std::string::npos) {
        setenv(kBinDirVariable, self.substr(0, slash).c_str(), 1);
    }
}

} // namespace

int main(int argc, char** argv) {
    soak::SoakOptions options;
    std::string error;
    switch (
        soak::ParseSoakArguments(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    case soak::ParseOutcome::Help:
        std::fputs(soak::SoakUsage().c_str(), stdout);
        return kExitPassed;
    case soak::ParseOutcome::Error:
        std::fprintf(stderr, "vexsoak: %s\nTry 'vexsoak --help'.\n", error.c_str());
        return kExitUsage;
    case soak::ParseOutcome::Run:
        break;
    }
    FindBuiltPrograms();
    bool passed = true;
    for (const soak::FaultClass faultClass : options.classes) {
        soak::CSoakRun run(options, faultClass);
        passed = run.Run() && passed;
    }
    std::printf("\nvexsoak: %s\n", passed ? "every check held" : "a check FAILED");
    return passed ? kExitPassed : kExitFailed;
}
