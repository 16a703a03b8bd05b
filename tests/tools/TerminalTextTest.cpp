// What reaches a terminal: control characters and what the terminal's encoding cannot show come
// out escaped, in both encodings, and the program's own line ends stay only where it says so.
#include "tools/platform/TerminalText.h"

#include <gtest/gtest.h>

namespace {

struct EscapeCase {
    const char* name;
    std::string text;
    const char* ascii; // shown on a terminal that is not UTF-8
    const char* utf8;  // shown on a UTF-8 terminal
};

TEST(TerminalText, ControlsAndWhatTheEncodingCannotShowAreEscaped) {
    const EscapeCase cases[] = {
        {"plain text stays", "VexPhone 1.0 \\ \"x\"", "VexPhone 1.0 \\ \"x\"",
         "VexPhone 1.0 \\ \"x\""},
        {"terminal sequences", "Evil\x1b]0;pwned\a\x1b[2J", "Evil\\x1B]0;pwned\\x07\\x1B[2J",
         "Evil\\x1B]0;pwned\\x07\\x1B[2J"},
        {"line ends, tab, zero and DEL", std::string("a\r\nb\tc\0d\x7f", 9),
         "a\\x0D\\x0Ab\\x09c\\x00d\\x7F", "a\\x0D\\x0Ab\\x09c\\x00d\\x7F"},
        {"C1 as a character", "x\xc2\x81y\xc2\x9b", "x\\xC2\\x81y\\xC2\\x9B", "x\\u0081y\\u009B"},
        {"C1 as a byte", "x\x9b\x33\x31m", "x\\x9B31m", "x\\x9B31m"},
        {"characters a UTF-8 terminal shows", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb1",
         "caf\\xC3\\xA9 \\xE2\\x82\\xAC \\xF0\\x9F\\x93\\xB1",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb1"},
        {"the first C1-free character", "\xc2\xa0", "\\xC2\\xA0", "\xc2\xa0"},
        {"overlong and surrogate forms", "\xc0\xaf\xed\xa0\x80", "\\xC0\\xAF\\xED\\xA0\\x80",
         "\\xC0\\xAF\\xED\\xA0\\x80"},
        {"cut short at the end", "ab\xe2\x82", "ab\\xE2\\x82", "ab\\xE2\\x82"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", "\\xF4\\x90\\x80\\x80"},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TerminalText(c.text, TerminalCharset::Ascii, LineEnds::Shown), c.ascii);
        EXPECT_EQ(TerminalText(c.text, TerminalCharset::Utf8, LineEnds::Shown), c.utf8);
    }
}

TEST(TerminalText, OnlyTextOfSeveralLinesKeepsItsLineEnds) {
    const std::string text = "usage\n  --x\x1b[1m\r\n";
    EXPECT_EQ(TerminalText(text, TerminalCharset::Utf8, LineEnds::Kept),
              "usage\n  --x\\x1B[1m\\x0D\n");
    EXPECT_EQ(TerminalText(text, TerminalCharset::Utf8, LineEnds::Shown),
              "usage\\x0A  --x\\x1B[1m\\x0D\\x0A");
}

// Shown once, the text has nothing left to escape: what is shown twice is the same.
TEST(TerminalText, ShownTextIsShownAsItIs) {
    const std::string hostile = "\x1b[2J\n\xc2\x85\x9b\xff\\x41";
    for (const TerminalCharset charset : {TerminalCharset::Ascii, TerminalCharset::Utf8}) {
        const std::string once = TerminalText(hostile, charset, LineEnds::Shown);
        EXPECT_EQ(TerminalText(once, charset, LineEnds::Shown), once);
    }
}

} // namespace
