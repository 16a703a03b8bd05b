// CComBSTR: ownership, narrow text as Windows-1252, UTF-8 both ways.
#include "platform/CComBSTR.h"

#include "vexrsmm/OleRuntime.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// Checks the string wrapper by looking at its public m_str, its lengths and the texts it converts
// to. Text builds its result from the pointer and Length(), so embedded zeros are compared too; a
// null string is checked on m_str itself, because Text could not tell it from an empty one.
// Ownership runs through the tests: a BSTR given to Attach belongs to the wrapper, while one that
// comes out of Copy or Detach is freed by the test.
std::u16string Text(const CComBSTR& text) {
    return std::u16string(text.m_str, text.Length());
}

TEST(CComBSTR, NarrowTextIsWindows1252) {
    struct Mapping {
        uint8_t byte;
        char16_t wide;
    };
    // Windows-1252 departs from Latin-1 only in 0x80 to 0x9F, so most cases lie there: 0x80
    // becomes U+20AC, while the unassigned 0x81 and 0x8D keep their own value. The cases around
    // that range map to themselves.
    const Mapping cases[] = {{0x41, u'A'},   {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081},
                             {0x8A, 0x0160}, {0x8D, 0x008D}, {0x91, 0x2018}, {0x99, 0x2122},
                             {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF}};
    for (const Mapping& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        // Where char is signed, bytes from 0x80 up arrive as negative numbers, so the conversion
        // has to treat them as unsigned.
        const char narrow[] = {static_cast<char>(c.byte), '\0'};
        const CComBSTR text(narrow);
        ASSERT_EQ(text.Length(), 1u);
        EXPECT_EQ(text.m_str[0], c.wide);
    }
    EXPECT_EQ(Text(CComBSTR("caf\xE9 \x80")), u"caf\u00E9 \u20AC");
    EXPECT_EQ(Text(CComBSTR("a\0b", 3)), std::u16string(u"a\0b", 3)) << "the length is the length";
}

TEST(CComBSTR, NullAndEmptyAreDifferent) {
    // The cast picks the narrow constructor; a bare nullptr would suit the wide one equally well.
    const CComBSTR none(static_cast<const char*>(nullptr));
    EXPECT_EQ(none.m_str, nullptr);
    EXPECT_TRUE(none.IsEmpty());
    const CComBSTR wideNone(static_cast<const OLECHAR*>(nullptr));
    EXPECT_EQ(wideNone.m_str, nullptr);
    const CComBSTR empty("");
    // IsEmpty() is true for null and for zero length alike, so only the pointer tells the two
    // apart.
    ASSERT_NE(empty.m_str, nullptr);
    EXPECT_TRUE(empty.IsEmpty());
    BSTR copy = empty.Copy();
    EXPECT_NE(copy, nullptr) << "a copy of the empty text is an empty text";
    SysFreeString(copy);
}

TEST(CComBSTR, CopiesAreFreshAndKeepTheByteLength) {
    CComBSTR odd;
    // Three bytes are one and a half UTF-16 units. A copy made by character count would keep only
    // 2 bytes, so the byte length of 3 proves that copying goes by bytes.
    odd.Attach(SysAllocStringByteLen("abc", 3));
    const CComBSTR copy(odd);
    EXPECT_NE(copy.m_str, odd.m_str);
    EXPECT_EQ(copy.ByteLength(), 3u);
    CComBSTR assigned(u"old");
    assigned = odd;
    EXPECT_EQ(assigned.ByteLength(), 3u);
    // An assignment that freed its old string before copying would read freed memory here.
    assigned = assigned; // NOLINT(clang-diagnostic-self-assign-overloaded): keeps the text
    EXPECT_EQ(assigned.ByteLength(), 3u);
    const CComBSTR none;
    const CComBSTR copyOfNone(none);
    EXPECT_EQ(copyOfNone.m_str, nullptr);
    EXPECT_EQ(none.Copy(), nullptr);
    BSTR fresh = odd.Copy();
    EXPECT_NE(fresh, odd.m_str);
    EXPECT_EQ(SysStringByteLen(fresh), 3u);
    SysFreeString(fresh);
}

TEST(CComBSTR, MovesHandOverTheString) {
    CComBSTR source(u"text");
    // The address is kept because a move must pass on the same allocation; equal text alone would
    // not rule out a copy.
    const BSTR held = source.m_str;
    CComBSTR moved(std::move(source));
    EXPECT_EQ(moved.m_str, held);
    EXPECT_EQ(source.m_str, nullptr); // NOLINT(bugprone-use-after-move): the moved-from state
    CComBSTR target(u"other");
    // Unlike the move construction above, the target already holds a string that has to give way.
    target = std::move(moved);
    EXPECT_EQ(target.m_str, held);
    EXPECT_EQ(moved.m_str, nullptr); // NOLINT(bugprone-use-after-move): the moved-from state
}

TEST(CComBSTR, AttachDetachAndEmpty) {
    CComBSTR text(u"first");
    BSTR second = SysAllocString(u"second");
    text.Attach(second);
    EXPECT_EQ(text.m_str, second);
    text.Attach(second); // attaching what is held frees nothing
    EXPECT_EQ(Text(text), u"second");
    // Detach leaves null behind, so the wrapper's destructor does not free the string a second
    // time.
    BSTR detached = text.Detach();
    EXPECT_EQ(detached, second);
    EXPECT_EQ(text.m_str, nullptr);
    SysFreeString(detached);
    CComBSTR emptied(u"gone");
    emptied.Empty();
    EXPECT_EQ(emptied.m_str, nullptr);
}

TEST(CComBSTR, AppendJoinsTexts) {
    CComBSTR path;
    // The first append starts from a null string, and the null append after it must change
    // nothing.
    path.Append(u"SOFTWARE\\");
    path.Append(nullptr);
    path.Append(u"Configurations");
    EXPECT_EQ(Text(path), u"SOFTWARE\\Configurations");
    CComBSTR twice(u"ab");
    // The source is the wrapper's own buffer, so the old string must stay readable until the
    // joined one is complete.
    twice.Append(twice.m_str);
    EXPECT_EQ(Text(twice), u"abab");
}

TEST(CComBSTR, ToUtf8EncodesEveryPlaneAndReplacesLoneSurrogates) {
    struct Case {
        std::u16string wide;
        std::string utf8;
    };
    // The cases give one to four bytes per character; U+1F600 is the surrogate pair D83D DE00 and
    // becomes four bytes. A lone half becomes U+FFFD (EF BF BD), and the x after it survives.
    const Case cases[] = {
        {u"plain", "plain"},
        {u"\u00E9", "\xC3\xA9"},
        {u"\u20AC", "\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::u16string(1, char16_t(0xD83D)) + u"x", "\xEF\xBF\xBDx"},
        {std::u16string(1, char16_t(0xDE00)), "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        CComBSTR text;
        text.Attach(SysAllocStringLen(c.wide.data(), static_cast<uint32_t>(c.wide.size())));
        EXPECT_EQ(text.ToUtf8(), c.utf8);
    }
    EXPECT_EQ(CComBSTR().ToUtf8(), "");
}

TEST(CComBSTR, Utf8ToWideDecodesAndReplacesMalformedBytes) {
    struct Case {
        std::string utf8;
        std::u16string wide;
    };
    // Each malformed byte gives its own U+FFFD: ED A0 80 gives three, and F5 80 80 80 gives four
    // before the z is decoded normally.
    const Case cases[] = {
        {"plain", u"plain"},
        {"caf\xC3\xA9", u"caf\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\x80", u"\uFFFD"},                                 // a continuation byte alone
        {"\xC0\x80", u"\uFFFD\uFFFD"},                       // overlong
        {"\xE2\x82", u"\uFFFD\uFFFD"},                       // cut short
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},             // a surrogate
        {"\xF5\x80\x80\x80z", u"\uFFFD\uFFFD\uFFFD\uFFFDz"}, // beyond U+10FFFF
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToWide(c.utf8.data(), c.utf8.size()), c.wide);
    }
}

} // namespace
