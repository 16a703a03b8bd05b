// The host program's decoder of wire traces, on traces written by hand for what a real line
// rarely shows on demand: frames cut into pieces, garbage, a frame cut off for good, records the
// writer dropped and lines that are no records.
#include "tools/vexhost/TraceDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string DecodeAll(const std::vector<std::string>& lines) {
    CTraceDecoder decoder;
    std::string out;
    for (const std::string& line : lines) {
        out += decoder.Feed(line);
    }
    return out + decoder.Finish();
}

TEST(TraceDecoder, UnitsOfEachKindDecodeAsTheirText) {
    struct Case {
        std::vector<std::string> trace;
        std::vector<std::string> parts; // each after the previous one
    };
    const Case cases[] = {
        // A frame that arrives in two reads is one frame, stamped when it began.
        {{"1000 rx 1e10007f0002", "1500 rx da00c46d"},
         {"0.000000  phone>PC  frame #1 ack type=0xDA seq=0x00 dst=0x10 src=0x00 answers=none "
          "even=ok odd=ok"}},
        // An odd length field has its padding byte; a wrong odd checksum is named.
        {{"0 tx 1e001044000768656c6c6f014200274a"},
         {"frame #1 data type=0x44 dst=0x00 src=0x10 length=7 count=1 seq=0x42 (number 2, first) "
          "pad=yes even=ok odd=bad data=68656c6c6f"}},
        // The acknowledgement of the other side answers the frame, a refusal too.
        {{"0 tx 1e001044000768656c6c6f014200274b", "9 rx 1e10007f000244825a6f"},
         {"frame #1 data", "phone>PC  frame #2 nak type=0x44 seq=0x82", "answers=#1"}},
        {{"0 tx 5555555555555555", "5 tx 617426660d0a00", "7 rx 0d0a4f4b0d0a"},
         {"wake-up burst, 8 bytes of 0x55", "text \"at&f\\r\\n\\0\"", "text \"\\r\\n\"",
          "text \"OK\\r\\n\""}},
        {{"0 rx 81ff8a1e10007f"},
         {"garbage 3 bytes: 81 FF 8A", "cut-off frame, 4 bytes: 1E 10 00 7F"}},
        {{"0 rx 1e1000440000aa"},
         {"garbage 1 byte: 1E (a start byte with a length field of 0)", "garbage 1 byte: AA"}},
        // A line event ends what waits: a frame cut off by a purge stays cut off.
        {{"0 rx 1e1000", "3 purge rx+tx", "4 rx 7f0002da00c46d"},
         {"cut-off frame, 3 bytes", "purge rx+tx", "garbage 1 byte: 7F"}},
        {{"0 open COM3 /dev/pts/1 115200 8N1", "2000000 cts off", "2500000 dropped 4 512",
          "3000000 close"},
         {"0.000000  line      open COM3 /dev/pts/1 115200 8N1", "2.000000  line      CTS off",
          "trace dropped 4 records (512 bytes) before this point", "3.000000  line      close"}},
        // A text run is stamped when it began, and one without a line end is shown in pieces.
        {{"1000000 rx 4f", "2000000 rx 4b0d0a", "3000000 rx " + std::string(2 * 300, '4') + "0a"},
         {"0.000000  phone>PC  text \"OK\\r\\n\"",
          "2.000000  phone>PC  text \"" + std::string(256, 'D') + "\"",
          "2.000000  phone>PC  text \"" + std::string(300 - 256, 'D') + "\\n\""}},
        {{"not a record", "5 tx 1e0", "6 frob 1"},
         {"trace line 1 is not a record: not a record", "trace line 2 has bad hex",
          "unknown record frob 1"}},
    };
    for (const Case& c : cases) {
        const std::string out = DecodeAll(c.trace);
        size_t at = 0;
        for (const std::string& part : c.parts) {
            const size_t found = out.find(part, at);
            ASSERT_NE(found, std::string::npos) << "missing: " << part << "\n" << out;
            at = found + part.size();
        }
    }
}

// Frames and text lines that wait for their ends decode alike however the bytes are cut into
// records, and however long one record is.
TEST(TraceDecoder, FramesAndLinesDecodeAlikeInOneLongRecordOrInMany) {
    const std::string unit = "1e10007f0002da00c46d"
                             "4f4b0d0a";
    std::string hex;
    std::vector<std::string> pieces;
    for (int i = 0; i < 2000; ++i) {
        hex += unit;
        pieces.push_back("0 rx " + unit.substr(0, 10));
        pieces.push_back("0 rx " + unit.substr(10, 14));
        pieces.push_back("0 rx " + unit.substr(24));
    }
    const std::string whole = DecodeAll({"0 rx " + hex});
    EXPECT_TRUE(whole == DecodeAll(pieces));
    EXPECT_NE(whole.find("frame #2000 ack"), std::string::npos);
}

} // namespace
