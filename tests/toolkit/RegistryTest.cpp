// The registry as the module reads it: registry.reg in the store, REGEDIT4 text.
#include "StoreFixture.h"

#include <optional>
#include <random>

namespace {

using namespace std::string_literals;

// Checks what VexRegistry reads from registry.reg and what it logs when the text is malformed.
// Most of the syntax is covered by a table that pairs a file text with the reads expected from it
// and the number of the line at fault. One parameterised test writes the text of a row, tries its
// expectations through CheckExpectation and then looks at the log. The tests after it cover what
// depends on a sequence of calls or on the file itself: reopening, edits between opens, null
// arguments, the size limit, and a missing file or a directory in its place.
constexpr const char16_t* kConfigurations = u"SOFTWARE\\Vex\\ServiceLayer\\Configurations";
// The same key as kConfigurations, as the file spells it: in brackets and with the root in front.
// Open gets the root as a separate argument, so the two constants must be changed together.
constexpr const char* kConfigurationsKey =
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vex\\ServiceLayer\\Configurations]";

// What reading one value is expected to give: the key missing, the value missing (or not a
// dword), or the value.
struct Expectation {
    const char16_t* path;
    const char16_t* name;
    std::optional<uint32_t> value; // nullopt: GetValue fails
    // When false, Open itself must fail and the value is not looked at.
    bool keyExists = true;
};

struct RegistryCase {
    // Becomes the test's name through CaseName, so two titles must still differ once their
    // punctuation is replaced.
    const char* title;
    // A std::string and not a C string, because some rows hold NUL bytes.
    std::string text;
    std::vector<Expectation> expectations;
    int problemLine; // 0: well-formed, no log entry; else the one entry names this line
};

// The last line gets an end too, so rows that need a cut-off last line put their text together by
// hand. The lines are C strings and would stop at an embedded NUL; the row with a NUL byte uses a
// std::string literal for that reason.
std::string Lines(std::initializer_list<const char*> lines, const char* end = "\n") {
    std::string text;
    for (const char* line : lines) {
        text += line;
        text += end;
    }
    return text;
}

std::string RandomBytes(size_t count, unsigned seed) {
    // The standard fixes the sequence mt19937 gives for a seed, and no distribution is put on top,
    // so the junk is the same on every run and platform.
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

const Expectation kPortIs4{kConfigurations, u"Port", 4u};
// The key opens but the value cannot be read, unlike kNoKey, where the open already fails.
const Expectation kNoPort{kConfigurations, u"Port", std::nullopt};
const Expectation kNoKey{kConfigurations, u"Port", std::nullopt, false};

std::vector<RegistryCase> Cases() {
    // A dword needs exactly eight hex digits: "4" and "000000004" are both refused, while 0000000a
    // reads as 10. A hex value ending in a backslash goes on in the next line; if the file ends
    // first, the entry names the line the value began on. The UTF-16 text needs its explicit
    // length because a C string would end at the first NUL: 2 bytes of mark, 8 characters and 2
    // line-end characters of 2 bytes make 22. Its literal is split before the 4 because "\04"
    // would be one octal escape.
    return {
        {"LF line ends",
         Lines({"REGEDIT4", "", kConfigurationsKey, "\"Port\"=dword:00000004"}),
         {kPortIs4},
         0},
        {"CRLF line ends",
         Lines({"REGEDIT4", "", kConfigurationsKey, "\"Port\"=dword:00000004"}, "\r\n"),
         {kPortIs4},
         0},
        {"last line without a line end",
         "REGEDIT4\n" + std::string(kConfigurationsKey) + "\n\"Port\"=dword:00000004",
         {kPortIs4},
         0},
        {"names and hex digits in any case",
         Lines({"REGEDIT4", "[hkey_local_machine\\software\\VEX\\serviceLAYER\\configurations]",
                "\"PORT\"=DWORD:0000000a", "\"Upper\"=dword:0000ABCD", "\"lower\"=dword:0000abcd"}),
         {{kConfigurations, u"port", 10u},
          {kConfigurations, u"UPPER", 0xABCDu},
          {kConfigurations, u"Lower", 0xABCDu}},
         0},
        {"comments, blank lines and blanks around lines and '='",
         Lines({"REGEDIT4", "; a comment", kConfigurationsKey, "  ;\"Port\"=dword:00000009", "",
                "\t\"Port\" = dword:00000004  "}),
         {kPortIs4},
         0},
        {"UTF-8 mark before the header",
         "\xEF\xBB\xBF" + Lines({"REGEDIT4", kConfigurationsKey, "\"Port\"=dword:00000004"}),
         {kPortIs4},
         0},
        {"string and hex values are read past, not as dwords",
         Lines({"REGEDIT4", kConfigurationsKey, "\"Name\"=\"a \\\"quoted\\\" C:\\\\path\"",
                "\"Bytes\"=hex:01,02,\\", "  03,04", "\"Typed\"=hex(7):41,00,00,00",
                "@=\"default\"", "\"Port\"=dword:00000004"}),
         {kPortIs4,
          {kConfigurations, u"Name", std::nullopt},
          {kConfigurations, u"Bytes", std::nullopt},
          {kConfigurations, u"Typed", std::nullopt}},
         0},
        {"a key given twice is one key, the later value wins",
         Lines({"REGEDIT4", kConfigurationsKey, "\"Port\"=dword:00000001",
                "\"Speed\"=dword:00000002", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]",
                "\"Port\"=dword:00000007", kConfigurationsKey, "\"Port\"=dword:00000004"}),
         {kPortIs4, {kConfigurations, u"Speed", 2u}, {u"SOFTWARE\\Other", u"Port", 7u}},
         0},
        {"a value given twice in one key, the later wins",
         Lines({"REGEDIT4", kConfigurationsKey, "\"Port\"=dword:00000003",
                "\"port\"=dword:00000004"}),
         {kPortIs4},
         0},
        {"the default value has the empty name",
         Lines({"REGEDIT4", kConfigurationsKey, "@=dword:00000005"}),
         {{kConfigurations, u"", 5u}},
         0},
        {"empty file", "", {kNoKey}, 0},
        {"missing REGEDIT4 header",
         Lines({kConfigurationsKey, "\"Port\"=dword:00000004"}),
         {kNoKey},
         1},
        {"other version header",
         Lines({"Windows Registry Editor Version 5.00", kConfigurationsKey,
                "\"Port\"=dword:00000004"}),
         {kNoKey},
         1},
        {"truncated last line",
         "REGEDIT4\n" + std::string(kConfigurationsKey) +
             "\n\"Speed\"=dword:00000002\n\"Port\"=dword:0000",
         {kNoPort, {kConfigurations, u"Speed", 2u}},
         4},
        {"truncated value name",
         Lines({"REGEDIT4", kConfigurationsKey, "\"Port\"=dword:00000004", "\"Spe"}),
         {kPortIs4},
         4},
        {"garbage bytes stop the reading at their line",
         Lines({"REGEDIT4", kConfigurationsKey, "\"Speed\"=dword:00000002",
                "\x01\x02\xff\xfe garbage", "\"Port\"=dword:00000004"}),
         {kNoPort, {kConfigurations, u"Speed", 2u}},
         4},
        {"a NUL byte inside a line",
         "REGEDIT4\n" + std::string(kConfigurationsKey) + "\n\"Po\0rt\"=dword:00000004\n"s +
             "\"Speed\"=dword:00000002\n",
         {kNoPort, {kConfigurations, u"Speed", std::nullopt}},
         3},
        {"key without its closing bracket does not take over the values after it",
         Lines({"REGEDIT4", kConfigurationsKey, "\"Speed\"=dword:00000002",
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other", "\"Port\"=dword:00000004"}),
         {kNoPort,
          {kConfigurations, u"Speed", 2u},
          {u"SOFTWARE\\Other", u"Port", std::nullopt, false}},
         4},
        {"value without a type",
         Lines({"REGEDIT4", kConfigurationsKey, "\"Port\"=00000004"}),
         {kNoPort},
         3},
        {"dword without digits",
         Lines({"REGEDIT4", kConfigurationsKey, "\"Port\"=dword:"}),
         {kNoPort},
         3},
        {"dword with too few digits",
         Lines({"REGEDIT4", kConfigurationsKey, "\"Port\"=dword:4"}),
         {kNoPort},
         3},
        {"overlong dword",
         Lines({"REGEDIT4", kConfigurationsKey, "\"Port\"=dword:000000004"}),
         {kNoPort},
         3},
        {"dword with a non-hex digit",
         Lines({"REGEDIT4", kConfigurationsKey, "\"Port\"=dword:0000000g"}),
         {kNoPort},
         3},
        {"text after a value",
         Lines({"REGEDIT4", kConfigurationsKey, "\"Port\"=dword:00000004 ; inline comment"}),
         {kNoPort},
         3},
        {"value before the first key", Lines({"REGEDIT4", "\"Port\"=dword:00000004"}), {kNoKey}, 2},
        {"hex value continued past the end of the file",
         Lines({"REGEDIT4", kConfigurationsKey, "\"Port\"=dword:00000004", "\"Bytes\"=hex:01,\\"}),
         {kPortIs4},
         4},
        {"binary junk", RandomBytes(4096, 7), {kNoKey}, 1},
        {"binary junk after good content",
         Lines({"REGEDIT4", kConfigurationsKey, "\"Port\"=dword:00000004"}) + "\x01" +
             RandomBytes(4096, 11),
         {kPortIs4},
         4},
        {"UTF-16 text",
         std::string("\xFF\xFER\0E\0G\0E\0D\0I\0T\0"
                     "4\0\r\0\n\0",
                     22),
         {kNoKey},
         1},
    };
}

// StoreTest brings the fresh store and the log capture, WithParamInterface the table row. Each row
// runs as a test with a fixture object of its own, so one row's log entries cannot be counted in
// another.
class RegistryParsing : public StoreTest, public ::testing::WithParamInterface<RegistryCase> {};

// Uses a new VexRegistry each time, so a row with several expectations opens the same file several
// times; the check for a single log entry builds on that. A failed ASSERT leaves only this helper,
// and the caller goes on with the next expectation.
void CheckExpectation(const Expectation& expected) {
    // Narrows the name one UTF-16 unit at a time, which keeps it readable as long as the table's
    // names are plain ASCII.
    SCOPED_TRACE(std::string(expected.name,
                             expected.name + std::char_traits<char16_t>::length(expected.name)));
    VexRegistry registry;
    const int32_t opened = registry.Open(HKEY_LOCAL_MACHINE, expected.path, KEY_READ_VALUE);
    if (!expected.keyExists) {
        EXPECT_LT(opened, 0);
        return;
    }
    ASSERT_GE(opened, 0);
    // A marker that no row expects, so a read that fails but still writes to its output is
    // noticed.
    uint32_t value = 0xDEADBEEF;
    const int32_t read = registry.GetValue(expected.name, &value);
    if (expected.value) {
        EXPECT_GE(read, 0);
        EXPECT_EQ(value, *expected.value);
    } else {
        EXPECT_LT(read, 0);
        EXPECT_EQ(value, 0xDEADBEEFu) << "a failed read leaves the value alone";
    }
}

TEST_P(RegistryParsing, ReadsWhatIsWellFormedAndLogsTheFirstProblemOnce) {
    const RegistryCase& c = GetParam();
    WriteStoreFile("registry.reg", c.text);
    for (const Expectation& expected : c.expectations) {
        CheckExpectation(expected);
    }
    const std::vector<std::string> entries = m_log.Lines();
    if (c.problemLine == 0) {
        // The streamed part runs only when the check fails, so front() is not called on an empty
        // vector.
        EXPECT_TRUE(entries.empty()) << entries.front();
        return;
    }
    ASSERT_EQ(entries.size(), 1u) << "one entry, however often the file is opened";
    EXPECT_NE(entries[0].find("registry.reg"), std::string::npos) << entries[0];
    EXPECT_NE(entries[0].find("line " + std::to_string(c.problemLine) + ":"), std::string::npos)
        << entries[0];
}

// GoogleTest wants names of letters, digits and underscores, so other characters become '_':
// "UTF-16 text" turns into "UTF_16_text".
std::string CaseName(const ::testing::TestParamInfo<RegistryCase>& info) {
    std::string name;
    for (const char* c = info.param.title; *c != '\0'; ++c) {
        // The cast matters because isalnum is undefined for the negative values a plain char can
        // hold.
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Toolkit, RegistryParsing, ::testing::ValuesIn(Cases()), CaseName);

using Registry = StoreTest;

TEST_F(Registry, BaseEndsInABackslashAndNamesTheConfigurationsKeyWithIt) {
    const CComBSTR base = VexGetRegistryBase();
    EXPECT_EQ(std::u16string(base.m_str, base.Length()), u"SOFTWARE\\Vex\\ServiceLayer\\");

    WriteStoreFile("registry.reg",
                   Lines({"REGEDIT4", kConfigurationsKey, "\"Port\"=dword:00000004"}));
    CComBSTR path = VexGetRegistryBase();
    // Depends on the backslash at the end of the base; without it the path would end in
    // "ServiceLayerConfigurations" and name no key in the file.
    path.Append(u"Configurations");
    VexRegistry registry;
    // The module opens it with the 64-bit-view bit when it runs under WOW64.
    ASSERT_GE(registry.Open(HKEY_LOCAL_MACHINE, path, KEY_READ_VALUE | KEY_VIEW_64), 0);
    uint32_t port = 0;
    ASSERT_GE(registry.GetValue(u"Port", &port), 0);
    EXPECT_EQ(port, 4u);
}

TEST_F(Registry, MissingFileMeansNoKeysAndNoLogEntry) {
    VexRegistry registry;
    // A missing file and a malformed one both make this open fail; only the log tells them apart.
    EXPECT_LT(registry.Open(HKEY_LOCAL_MACHINE, kConfigurations, KEY_READ_VALUE), 0);
    EXPECT_EQ(m_log.Count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(Store())) << "reading creates no store";
}

TEST_F(Registry, OpenAgainSwitchesKeysAndAFailedOpenClosesTheOldKey) {
    WriteStoreFile("registry.reg",
                   Lines({"REGEDIT4", kConfigurationsKey, "\"Port\"=dword:00000004",
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morvane\\ServiceLayer\\Configurations]",
                          "\"Port\"=dword:00000002"}));
    VexRegistry registry;
    uint32_t port = 0;
    EXPECT_LT(registry.GetValue(u"Port", &port), 0) << "nothing opened yet";
    ASSERT_GE(registry.Open(HKEY_LOCAL_MACHINE, kConfigurations, KEY_READ_VALUE), 0);
    ASSERT_GE(registry.GetValue(u"Port", &port), 0);
    EXPECT_EQ(port, 4u);
    ASSERT_GE(registry.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvane\\ServiceLayer\\Configurations",
                            KEY_READ_VALUE),
              0);
    ASSERT_GE(registry.GetValue(u"Port", &port), 0);
    EXPECT_EQ(port, 2u);
    // If the old key stayed open, a caller that overlooked this failure would go on reading 2 from
    // it.
    EXPECT_LT(registry.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Missing", KEY_READ_VALUE), 0);
    EXPECT_LT(registry.GetValue(u"Port", &port), 0);
}

TEST_F(Registry, KeyPathsIgnoreSurroundingBackslashesAndRootsAreKeptApart) {
    WriteStoreFile("registry.reg",
                   Lines({"REGEDIT4", kConfigurationsKey, "\"Port\"=dword:00000004",
                          "[HKEY_CURRENT_USER\\SOFTWARE\\Vex]", "\"Port\"=dword:00000008"}));
    VexRegistry registry;
    uint32_t port = 0;
    // The backslashes at both ends are dropped, so this finds the key that the file writes without
    // them.
    ASSERT_GE(registry.Open(HKEY_LOCAL_MACHINE, u"\\SOFTWARE\\Vex\\ServiceLayer\\Configurations\\",
                            KEY_READ_VALUE),
              0);
    ASSERT_GE(registry.GetValue(u"Port", &port), 0);
    EXPECT_EQ(port, 4u);
    // Two things could wrongly make this succeed: the path is the beginning of a longer key under
    // this root, and it is a key under the other root. A path opens only if the file lists it
    // under the root asked for.
    EXPECT_LT(registry.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Vex", KEY_READ_VALUE), 0);
    constexpr HKEY kCurrentUser = 0x80000001u;
    ASSERT_GE(registry.Open(kCurrentUser, u"SOFTWARE\\Vex", KEY_READ_VALUE), 0);
    ASSERT_GE(registry.GetValue(u"Port", &port), 0);
    EXPECT_EQ(port, 8u);
    EXPECT_LT(registry.Open(0x12345u, u"SOFTWARE\\Vex", KEY_READ_VALUE), 0) << "unknown root";
}

TEST_F(Registry, NullArgumentsAreRefused) {
    WriteStoreFile("registry.reg",
                   Lines({"REGEDIT4", kConfigurationsKey, "\"Port\"=dword:00000004"}));
    VexRegistry registry;
    EXPECT_LT(registry.Open(HKEY_LOCAL_MACHINE, nullptr, KEY_READ_VALUE), 0);
    // The key has to be open for the next checks, otherwise GetValue would fail for want of a key
    // and the null arguments would prove nothing.
    ASSERT_GE(registry.Open(HKEY_LOCAL_MACHINE, kConfigurations, KEY_READ_VALUE), 0);
    uint32_t port = 0;
    EXPECT_LT(registry.GetValue(nullptr, &port), 0);
    EXPECT_LT(registry.GetValue(u"Port", nullptr), 0);
}

TEST_F(Registry, AnOpenKeyKeepsTheValuesItWasOpenedWith) {
    WriteStoreFile("registry.reg",
                   Lines({"REGEDIT4", kConfigurationsKey, "\"Port\"=dword:00000004"}));
    VexRegistry registry;
    ASSERT_GE(registry.Open(HKEY_LOCAL_MACHINE, kConfigurations, KEY_READ_VALUE), 0);
    // Only one digit differs, so the file keeps its length; a check for changes by size alone
    // would miss this edit at the next open.
    WriteStoreFile("registry.reg",
                   Lines({"REGEDIT4", kConfigurationsKey, "\"Port\"=dword:00000005"}));
    uint32_t port = 0;
    ASSERT_GE(registry.GetValue(u"Port", &port), 0);
    EXPECT_EQ(port, 4u);
    ASSERT_GE(registry.Open(HKEY_LOCAL_MACHINE, kConfigurations, KEY_READ_VALUE), 0);
    ASSERT_GE(registry.GetValue(u"Port", &port), 0);
    EXPECT_EQ(port, 5u) << "an edited file takes effect at the next open";
}

TEST_F(Registry, AChangedFileThatIsStillBrokenIsReportedAgain) {
    WriteStoreFile("registry.reg", Lines({"REGEDIT4", "broken"}));
    VexRegistry registry;
    // Three opens of an unchanged broken file add up to one entry.
    for (int i = 0; i < 3; ++i) {
        EXPECT_LT(registry.Open(HKEY_LOCAL_MACHINE, kConfigurations, KEY_READ_VALUE), 0);
    }
    EXPECT_EQ(m_log.Count(), 1u);
    WriteStoreFile("registry.reg", Lines({"REGEDIT4", "", "still broken"}));
    EXPECT_LT(registry.Open(HKEY_LOCAL_MACHINE, kConfigurations, KEY_READ_VALUE), 0);
    const std::vector<std::string> entries = m_log.Lines();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_NE(entries[1].find("line 3:"), std::string::npos) << entries[1];
}

TEST_F(Registry, AHugeFileIsReadOnlyUpToTheLimit) {
    std::string text = Lines({"REGEDIT4", kConfigurationsKey, "\"Port\"=dword:00000004"});
    // Each filler line is a comment of 103 bytes, so a limit that falls among them cuts no value
    // in half and causes no syntax error. The only entry is then the one about the size.
    const std::string filler = "; " + std::string(100, 'x') + "\n";
    // Ends at 2,097,152 bytes or just above, which puts Late behind at least that much text.
    while (text.size() < 2 * 1024 * 1024) {
        text += filler;
    }
    text += "\"Late\"=dword:00000001\n";
    WriteStoreFile("registry.reg", text);

    VexRegistry registry;
    // The file is not refused as a whole: the key and the value ahead of the limit remain usable.
    ASSERT_GE(registry.Open(HKEY_LOCAL_MACHINE, kConfigurations, KEY_READ_VALUE), 0);
    uint32_t value = 0;
    ASSERT_GE(registry.GetValue(u"Port", &value), 0);
    EXPECT_EQ(value, 4u);
    EXPECT_LT(registry.GetValue(u"Late", &value), 0) << "beyond the limit";
    const std::vector<std::string> entries = m_log.Lines();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].find("larger than"), std::string::npos) << entries[0];
}

TEST_F(Registry, ADirectoryInPlaceOfTheFileIsLoggedNotFatal) {
    // Makes the store directory as well, as SetUp leaves it unmade.
    std::filesystem::create_directories(Store() / "registry.reg");
    VexRegistry registry;
    EXPECT_LT(registry.Open(HKEY_LOCAL_MACHINE, kConfigurations, KEY_READ_VALUE), 0);
    // A second open of the same directory must not add a second entry.
    EXPECT_LT(registry.Open(HKEY_LOCAL_MACHINE, kConfigurations, KEY_READ_VALUE), 0);
    EXPECT_EQ(m_log.Count(), 1u);
}

} // namespace
