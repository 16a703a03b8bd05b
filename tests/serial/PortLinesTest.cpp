// Which line a COM port opens for what its link leads to, and what it opens the line on.
#include "serial/PortLines.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PortLines, TheTargetsSchemeChoosesTheLineAndTheRestIsItsAddress) {
    const struct {
        const char* target;
        LineFactory line;
        const char* address;
    } cases[] = {
        {"", MakeSerialLine, ""},                 // no link: the port's own device
        {"/dev/ttyUSB0", MakeSerialLine, ""},     // a link to a device
        {"ttyUSB0", MakeSerialLine, ""},          // a relative link
        {"/dev/by-id/usb:1", MakeSerialLine, ""}, // a colon is no scheme
        {"rfc2217://127.0.0.1:5000", MakeNetworkLine, "127.0.0.1:5000"},
        {"rfc2217://[::1]:5000", MakeNetworkLine, "[::1]:5000"},
        {"rfc2217://", MakeNetworkLine, ""},       // the line refuses the empty address itself
        {"tcp://127.0.0.1:5000", nullptr, ""},     // a scheme no line has
        {"RFC2217://127.0.0.1:5000", nullptr, ""}, // schemes are matched as written
        {"telnet://127.0.0.1:5000", nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        std::string address = "left over";
        EXPECT_EQ(ChooseLine(c.target, address), c.line);
        EXPECT_EQ(address, c.address);
    }
}

} // namespace
