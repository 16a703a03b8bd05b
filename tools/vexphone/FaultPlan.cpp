#include "tools/vexphone/FaultPlan.h"

#include <algorithm>

CFaultPlan::CFaultPlan(const PhoneOptions& options)
    : m_at(options.faultAt), m_rate(options.faultRate), m_random(options.seed) {}

bool CFaultPlan::Strikes(FaultKind kind, uint64_t ordinal) {
    const size_t index = static_cast<size_t>(kind);
    const std::vector<uint64_t>& named = m_at[index];
    if (std::find(named.begin(), named.end(), ordinal) != named.end()) {
        return true;
    }
    // Draws only for kinds with a rate, so adding a rate for one kind keeps the others' draws.
    if (m_rate[index] <= 0.0) {
        return false;
    }
    return std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < m_rate[index];
}
