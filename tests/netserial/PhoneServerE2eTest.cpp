// The whole module with the phone simulator serving its own line as a network serial port on
// loopback (vexphone --rfc2217), a separate process like every phone of the tests. Only a
// network line lets the phone play CTS as a real phone does: off when the port opens and rising
// later, or dropping in the middle of a frame; a pseudo-terminal shows no CTS at all.
#include "e2e/E2eFixture.h"
#include "support/JoiningThread.h"

#include <algorithm>
#include <atomic>

namespace {

constexpr uint32_t kPort = 3;
const std::string kIdentity = "E2E Served Phone";
constexpr uint8_t kPhoneType = 0x52;
// Many fragments each way, with every byte value in them (0xFF among them).
constexpr size_t kMessageBody = 2500;
const std::vector<std::string> kServe = {"--rfc2217", "127.0.0.1:0"};
// Long enough for the module to have connected and looked at CTS before it rises.
const std::string kCtsRiseMs = "1500";
// The identity reply is the phone's first data frame: the drop comes after 20 bytes of its
// third, inside the message the test has it send.
const std::string kCtsDropAt = "3:20";
// Away longer than the module's 5 s retry, so that a retry finds no server.
const std::string kServerAwayMs = "7000";

class PhoneServerE2eTest : public E2eTest {
protected:
    CPhoneProcess* StartServingPhone(const std::vector<std::string>& options) {
        std::vector<std::string> all = kServe;
        all.insert(all.end(), options.begin(), options.end());
        return StartPhone(kPort, kIdentity, all);
    }

    // Starts the serving phone with the given options and the media object, waits for the phone
    // by its identity and opens a stream on it.
    ::testing::AssertionResult ServeAndDetect(const std::vector<std::string>& options,
                                              CPhoneProcess*& phone, CHostStream& stream,
                                              DeviceSnapshot& device) {
        phone = StartServingPhone(options);
        if (phone == nullptr) {
            return ::testing::AssertionFailure() << "the serving phone did not start";
        }
        CHostMedia& media = NewMedia();
        const ::testing::AssertionResult started = StartOn(media, kPort, notify);
        if (!started) {
            return started;
        }
        const ::testing::AssertionResult found = WaitForDevice(notify, device);
        if (!found) {
            return found;
        }
        if (device.name != kIdentity) {
            return ::testing::AssertionFailure() << "found " << device.name;
        }
        return OpenRegistered(stream, media, device.id, data);
    }

    // The phone sends a message of its own and the host receives it whole.
    ::testing::AssertionResult PhoneSends(CPhoneProcess& phone, size_t bodyBytes, uint8_t seed) {
        const size_t before = log.Count(HostCall::Data, &data);
        if (!phone.SendCommand(SendCommand(kPhoneType, CountingBody(bodyBytes, seed)))) {
            return ::testing::AssertionFailure() << "the phone takes no command";
        }
        if (!log.WaitFor(HostCall::Data, before + 1, kReplyTimeoutMs, &data)) {
            return ::testing::AssertionFailure() << "the phone's message did not come";
        }
        const HostBytes message = log.Of(HostCall::Data, &data).at(before).data;
        if (message.size() < kLinkHeaderBytes || message[3] != kPhoneType ||
            BodyOf(message) != CountingBody(bodyBytes, seed)) {
            return ::testing::AssertionFailure() << "the phone's message differs";
        }
        return ::testing::AssertionSuccess();
    }

    // The host hears the stream closed and the device removed, once each.
    ::testing::AssertionResult LosesTheDevice(const DeviceSnapshot& device) {
        if (!log.WaitFor(HostCall::Closed, 1, kReplyTimeoutMs, &data) ||
            !log.WaitFor(HostCall::DeviceRemoved, 1, kReplyTimeoutMs)) {
            return ::testing::AssertionFailure() << "no NotifyClosed and NotifyDeviceRemoved";
        }
        if (log.Of(HostCall::DeviceRemoved)[0].device.id != device.id) {
            return ::testing::AssertionFailure() << "another device was removed";
        }
        return ::testing::AssertionSuccess();
    }

    static std::optional<PhoneEvent> WaitForClient(CPhoneProcess& phone, const char* state,
                                                   size_t from = 0) {
        return phone.WaitForEvent(
            [state](const PhoneEvent& e) {
                return e.Is("event", "client") && e.Is("state", state);
            },
            kReturnTimeoutMs, from);
    }
};

TEST_F(PhoneServerE2eTest, DetectsCarriesMessagesAndLosesThePhoneAtAHangUpUntilTheServerIsBack) {
    CPhoneProcess* phone = nullptr;
    CHostStream& stream = NewStream();
    DeviceSnapshot device;
    ASSERT_TRUE(ServeAndDetect({"--replug-after", kServerAwayMs}, phone, stream, device));
    ASSERT_TRUE(Echo(stream, data, kMessageBody));
    ASSERT_TRUE(PhoneSends(*phone, kMessageBody, 5));
    // The port opened at the frame-mode rate, the AT exchange ran at 19200 baud and frame mode
    // at 115200 again: each rate the module set reached the server.
    std::vector<int64_t> rates;
    for (const PhoneEvent& rate : PhoneEvents(*phone, "baud")) {
        rates.push_back(rate.Number("rate"));
    }
    ASSERT_GE(rates.size(), 3u);
    EXPECT_EQ(rates.front(), 115200);
    EXPECT_NE(std::find(rates.begin(), rates.end(), 19200), rates.end());
    EXPECT_EQ(rates.back(), 115200);

    // The server goes away with the connection; the module's retry finds none, a later one
    // finds it back and the phone again.
    const size_t hangupAt = phone->EventCount();
    ASSERT_TRUE(phone->SendCommand("hangup"));
    ASSERT_TRUE(LosesTheDevice(device));
    EXPECT_EQ(stream.Send(LinkMessage(kEchoType, CountingBody(10))), kPortClosed);
    ASSERT_TRUE(WaitForClient(*phone, "connected", hangupAt));
    DeviceSnapshot back;
    ASSERT_TRUE(WaitForDevice(notify, back, 2, kReturnTimeoutMs));
    EXPECT_EQ(back.name, kIdentity);
    EXPECT_NE(back.id, device.id);
    EXPECT_EQ(log.Count(HostCall::DeviceRemoved), 1u);
    EXPECT_TRUE(Echo(stream, data, kMessageBody, 7));
}

TEST_F(PhoneServerE2eTest, WritesNothingWhileCtsIsOffAtOpenAndDetectsThePhoneOnceItRises) {
    CPhoneProcess* phone = nullptr;
    CHostStream& stream = NewStream();
    DeviceSnapshot device;
    ASSERT_TRUE(ServeAndDetect({"--cts-rise-after", kCtsRiseMs}, phone, stream, device));

    // The client came with CTS off; the first AT command line came only after CTS rose.
    const auto clients = PhoneEvents(*phone, "client");
    ASSERT_FALSE(clients.empty());
    EXPECT_TRUE(clients.front().Is("cts", "false"));
    const auto rises = PhoneEvents(*phone, "cts");
    ASSERT_FALSE(rises.empty());
    EXPECT_TRUE(rises.front().Is("on", "true"));
    const auto commands = PhoneEvents(*phone, "at");
    ASSERT_FALSE(commands.empty());
    EXPECT_GT(commands.front().Index(), rises.front().Index());
    EXPECT_TRUE(PhoneEvents(*phone, "skipped").empty() ||
                PhoneEvents(*phone, "skipped").front().Index() > rises.front().Index());
    EXPECT_TRUE(Echo(stream, data, kMessageBody));
}

TEST_F(PhoneServerE2eTest, ACtsDropInTheMiddleOfAMessageLosesThePhoneUntilThePortIsOpenedAgain) {
    CPhoneProcess* phone = nullptr;
    CHostStream& stream = NewStream();
    DeviceSnapshot device;
    ASSERT_TRUE(ServeAndDetect({"--cts-drop-at", kCtsDropAt}, phone, stream, device));

    const size_t sentAt = phone->EventCount();
    ASSERT_TRUE(phone->SendCommand(SendCommand(kPhoneType, CountingBody(kMessageBody, 9))));
    ASSERT_TRUE(LosesTheDevice(device));
    // CTS dropped with the connection still up; the module closed it.
    const auto drop = phone->WaitForEvent(
        [](const PhoneEvent& e) { return e.Is("event", "cts") && e.Is("on", "false"); },
        kReplyTimeoutMs, sentAt);
    ASSERT_TRUE(drop);
    EXPECT_TRUE(drop->Is("client", "true"));
    const auto gone = WaitForClient(*phone, "gone", sentAt);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->Is("reason", "left"));
    EXPECT_GT(gone->Index(), drop->Index());

    DeviceSnapshot back;
    ASSERT_TRUE(WaitForDevice(notify, back, 2, kReturnTimeoutMs));
    EXPECT_EQ(back.name, kIdentity);
    EXPECT_TRUE(Echo(stream, data, kMessageBody, 3));
    EXPECT_TRUE(PhoneSends(*phone, kMessageBody, 4));
}

TEST_F(PhoneServerE2eTest, ACtsDropWhileTheHostSendsEndsTheSendAndLosesThePhoneUntilItReturns) {
    // Paced, so that the message is still on its way when CTS drops.
    CPhoneProcess* phone = nullptr;
    CHostStream& stream = NewStream();
    DeviceSnapshot device;
    ASSERT_TRUE(ServeAndDetect({"--pace", "115200"}, phone, stream, device));

    const size_t sendAt = phone->EventCount();
    std::atomic<HRESULT> sent{S_OK};
    CJoiningThread sender(
        [&] { sent = stream.Send(LinkMessage(kEchoType, CountingBody(kLargestBody))); });
    ASSERT_TRUE(phone->WaitForEvent(
        [](const PhoneEvent& e) {
            return e.Is("event", "frame") && e.Is("dir", "in") && e.Is("kind", "data");
        },
        kReplyTimeoutMs, sendAt));
    ASSERT_TRUE(phone->SendCommand("cts off"));
    ASSERT_TRUE(LosesTheDevice(device));
    sender.Join();
    EXPECT_NE(sent.load(), S_OK);

    DeviceSnapshot back;
    ASSERT_TRUE(WaitForDevice(notify, back, 2, kReturnTimeoutMs));
    EXPECT_TRUE(Echo(stream, data, kMessageBody, 6));
}

} // namespace
