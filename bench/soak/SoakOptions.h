// The soak's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace soak {

// The two kinds of faults a run injects.
enum class FaultClass {
    Exact,   // damaged, lost and refused frames, garbage, hang-ups: recovered exactly
    LostAck, // lost and damaged acknowledgements, repeated frames: recovered exactly as well
};

const char* FaultClassName(FaultClass faultClass);
// The phone simulator's --fault-rate list for the class, each rate multiplied by scale.
std::string FaultRates(FaultClass faultClass, double scale);

struct SoakOptions {
    uint32_t messages = 10000; // each way
    uint32_t hangups = 20;
    uint64_t seed = 1;
    std::vector<FaultClass> classes = {FaultClass::Exact, FaultClass::LostAck};
    double rateScale = 1.0;
    uint32_t replugAfterMs = 500;
    bool quick = false;
    // Where the phone's report of each class is copied, with ".CLASS" added; none when empty.
    std::string reportCopy;
};

enum class ParseOutcome { Run, Help, Error };

ParseOutcome ParseSoakArguments(const std::vector<std::string>& args, SoakOptions& options,
                                std::string& error);
std::string SoakUsage();

} // namespace soak
