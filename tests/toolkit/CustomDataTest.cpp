// Custom data items: named 32-bit values under a GUID, kept in the store.
#include "StoreFixture.h"

#include "vexrsmm/OleRuntime.h"

namespace {

// Stores values with VexAddCustomDataItem, reads them back with VexGetCustomDataItem, and checks
// the results, the text of customdata.txt and the number of log entries. Add and Get build the
// record, make the call and free the strings, so most tests handle plain names and numbers. Tests
// of damaged or oversized files write customdata.txt first and then read it through the same
// calls. Log counts depend on the order of calls, since a bad file is reported at its first read
// and not again at the next.
constexpr GUID kUserPortItem = {
    0x9CE212C0, 0x9E35, 0x4400, {0xB7, 0x1D, 0x1A, 0xD5, 0x29, 0x7D, 0x86, 0x5E}};
// The corrupt-file test spells this GUID in lower case, so finding its record there also shows
// that the case of the hex digits does not matter.
constexpr GUID kOtherItem = {
    0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

using CustomData = StoreTest;

// The record as the module fills it: size, a name when storing, the value; all else zero.
VEX_CUSTOM_DATA Record(const char16_t* name, uint32_t value) {
    // The braces zero every field, so the string pointers a test does not set are null and can go
    // to FreeStrings.
    VEX_CUSTOM_DATA data{};
    data.Size = sizeof(VEX_CUSTOM_DATA);
    // The record owns this string; whoever calls Record with a name must pass the record to
    // FreeStrings.
    data.Name = name != nullptr ? SysAllocString(name) : nullptr;
    data.Value = value;
    return data;
}

// SysFreeString accepts null, so unset strings need no check. Nulling the pointers afterwards
// makes a second call harmless.
void FreeStrings(VEX_CUSTOM_DATA& data) {
    SysFreeString(data.Name);
    SysFreeString(data.Text1);
    SysFreeString(data.Text2);
    data.Name = data.Text1 = data.Text2 = nullptr;
}

// Allocates by length, not up to a terminator, so a name with a NUL inside arrives whole and u""
// becomes an empty BSTR instead of a null one. The record's strings are freed here whether the
// call succeeded or failed.
int32_t Add(const GUID& item, const std::u16string& name, uint32_t value) {
    VEX_CUSTOM_DATA data{};
    data.Size = sizeof(VEX_CUSTOM_DATA);
    data.Name = SysAllocStringLen(name.data(), static_cast<uint32_t>(name.size()));
    data.Value = value;
    const int32_t result = VexAddCustomDataItem(item, &data);
    FreeStrings(data);
    return result;
}

// The value read back, or the failure result in place of it.
struct ReadBack {
    int32_t result;
    // Get starts this at 0, so a 0 means something only together with a successful result.
    uint32_t value;
};

// Reads into a record that has just its size set. The name goes in as a separate argument, and the
// record's three strings are expected to stay null even when the call fails. Attach hands the BSTR
// to bstrName without a copy, so it is freed on return.
ReadBack Get(const GUID& item, const std::u16string& name) {
    VEX_CUSTOM_DATA data = Record(nullptr, 0);
    CComBSTR bstrName;
    bstrName.Attach(SysAllocStringLen(name.data(), static_cast<uint32_t>(name.size())));
    const int32_t result = VexGetCustomDataItem(item, bstrName, &data);
    EXPECT_EQ(data.Name, nullptr);
    EXPECT_EQ(data.Text1, nullptr);
    EXPECT_EQ(data.Text2, nullptr);
    FreeStrings(data);
    return {result, data.Value};
}

TEST_F(CustomData, StoredValueReadsBackAndTheRecordsStringsStayNull) {
    ASSERT_GE(Add(kUserPortItem, u"UserPort", 7), 0);
    const ReadBack read = Get(kUserPortItem, u"UserPort");
    EXPECT_EQ(read.result, S_OK);
    EXPECT_EQ(read.value, 7u);
    EXPECT_EQ(m_log.Count(), 0u);
}

// Goes through 7, 0 and the largest 32-bit value: 0 has to count as an ordinary value, and the
// last store wins. Two lines in the file show that the record was replaced, not appended.
TEST_F(CustomData, StoringAgainReplacesTheValue) {
    ASSERT_GE(Add(kUserPortItem, u"UserPort", 7), 0);
    ASSERT_GE(Add(kUserPortItem, u"UserPort", 0), 0);
    ASSERT_GE(Add(kUserPortItem, u"UserPort", 0xFFFFFFFFu), 0);
    EXPECT_EQ(Get(kUserPortItem, u"UserPort").value, 0xFFFFFFFFu);
    EXPECT_EQ(SplitLines(ReadStoreFile("customdata.txt")).size(), 2u) << "comment and one record";
}

// Two names and two GUIDs allow four pairs, of which three are stored. The fourth pair, and a name
// differing only in case, must not fall back to a near match.
TEST_F(CustomData, ItemsAreKeptApartByGuidAndByExactName) {
    ASSERT_GE(Add(kUserPortItem, u"UserPort", 1), 0);
    ASSERT_GE(Add(kOtherItem, u"UserPort", 2), 0);
    ASSERT_GE(Add(kUserPortItem, u"Speed", 3), 0);
    EXPECT_EQ(Get(kUserPortItem, u"UserPort").value, 1u);
    EXPECT_EQ(Get(kOtherItem, u"UserPort").value, 2u);
    EXPECT_EQ(Get(kUserPortItem, u"Speed").value, 3u);
    EXPECT_EQ(Get(kUserPortItem, u"userport").result, VEXTOOLS_E_NOT_FOUND);
    EXPECT_EQ(Get(kOtherItem, u"Speed").result, VEXTOOLS_E_NOT_FOUND);
}

TEST_F(CustomData, NamesWithAnyCharactersRoundTrip) {
    // These names hold what the file format itself uses: tab between fields, line breaks between
    // records, backslash for escapes and # for comments. The explicit length 10 counts the NUL in
    // "nul\0inside" (3 + 1 + 6); without it the string would end at "nul".
    const std::u16string names[] = {u"",
                                    u"tab\there",
                                    u"line\nbreak\r",
                                    u"back\\slash\\x41",
                                    u"caf\u00E9 \u20AC",
                                    std::u16string(u"nul\0inside", 10),
                                    u"# not a comment"};
    // The seven names get the values 100 to 106, so a name that overwrote or matched another would
    // read back the wrong number.
    uint32_t value = 100;
    for (const std::u16string& name : names) {
        ASSERT_GE(Add(kUserPortItem, name, value++), 0);
    }
    value = 100;
    for (const std::u16string& name : names) {
        const ReadBack read = Get(kUserPortItem, name);
        EXPECT_EQ(read.result, S_OK);
        EXPECT_EQ(read.value, value++);
    }
    // A name cut at its NUL, when stored or when compared, would make this lookup succeed.
    EXPECT_EQ(Get(kUserPortItem, u"nul").result, VEXTOOLS_E_NOT_FOUND);
    EXPECT_EQ(m_log.Count(), 0u);
}

// A read must not create the store directory as a side effect.
TEST_F(CustomData, MissingItemOrStoreIsNotFoundAndCreatesNothing) {
    EXPECT_EQ(Get(kUserPortItem, u"UserPort").result, VEXTOOLS_E_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(Store()));
}

TEST_F(CustomData, BadRecordsAreRefusedAndWriteNothing) {
    // One size is zero, one is a byte too large, and the middle one depends on the pointer width:
    // 64 with 4-byte pointers, 48 otherwise.
    const uint32_t badSizes[] = {0, sizeof(void*) == 4 ? 64u : 48u, sizeof(VEX_CUSTOM_DATA) + 1};
    CComBSTR name(u"UserPort");
    for (uint32_t size : badSizes) {
        SCOPED_TRACE(size);
        VEX_CUSTOM_DATA data = Record(u"UserPort", 5);
        // Everything else in the record is valid, so a refusal can come only from the size.
        data.Size = size;
        EXPECT_EQ(VexAddCustomDataItem(kUserPortItem, &data), VEXTOOLS_E_INVALID_ARG);
        EXPECT_EQ(VexGetCustomDataItem(kUserPortItem, name, &data), VEXTOOLS_E_INVALID_ARG);
        FreeStrings(data);
    }
    EXPECT_EQ(VexAddCustomDataItem(kUserPortItem, nullptr), VEXTOOLS_E_INVALID_ARG);
    EXPECT_EQ(VexGetCustomDataItem(kUserPortItem, name, nullptr), VEXTOOLS_E_INVALID_ARG);
    // Here the size is right and the name is null, which separates this refusal from the size
    // check.
    VEX_CUSTOM_DATA unnamed = Record(nullptr, 5);
    EXPECT_EQ(VexAddCustomDataItem(kUserPortItem, &unnamed), VEXTOOLS_E_INVALID_ARG);
    // A default CComBSTR is null. That differs from the empty name u"", which the round-trip test
    // stores successfully.
    CComBSTR noName;
    EXPECT_EQ(VexGetCustomDataItem(kUserPortItem, noName, &unnamed), VEXTOOLS_E_INVALID_ARG);
    EXPECT_FALSE(std::filesystem::exists(Store()));
    EXPECT_EQ(m_log.Count(), 0u);
}

// Checks just the sign of the results, so the test does not fix which failure code is returned.
TEST_F(CustomData, AStoreThatCannotBeWrittenRefusesTheItem) {
    MakeStoreUnwritable();
    EXPECT_LT(Add(kUserPortItem, u"UserPort", 7), 0);
    EXPECT_LT(Get(kUserPortItem, u"UserPort").result, 0);
}

TEST_F(CustomData, ACorruptFileReadsItsWellFormedLinesAndIsLoggedOnce) {
    WriteStoreFile("customdata.txt",
                   "# custom data\n"
                   "{9CE212C0-9E35-4400-B71D-1AD5297D865E}\t00000007\tUserPort\n"
                   "garbage without fields\n"
                   "{01234567-89ab-cdef-0123-456789abcdef}\t0000000A\tlower-case guid\r\n"
                   "{9CE212C0-9E35-4400-B71D-1AD5297D865E}\t0000007\tshort number\n"
                   "{9CE212C0-9E35-4400-B71D-1AD5297D865}\t00000001\tshort guid\n"
                   "{9CE212C0-9E35-4400-B71D-1AD5297D865E}\t00000001\tbad \\q escape\n"
                   "{9CE212C0-9E35-4400-B71D-1AD5297D865E}\t00000001\ttoo\tmany\n"
                   "{9CE212C0-9E35-4400-B71D-1AD5297D865E}\t00000002\tSpeed\n"
                   "{9CE212C0-9E35-4400-B71D-1AD5297D865E}\t000");
    EXPECT_EQ(Get(kUserPortItem, u"UserPort").value, 7u);
    // The number field is hexadecimal: 0000000A reads as 10.
    EXPECT_EQ(Get(kOtherItem, u"lower-case guid").value, 10u);
    EXPECT_EQ(Get(kUserPortItem, u"Speed").value, 2u);
    EXPECT_EQ(Get(kUserPortItem, u"short number").result, VEXTOOLS_E_NOT_FOUND);
    // Four reads have gone over the file by now, yet one entry is expected; it gives the first bad
    // line and the total.
    const std::vector<std::string> entries = m_log.Lines();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].find("customdata.txt: line 3:"), std::string::npos) << entries[0];
    EXPECT_NE(entries[0].find("6 malformed"), std::string::npos) << entries[0];

    // A change rewrites the file with the records that could be read.
    ASSERT_GE(Add(kUserPortItem, u"UserPort", 8), 0);
    // All three good records must outlive the rewrite, not just the one that was changed.
    EXPECT_EQ(Get(kUserPortItem, u"UserPort").value, 8u);
    EXPECT_EQ(Get(kUserPortItem, u"Speed").value, 2u);
    EXPECT_EQ(Get(kOtherItem, u"lower-case guid").value, 10u);
    EXPECT_EQ(m_log.Count(), 1u) << "the rewritten file is well-formed";
}

TEST_F(CustomData, BinaryJunkIsAnEmptyStoreNotACrash) {
    std::string junk(64 * 1024, '\0');
    // A fixed seed gives the same junk on every run, so a failure can be repeated. The unsigned
    // arithmetic wraps by definition, and the top byte of the state is taken.
    uint32_t state = 12345;
    for (char& byte : junk) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    WriteStoreFile("customdata.txt", junk);
    EXPECT_EQ(Get(kUserPortItem, u"UserPort").result, VEXTOOLS_E_NOT_FOUND);
    // Counted before the Add below, so the entry comes from reading the junk.
    EXPECT_EQ(m_log.Count(), 1u);
    ASSERT_GE(Add(kUserPortItem, u"UserPort", 3), 0);
    EXPECT_EQ(Get(kUserPortItem, u"UserPort").value, 3u);
}

TEST_F(CustomData, AFileLargerThanTheLimitIsReadInPartAndNeverRewritten) {
    std::string text = "{9CE212C0-9E35-4400-B71D-1AD5297D865E}\t00000007\tUserPort\n";
    const std::string filler = "# " + std::string(200, '-') + "\n";
    // Each filler line is a 203-byte comment. The loop ends at 2 MiB or just above, so the Late
    // record starts beyond that point while UserPort stays at the very beginning.
    while (text.size() < 2 * 1024 * 1024) {
        text += filler;
    }
    text += "{9CE212C0-9E35-4400-B71D-1AD5297D865E}\t00000009\tLate\n";
    WriteStoreFile("customdata.txt", text);

    EXPECT_EQ(Get(kUserPortItem, u"UserPort").value, 7u);
    EXPECT_EQ(Get(kUserPortItem, u"Late").result, VEXTOOLS_E_NOT_FOUND);
    EXPECT_LT(Add(kUserPortItem, u"UserPort", 8), 0) << "rewriting would drop the rest";
    // The refused change must leave the file byte for byte as it was.
    EXPECT_EQ(ReadStoreFile("customdata.txt"), text);
    const std::vector<std::string> entries = m_log.Lines();
    ASSERT_EQ(entries.size(), 2u) << "the cut file once, the refused change";
    EXPECT_NE(entries[0].find("larger than"), std::string::npos) << entries[0];
    EXPECT_NE(entries[1].find("too large to be rewritten"), std::string::npos) << entries[1];
}

TEST_F(CustomData, AChangeThatWouldOutgrowTheLimitIsRefused) {
    // Even at one byte per character this name alone takes 2 MiB, so its record with GUID and
    // number goes beyond that.
    const std::u16string hugeName(2 * 1024 * 1024, u'n');
    EXPECT_EQ(Add(kUserPortItem, hugeName, 1), VEXTOOLS_E_STORE_WRITE);
    // The refusal must not stop a later small item from being stored.
    ASSERT_GE(Add(kUserPortItem, u"UserPort", 7), 0);
    EXPECT_EQ(Get(kUserPortItem, u"UserPort").value, 7u);
}

} // namespace
