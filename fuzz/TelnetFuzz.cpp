// The Telnet layer of a network serial port fed with what a server sends, in deliveries of any
// size, as client and as server.
#include "ChunkedInput.h"
#include "FuzzCheck.h"
#include "serial/Rfc2217Session.h"
#include "serial/TelnetCodec.h"

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace {

// Whole negotiations only; an option the decoder never takes is refused at most once on each
// side, however often the peer asks for it.
void CheckReplies(const std::vector<uint8_t>& replies) {
    FUZZ_CHECK(replies.size() % 3 == 0);
    std::set<std::pair<uint8_t, uint8_t>> refused;
    for (size_t i = 0; i < replies.size(); i += 3) {
        const uint8_t verb = replies[i + 1];
        const uint8_t option = replies[i + 2];
        FUZZ_CHECK(replies[i] == telnet::kIac);
        FUZZ_CHECK(verb >= telnet::kWill && verb <= telnet::kDont);
        const bool taken = option == telnet::kOptionBinary ||
                           option == telnet::kOptionSuppressGoAhead ||
                           option == telnet::kOptionComPort;
        FUZZ_CHECK(taken || refused.insert({verb, option}).second);
    }
}

// The data taken out goes back onto the wire escaped and comes out of a fresh decoder whole.
void CheckRoundTrip(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> wire;
    telnet::EscapeData(data.data(), data.size(), wire);
    telnet::CDecoder decoder(false);
    telnet::Received again;
    decoder.Feed(wire.data(), wire.size(), again);
    FUZZ_CHECK(!again.malformed && again.data == data && again.replies.empty());
}

// A client session on the same bytes: once broken it stays broken, and it is never ready with a
// rate the server did not confirm.
void CheckSession(const uint8_t* data, size_t size) {
    constexpr uint32_t kRate = 19200;
    CChunkedInput input(data, size);
    CRfc2217Session session;
    session.Start(kRate);
    const uint8_t* bytes = nullptr;
    uint32_t count = 0;
    bool wasMalformed = false;
    while (input.NextDelivery(bytes, count)) {
        std::vector<uint8_t> serial;
        std::vector<uint8_t> send;
        session.Receive(bytes, count, serial, send);
        FUZZ_CHECK(!wasMalformed || session.Failed());
        FUZZ_CHECK(!session.Ready() || session.ConfirmedRate() == kRate);
        wasMalformed = session.Failed() && !session.RateRefused();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const bool server : {false, true}) {
        CChunkedInput input(data, size);
        telnet::CDecoder decoder(server);
        telnet::Received out;
        const uint8_t* bytes = nullptr;
        uint32_t count = 0;
        bool wasMalformed = false;
        while (input.NextDelivery(bytes, count)) {
            decoder.Feed(bytes, count, out);
            FUZZ_CHECK(!wasMalformed || decoder.Malformed());
            FUZZ_CHECK(out.malformed == decoder.Malformed());
            wasMalformed = decoder.Malformed();
        }
        FUZZ_CHECK(out.data.size() <= size);
        for (const telnet::ComPortMessage& message : out.comPort) {
            FUZZ_CHECK(message.value.size() + 2 <= telnet::kMaxSubnegotiation);
        }
        CheckReplies(out.replies);
        CheckRoundTrip(out.data);
    }
    CheckSession(data, size);
    return 0;
}
