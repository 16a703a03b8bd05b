// The whole module with the phone behind a network serial server: vexphone on a pseudo-
// terminal, served on loopback by the test's server script with the COM port control of the
// installed pyserial package, and the port the module uses mapped to rfc2217://127.0.0.1:PORT.
#include "e2e/E2eFixture.h"
#include "netserial/ServerProcess.h"

#include "platform/ComPortNames.h"

#include <filesystem>
#include <unistd.h>

namespace {

// The phone's own port, which the server serves, and the port the module opens.
constexpr uint32_t kPhonePort = 3;
constexpr uint32_t kNetworkPort = 4;
const std::string kIdentity = "E2E Networked Phone";
constexpr uint8_t kPhoneType = 0x52;
// Three fragments each way, with every byte value in them (0xFF among them).
constexpr size_t kMessageBody = 2500;

class NetworkE2eTest : public E2eTest {
protected:
    // Starts the phone, serves its line and maps the module's port to the server.
    CPhoneProcess* StartServedPhone() {
        CPhoneProcess* phone = StartPhone(kPhonePort, kIdentity);
        if (phone == nullptr) {
            return nullptr;
        }
        const std::string line = ComLinkTarget(ComLinkPath(kPhonePort));
        if (!server.Start({"bridge", line})) {
            ADD_FAILURE() << "server: " << server.Error();
            return nullptr;
        }
        if (symlink(server.Url().c_str(), ComLinkPath(kNetworkPort).c_str()) != 0) {
            ADD_FAILURE() << "cannot map COM" << kNetworkPort;
            return nullptr;
        }
        return phone;
    }

    CServerProcess server;
};

TEST_F(NetworkE2eTest, DetectsThePhoneCarriesMessagesBothWaysAndLosesItAtTheHangUp) {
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

} // namespace
