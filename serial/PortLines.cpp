#include "serial/PortLines.h"

#include "platform/ComPortNames.h"
#include "serial/NetworkAddress.h"
#include "serial/NetworkSerialDevice.h"

#include <cstring>

namespace {

struct SchemeLine {
    const char* scheme;
    LineFactory make;
};

constexpr SchemeLine kSchemeLines[] = {{kNetworkPortScheme, MakeNetworkLine}};

} // namespace

std::unique_ptr<CLineDevice> MakeSerialLine(const LineRequest& request) {
    auto line = std::make_unique<CSerialDevice>();
    line->Open(request.path, request.modemLines);
    return line;
}

std::unique_ptr<CLineDevice> MakeNetworkLine(const LineRequest& request) {
    auto line = std::make_unique<CNetworkSerialDevice>();
    line->Open(request.address);
    return line;
}

LineFactory ChooseLine(const std::string& target, std::string& address) {
    for (const SchemeLine& line : kSchemeLines) {
        const size_t length = std::strlen(line.scheme);
        if (target.compare(0, length, line.scheme) == 0) {
            address = target.substr(length);
            return line.make;
        }
    }
    address.clear();
    return StartsWithScheme(target) ? nullptr : MakeSerialLine;
}
