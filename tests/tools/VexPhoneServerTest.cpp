// The phone simulator's network serial server at the wire: the test plays a Telnet client on
// loopback with raw sockets and reads the server's answers with the system's own decoder.
#include "serial/TelnetCodec.h"
#include "support/PhoneProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using namespace telnet;

constexpr int kTimeoutMs = 10000;
const std::string kUrlStart = "rfc2217://127.0.0.1:";

// A client of the server: what it sent back decoded as a client decodes it.
class CTelnetClient {
public:
    ~CTelnetClient() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }

    bool Connect(const std::string& url) {
        if (url.rfind(kUrlStart, 0) != 0) {
            return false;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(std::stoi(url.substr(kUrlStart.size()))));
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        return m_fd >= 0 &&
               connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }

    bool Send(const Bytes& bytes) {
        return send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

    // Reads until done() holds for what came so far; false on time-out or the end.
    template <class Done> bool ReadUntil(Done&& done) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
        while (!done(m_received)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{m_fd, POLLIN, 0};
            uint8_t buffer[512];
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            const ssize_t got = recv(m_fd, buffer, sizeof(buffer), 0);
            if (got <= 0) {
                m_ended = true;
                return done(m_received);
            }
            m_raw.insert(m_raw.end(), buffer, buffer + got);
            m_decoder.Feed(buffer, static_cast<size_t>(got), m_received);
        }
        return true;
    }

    // The values of the server's answers with the command, in order.
    std::vector<Bytes> Answers(uint8_t command) const {
        std::vector<Bytes> values;
        for (const ComPortMessage& message : m_received.comPort) {
            if (message.command == command) {
                values.push_back(message.value);
            }
        }
        return values;
    }

    CDecoder& Decoder() { return m_decoder; }
    const Received& Got() const { return m_received; }
    const Bytes& Raw() const { return m_raw; }
    bool Ended() const { return m_ended; }

private:
    int m_fd = -1;
    CDecoder m_decoder{false};
    Received m_received;
    Bytes m_raw;
    bool m_ended = false;
};

PhoneEventMatch ClientEvent(const char* state) {
    return [state](const PhoneEvent& e) { return e.Is("event", "client") && e.Is("state", state); };
}

TEST(VexPhoneServer, AnswersTheLineSettingsPlaysCtsAndEscapesTheData) {
    CPhoneProcess phone;
    // CTS off for the whole test unless the command raises it.
    ASSERT_TRUE(phone.Start({"--rfc2217", "127.0.0.1:0", "--cts-rise-after", "600000"}));
    const std::string url = phone.WaitForReady();
    CTelnetClient client;
    ASSERT_TRUE(client.Connect(url)) << url;

    Bytes request;
    client.Decoder().Offer(kWill, kOptionComPort, request);
    AppendSetBaudRate(19200, request);
    AppendComPortByte(kSetDataSize, 0, request);
    AppendComPortByte(kSetControl, 7, request); // what DTR is
    AppendComPortByte(kSetModemStateMask, kModemCts | kModemCtsDelta, request);
    ASSERT_TRUE(client.Send(request));
    const uint8_t notice = kNotifyModemState + kServerOffset;
    // The state as the option is agreed and again for the mask: CTS off.
    ASSERT_TRUE(
        client.ReadUntil([&](const Received&) { return client.Answers(notice).size() >= 2; }));
    EXPECT_TRUE(client.Decoder().ComPortAgreed());
    EXPECT_EQ(client.Answers(kSetBaudRate + kServerOffset), (std::vector<Bytes>{{0, 0, 0x4B, 0}}));
    EXPECT_EQ(client.Answers(kSetDataSize + kServerOffset), (std::vector<Bytes>{{kDataSize8}}));
    EXPECT_EQ(client.Answers(kSetControl + kServerOffset), (std::vector<Bytes>{{kControlDtrOn}}));
    ASSERT_TRUE(phone.WaitForEvent(
        [](const PhoneEvent& e) { return e.Is("event", "baud") && e.Is("rate", 19200); }));

    // The serial data both ways: an AT command and its answer, then 0xFF doubled on the wire.
    ASSERT_TRUE(client.Send({'a', 't', '&', 'f', '\r', '\n'}));
    const Bytes ok = {'\r', '\n', 'O', 'K', '\r', '\n'};
    ASSERT_TRUE(client.ReadUntil([&](const Received& got) { return got.data == ok; }));
    const size_t rawBefore = client.Raw().size();
    ASSERT_TRUE(phone.SendCommand("raw ff00ff"));
    ASSERT_TRUE(client.ReadUntil([&](const Received& got) { return got.data.size() >= 9; }));
    EXPECT_EQ(Bytes(client.Got().data.begin() + 6, client.Got().data.end()),
              (Bytes{0xFF, 0x00, 0xFF}));
    EXPECT_EQ(
        Bytes(client.Raw().begin() + static_cast<std::ptrdiff_t>(rawBefore), client.Raw().end()),
        (Bytes{0xFF, 0xFF, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(phone.Stop(), 0);
}

TEST(VexPhoneServer, EndsAClientThatBreaksTheProtocolAndServesTheNextAsAFreshPhone) {
    CPhoneProcess phone;
    ASSERT_TRUE(phone.Start({"--rfc2217", "0"}));
    const std::string url = phone.WaitForReady();
    CTelnetClient first;
    ASSERT_TRUE(first.Connect(url)) << url;
    ASSERT_TRUE(phone.WaitForEvent(ClientEvent("connected")));
    // IAC then a byte below the commands: an unescaped 0xFF.
    ASSERT_TRUE(first.Send({kIac, 0x01}));
    const auto gone = phone.WaitForEvent(ClientEvent("gone"));
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->Is("reason", "malformed"));
    first.ReadUntil([](const Received&) { return false; });
    EXPECT_TRUE(first.Ended());

    CTelnetClient second;
    ASSERT_TRUE(second.Connect(url));
    const auto back = phone.WaitForEvent(ClientEvent("connected"), kTimeoutMs, gone->Index());
    ASSERT_TRUE(back);
    EXPECT_TRUE(phone.WaitForEvent([](const PhoneEvent& e) { return e.Is("event", "session"); },
                                   kTimeoutMs, back->Index()));
    ASSERT_TRUE(second.Send({'a', 't', '&', 'f', '\r', '\n'}));
    const Bytes ok = {'\r', '\n', 'O', 'K', '\r', '\n'};
    EXPECT_TRUE(second.ReadUntil([&](const Received& got) { return got.data == ok; }));
    EXPECT_EQ(phone.Stop(), 0);
}

} // namespace
