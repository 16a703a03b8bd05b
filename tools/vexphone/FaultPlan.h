// Which counted events get a fault: the ordinals named on the command line, and the random mode
// of soak runs (a seeded generator, so one seed gives the same faults for the same traffic).
#pragma once

#include "tools/vexphone/PhoneOptions.h"

#include <random>

class CFaultPlan {
public:
    explicit CFaultPlan(const PhoneOptions& options);

    // True when the ordinal-th counted event of this kind (1-based) gets the fault.
    bool Strikes(FaultKind kind, uint64_t ordinal);

private:
    std::array<std::vector<uint64_t>, kFaultKindCount> m_at;
    std::array<double, kFaultKindCount> m_rate;
    std::mt19937_64 m_random;
};
