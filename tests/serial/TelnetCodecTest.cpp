// The Telnet layer of network serial ports: escaping both ways, the option negotiation as
// client and as server, the COM port sub-negotiations, and input that breaks the protocol.
#include "serial/TelnetCodec.h"
#include "serial/Rfc2217Session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using namespace telnet;

telnet::Received FeedAll(CDecoder& decoder, const Bytes& bytes, size_t piece = 0) {
    telnet::Received out;
    if (piece == 0) {
        decoder.Feed(bytes.data(), bytes.size(), out);
        return out;
    }
    for (size_t at = 0; at < bytes.size(); at += piece) {
        decoder.Feed(bytes.data() + at, std::min(piece, bytes.size() - at), out);
    }
    return out;
}

// The same negotiation the given number of times.
Bytes Repeated(uint8_t verb, uint8_t option, uint32_t times) {
    Bytes out;
    for (uint32_t i = 0; i < times; ++i) {
        AppendNegotiation(verb, option, out);
    }
    return out;
}

TEST(TelnetCodec, DataWithEveryByteValueRoundTripsInPiecesOfAnySize) {
    Bytes data;
    for (int value = 0; value < 256; ++value) {
        data.push_back(static_cast<uint8_t>(value));
        data.push_back(kIac);
    }
    Bytes wire;
    EscapeData(data.data(), data.size(), wire);
    EXPECT_EQ(wire.size(), data.size() + 257); // every 0xFF doubled
    for (const size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{7}}) {
        CDecoder decoder(false);
        const telnet::Received out = FeedAll(decoder, wire, piece);
        EXPECT_EQ(out.data, data) << piece;
        EXPECT_FALSE(out.malformed);
    }
}

TEST(TelnetCodec, NegotiationIsAnsweredOncePerChange) {
    struct Case {
        bool server;
        Bytes in;
        Bytes replies;
        bool comPortAgreed;
    };
    const Case cases[] = {
        // A client agrees to the COM port option, binary and go-ahead suppression...
        {false, {kIac, kDo, kOptionComPort}, {kIac, kWill, kOptionComPort}, true},
        {false,
         {kIac, kWill, kOptionBinary, kIac, kDo, kOptionBinary},
         {kIac, kDo, kOptionBinary, kIac, kWill, kOptionBinary},
         false},
        {false, {kIac, kWill, kOptionSuppressGoAhead}, {kIac, kDo, kOptionSuppressGoAhead}, false},
        // ...refuses other options, and does not answer the same request twice.
        {false, {kIac, kDo, 24, kIac, kWill, 1}, {kIac, kWont, 24, kIac, kDont, 1}, false},
        {false,
         {kIac, kWill, kOptionBinary, kIac, kWill, kOptionBinary},
         {kIac, kDo, kOptionBinary},
         false},
        // A refusal of what is off needs no answer; of what is on, one.
        {false, {kIac, kWont, kOptionBinary}, {}, false},
        {false,
         {kIac, kWill, kOptionBinary, kIac, kWont, kOptionBinary},
         {kIac, kDo, kOptionBinary, kIac, kDont, kOptionBinary},
         false},
        // A server asks for the COM port option; it does not offer it.
        {true, {kIac, kWill, kOptionComPort}, {kIac, kDo, kOptionComPort}, true},
        {true, {kIac, kDo, kOptionComPort}, {kIac, kWont, kOptionComPort}, false},
    };
    for (const Case& c : cases) {
        CDecoder decoder(c.server);
        const telnet::Received out = FeedAll(decoder, c.in, 1);
        EXPECT_EQ(out.replies, c.replies);
        EXPECT_EQ(decoder.ComPortAgreed(), c.comPortAgreed);
        EXPECT_TRUE(out.data.empty());
    }
}

// A refused request is answered once; its repeats change nothing and go unanswered, and a peer
// that repeats it past the bound breaks the stream, whatever option or side it asks for.
TEST(TelnetCodec, RepeatedRefusedRequestsGoUnansweredAndTooManyBreakTheStream) {
    struct Case {
        bool server;
        uint8_t verb;
        uint8_t option;
        uint8_t refusal;
    };
    const Case cases[] = {
        {false, kWill, 24, kDont},
        {false, kDo, 24, kWont},
        {false, kWill, kOptionComPort, kDont}, // a client does not take the server's side
        {true, kDo, kOptionComPort, kWont},    // nor a server the client's
    };
    for (const Case& c : cases) {
        CDecoder decoder(c.server);
        Bytes repeats = Repeated(c.verb, c.option, kMaxRepeatedRefusals + 1);
        // The peer's taking back what it asked for changes nothing either.
        AppendNegotiation(c.verb == kWill ? kWont : kDont, c.option, repeats);
        repeats.push_back(0x41);
        const telnet::Received within = FeedAll(decoder, repeats, 5);
        EXPECT_EQ(within.replies, (Bytes{kIac, c.refusal, c.option})) << int{c.option};
        EXPECT_FALSE(within.malformed);
        EXPECT_EQ(within.data, Bytes{0x41});

        const telnet::Received past = FeedAll(decoder, {kIac, c.verb, c.option, 0x42});
        EXPECT_TRUE(past.replies.empty());
        EXPECT_TRUE(past.malformed);
        EXPECT_TRUE(decoder.RefusalIgnored());
        EXPECT_TRUE(past.data.empty());
    }
    // Requests that agree are no refusals, however often they come.
    CDecoder decoder(false);
    const telnet::Received out =
        FeedAll(decoder, Repeated(kWill, kOptionBinary, 2 * kMaxRepeatedRefusals));
    EXPECT_EQ(out.replies, (Bytes{kIac, kDo, kOptionBinary}));
    EXPECT_FALSE(out.malformed);
    EXPECT_FALSE(decoder.RefusalIgnored());
}

TEST(TelnetCodec, OwnOfferIsNotAnsweredAgainWhenThePeerAgrees) {
    CDecoder client(false);
    Bytes offer;
    client.Offer(kWill, kOptionComPort, offer);
    EXPECT_EQ(offer, (Bytes{kIac, kWill, kOptionComPort}));
    const telnet::Received out = FeedAll(client, {kIac, kDo, kOptionComPort});
    EXPECT_TRUE(out.replies.empty());
    EXPECT_TRUE(client.ComPortAgreed());
}

TEST(TelnetCodec, ComPortCommandsAndAnswersCrossTheWire) {
    Bytes wire;
    AppendSetBaudRate(115200, wire);
    AppendComPortByte(kSetDataSize, kDataSize8, wire);
    AppendComPortByte(kNotifyModemState + kServerOffset, kModemCts | kModemCtsDelta, wire);
    AppendComPortByte(kSetControl, kIac, wire); // a value of 0xFF is escaped inside too
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 10),
              (Bytes{kIac, kSb, kOptionComPort, kSetBaudRate, 0x00, 0x01, 0xC2, 0x00, kIac, kSe}));

    CDecoder server(true);
    const telnet::Received out = FeedAll(server, wire, 3);
    ASSERT_EQ(out.comPort.size(), 4u);
    uint32_t rate = 0;
    EXPECT_EQ(out.comPort[0].command, kSetBaudRate);
    EXPECT_TRUE(BaudRateOf(out.comPort[0], rate));
    EXPECT_EQ(rate, 115200u);
    EXPECT_EQ(out.comPort[1].value, Bytes{kDataSize8});
    EXPECT_EQ(out.comPort[2].command, kNotifyModemState + kServerOffset);
    EXPECT_EQ(out.comPort[3].value, Bytes{kIac});
    EXPECT_FALSE(BaudRateOf(out.comPort[1], rate));
    EXPECT_TRUE(out.data.empty());
}

TEST(TelnetCodec, InputThatBreaksTheProtocolIsMalformedAndEndsTheStream) {
    Bytes tooLong = {kIac, kSb, kOptionComPort};
    tooLong.insert(tooLong.end(), kMaxSubnegotiation + 1, 0x41);
    tooLong.insert(tooLong.end(), {kIac, kSe});
    const std::vector<Bytes> cases = {
        {0x41, kIac, 0x42, 0x43},                   // a 0xFF not escaped
        {kIac, kSe},                                // SE outside a sub-negotiation
        {kIac, kSb, kIac, kSe},                     // an empty sub-negotiation
        {kIac, kSb, kOptionComPort, 1, kIac, 0x00}, // IAC inside one, then no SE
        tooLong,
    };
    for (const Bytes& input : cases) {
        CDecoder decoder(false);
        Bytes more = input;
        more.push_back(0x5A);
        const telnet::Received out = FeedAll(decoder, more);
        EXPECT_TRUE(out.malformed);
        EXPECT_TRUE(decoder.Malformed());
        EXPECT_TRUE(out.data.size() <= 1 && (out.data.empty() || out.data[0] == 0x41));
    }
    // Commands without meaning for a line, and other options' sub-negotiations, are passed by.
    CDecoder decoder(false);
    const telnet::Received out =
        FeedAll(decoder, {0x31, kIac, 241, kIac, 249, kIac, kSb, 24, 1, kIac, kSe, 0x32});
    EXPECT_FALSE(out.malformed);
    EXPECT_EQ(out.data, (Bytes{0x31, 0x32}));
    EXPECT_TRUE(out.comPort.empty());
}

} // namespace

namespace {

Bytes ComPort(uint8_t command, const Bytes& value) {
    Bytes out;
    AppendComPort(command, value.data(), value.size(), out);
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// A session's answer to the server's bytes: the serial data and what it sends back.
struct Exchange {
    Bytes data;
    Bytes send;
};

Exchange Serve(CRfc2217Session& session, const Bytes& fromServer) {
    Exchange exchange;
    session.Receive(fromServer.data(), fromServer.size(), exchange.data, exchange.send);
    return exchange;
}

const Bytes kRate19200 = {0x00, 0x00, 0x4B, 0x00};
const Bytes kRate115200 = {0x00, 0x01, 0xC2, 0x00};
const Bytes kServerAgrees = {kIac,          kDo,  kOptionComPort, kIac,         kDo,
                             kOptionBinary, kIac, kWill,          kOptionBinary};

TEST(Rfc2217Session, SetsTheLineOnceTheServerAgreesAndFollowsItsAnswers) {
    CRfc2217Session session;
    EXPECT_EQ(session.Start(19200), (Bytes{kIac, kWill, kOptionComPort, kIac, kWill, kOptionBinary,
                                           kIac, kDo, kOptionBinary}));
    EXPECT_TRUE(session.SetBaudRate(19200).empty()); // not before the agreement
    const Exchange agreed = Serve(session, kServerAgrees);
    const Bytes line = Concat({ComPort(kSetBaudRate, kRate19200), ComPort(kSetDataSize, {8}),
                               ComPort(kSetParity, {1}), ComPort(kSetStopSize, {1}),
                               ComPort(kSetControl, {1}), ComPort(kSetControl, {8}),
                               ComPort(kSetControl, {11}), ComPort(kSetModemStateMask, {0x11})});
    EXPECT_EQ(agreed.send, line); // the agreement to its own offers needs no answer
    EXPECT_FALSE(session.Ready());

    Serve(session, ComPort(kSetBaudRate + kServerOffset, kRate19200));
    EXPECT_TRUE(session.Ready());
    EXPECT_EQ(session.ConfirmedRate(), 19200u);
    EXPECT_TRUE(session.Cts());

    struct Notice {
        uint8_t state;
        bool cts;
    };
    for (const Notice& notice :
         {Notice{0x01, false}, Notice{0x11, true}, Notice{0xB0, true}, Notice{0x00, false}}) {
        Serve(session, ComPort(kNotifyModemState + kServerOffset, {notice.state}));
        EXPECT_EQ(session.Cts(), notice.cts) << int{notice.state};
    }

    const Exchange data = Serve(session, {0x1E, kIac, kIac, 0x10});
    EXPECT_EQ(data.data, (Bytes{0x1E, 0xFF, 0x10}));
    EXPECT_EQ(CRfc2217Session::Data(data.data.data(), data.data.size()),
              (Bytes{0x1E, kIac, kIac, 0x10}));
    EXPECT_EQ(session.Purge(true, true), ComPort(kPurgeData, {kPurgeBoth}));
    EXPECT_EQ(session.Purge(false, true), ComPort(kPurgeData, {kPurgeTransmit}));

    EXPECT_EQ(session.SetBaudRate(115200), ComPort(kSetBaudRate, kRate115200));
    EXPECT_FALSE(session.Ready());
    Serve(session, ComPort(kSetBaudRate + kServerOffset, kRate115200));
    EXPECT_TRUE(session.Ready());
    EXPECT_FALSE(session.Failed());
}

TEST(Rfc2217Session, FaultsOfTheServerEndTheSessionOrKeepItFromBeingReady) {
    struct Case {
        const char* what;
        Bytes fromServer;
        bool ready;
        bool failed;
    };
    const Case cases[] = {
        {"the rate is refused",
         Concat({kServerAgrees, ComPort(kSetBaudRate + kServerOffset, {0x00, 0x00, 0xE1, 0x00})}),
         false, true},
        {"the rate answer is no rate",
         Concat({kServerAgrees, ComPort(kSetBaudRate + kServerOffset, {0x4B})}), false, true},
        {"a 0xFF is not escaped", Concat({kServerAgrees, {0x41, kIac, 0x41}}), false, true},
        {"a refused option is asked for on and on",
         Concat({kServerAgrees, Repeated(kWill, 24, kMaxRepeatedRefusals + 2)}), false, true},
        {"the option is refused", {kIac, kDont, kOptionComPort}, false, false},
        {"no answer at all", {}, false, false},
    };
    for (const Case& c : cases) {
        CRfc2217Session session;
        session.Start(19200);
        Serve(session, c.fromServer);
        EXPECT_EQ(session.Ready(), c.ready) << c.what;
        EXPECT_EQ(session.Failed(), c.failed) << c.what;
    }
    // A rate asked for before the agreement is the one the line is set to.
    CRfc2217Session session;
    session.Start(19200);
    EXPECT_TRUE(session.SetBaudRate(115200).empty());
    const Exchange agreed = Serve(session, kServerAgrees);
    const Bytes rate = ComPort(kSetBaudRate, kRate115200);
    EXPECT_TRUE(std::equal(rate.begin(), rate.end(), agreed.send.begin()));
}

// Two rates asked for in a row: the answer to the first is no refusal of the second, and the
// session is ready once the second is confirmed.
TEST(Rfc2217Session, AnswersAreMatchedWithTheRatesInTheOrderAskedFor) {
    CRfc2217Session session;
    session.Start(115200);
    Serve(session, kServerAgrees);
    Serve(session, ComPort(kSetBaudRate + kServerOffset, kRate115200));
    ASSERT_TRUE(session.Ready());
    session.SetBaudRate(19200);
    session.SetBaudRate(115200);
    Serve(session, ComPort(kSetBaudRate + kServerOffset, kRate19200));
    EXPECT_FALSE(session.Failed());
    EXPECT_FALSE(session.Ready());
    Serve(session, ComPort(kSetBaudRate + kServerOffset, kRate115200));
    EXPECT_TRUE(session.Ready());
    EXPECT_FALSE(session.Failed());
    // An answer that is not the rate its request asked for is a refusal.
    session.SetBaudRate(19200);
    Serve(session, ComPort(kSetBaudRate + kServerOffset, kRate115200));
    EXPECT_TRUE(session.RateRefused());
}

} // namespace
