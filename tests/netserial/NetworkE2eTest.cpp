// The whole module with the phone behind a network serial server: vexphone on a pseudo-
// terminal, served on loopback by an independent server (the test's server script with the COM
// port control of the installed pyserial package, or the system's ser2net), and the port the
// module uses mapped to rfc2217://127.0.0.1:PORT.
#include "e2e/E2eFixture.h"
#include "netserial/Ser2netProcess.h"
#include "netserial/ServerProcess.h"

#include "platform/ComPortNames.h"

#include <filesystem>
#include <ostream>
#include <unistd.h>

namespace {

// The phone's own port, which the server serves, and the port the module opens.
constexpr uint32_t kPhonePort = 3;
constexpr uint32_t kNetworkPort = 4;
const std::string kIdentity = "E2E Networked Phone";
constexpr uint8_t kPhoneType = 0x52;
// Three fragments each way, with every byte value in them (0xFF among them).
constexpr size_t kMessageBody = 2500;

enum class Server { Pyserial, Ser2net };

const char* ServerName(Server server) {
    return server == Server::Ser2net ? "ser2net" : "pyserial";
}

void PrintTo(Server server, std::ostream* out) {
    *out << ServerName(server);
}

class NetworkE2eTest : public E2eTest, public ::testing::WithParamInterface<Server> {
protected:
    // Starts the phone, serves its line and maps the module's port to the server.
    CPhoneProcess* StartServedPhone() {
        CPhoneProcess* phone = StartPhone(kPhonePort, kIdentity);
        if (phone == nullptr) {
            return nullptr;
        }
        const std::string line = ComLinkTarget(ComLinkPath(kPhonePort));
        const std::string url = ServeLine(line);
        if (url.empty()) {
            return nullptr;
        }
        if (symlink(url.c_str(), ComLinkPath(kNetworkPort).c_str()) != 0) {
            ADD_FAILURE() << "cannot map COM" << kNetworkPort;
            return nullptr;
        }
        return phone;
    }

    // The server's address once it serves the line; empty after a failure.
    std::string ServeLine(const std::string& line) {
        if (GetParam() == Server::Ser2net) {
            if (ser2net.Start(line)) {
                return ser2net.Url();
            }
            ADD_FAILURE() << "ser2net: " << ser2net.Error();
        } else {
            if (server.Start({"bridge", line})) {
                return server.Url();
            }
            ADD_FAILURE() << "server: " << server.Error();
        }
        return std::string();
    }

    CServerProcess server;
    CSer2netProcess ser2net;
};

TEST_P(NetworkE2eTest, DetectsThePhoneCarriesMessagesBothWaysAndLosesItAtTheHangUp) {
    CPhoneProcess* phone = StartServedPhone();
    ASSERT_NE(phone, nullptr);
    CHostMedia& media = NewMedia();
    ASSERT_TRUE(StartOn(media, kNetworkPort, notify));
    DeviceSnapshot device;
    ASSERT_TRUE(WaitForDevice(notify, device));
    EXPECT_EQ(device.name, kIdentity);

    CHostStream& stream = NewStream();
    ASSERT_TRUE(OpenRegistered(stream, media, device.id, data));
    ASSERT_TRUE(Echo(stream, data, kMessageBody));
    const size_t before = log.Count(HostCall::Data, &data);
    ASSERT_TRUE(phone->SendCommand(SendCommand(kPhoneType, CountingBody(kMessageBody, 5))));
    ASSERT_TRUE(log.WaitFor(HostCall::Data, before + 1, kReplyTimeoutMs, &data));
    const HostBytes message = log.Of(HostCall::Data, &data).at(before).data;
    ASSERT_GE(message.size(), kLinkHeaderBytes);
    EXPECT_EQ(message[3], kPhoneType);
    EXPECT_EQ(BodyOf(message), CountingBody(kMessageBody, 5));

    // The phone's line ends, the server closes the connection: the line is lost.
    ASSERT_TRUE(phone->SendCommand("hangup"));
    ASSERT_TRUE(log.WaitFor(HostCall::Closed, 1, kReplyTimeoutMs, &data));
    ASSERT_TRUE(log.WaitFor(HostCall::DeviceRemoved, 1, kReplyTimeoutMs));
    EXPECT_EQ(log.Of(HostCall::DeviceRemoved)[0].device.id, device.id);
    EXPECT_EQ(stream.Send(LinkMessage(kEchoType, CountingBody(10))), kPortClosed);
}

INSTANTIATE_TEST_SUITE_P(Servers, NetworkE2eTest,
                         ::testing::Values(Server::Pyserial, Server::Ser2net),
                         [](const ::testing::TestParamInfo<Server>& info) {
                             return std::string(ServerName(info.param));
                         });

} // namespace
