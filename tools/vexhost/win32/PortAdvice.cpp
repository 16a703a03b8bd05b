// Windows tells a program neither who holds a COM port nor anything of an adapter's latency
// timer, which its driver's settings keep; access to a port is not a matter of groups.
#include "tools/vexhost/PortAdvice.h"

std::string PortHolderText(const std::string&) {
    return "";
}

std::string PortHolderAdvice(const std::string&) {
    return "close the program holding the port";
}

std::string ClaimingProgramWarning(const std::string&) {
    return "";
}

std::string DeniedAdvice(const std::string&) {
    return "ask for access to the port";
}

std::string LatencyWarning(const std::string&) {
    return "";
}
