// Registrations of modules with the framework, kept in the store's registrations.txt.
#include "StoreFixture.h"

#include "vexrsmm/OleRuntime.h"

#include <unistd.h>

namespace {

// Drives VexRegister and VexUnregister against the test's own store and reads the outcome from the
// raw text of registrations.txt, not through another toolkit call. Register builds the module info
// and cleans up its name, Records turns the file into rows of fields, and the tests compare those
// rows. A row holds the identity, the value as eight digits, the name, and the path of the file
// the instance lies in. Two identities are used so that replacing or removing one can be seen to
// leave the other alone.
constexpr GUID kModuleIdentity = {
    0x23399C73, 0x7D90, 0x4EA6, {0xBA, 0x20, 0x54, 0x35, 0xE8, 0x50, 0xF7, 0x9E}};
constexpr const char* kModuleIdentityText = "{23399C73-7D90-4EA6-BA20-5435E850F79E}";
constexpr GUID kOtherIdentity = {
    0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
constexpr const char* kOtherIdentityText = "{01234567-89AB-CDEF-0123-456789ABCDEF}";

using Registration = StoreTest;

// An address inside this test program stands for the instance handle of a loaded module.
void AnchorInThisProgram() {}

// A null name is passed on as a null Name, which is how the refusal test reaches that case.
int32_t Register(const GUID& identity, const char16_t* name, uint32_t value,
                 HINSTANCE instance = reinterpret_cast<HINSTANCE>(&AnchorInThisProgram)) {
    VEX_MODULE_INFO info{identity, name != nullptr ? SysAllocString(name) : nullptr, value,
                         instance};
    const int32_t result = VexRegister(0, info);
    SysFreeString(info.Name);
    return result;
}

// The registration records, each split into its tab-separated fields.
std::vector<std::vector<std::string>> Records(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    for (const std::string& line : SplitLines(text)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Starting with one empty field and adding another at each tab gives one field more than
        // there are tabs. "a\tb\t" becomes "a", "b" and "", so an empty file path at the end of a
        // record still counts as the fourth field.
        std::vector<std::string> fields(1);
        for (char c : line) {
            if (c == '\t') {
                fields.emplace_back();
            } else {
                fields.back() += c;
            }
        }
        records.push_back(fields);
    }
    return records;
}

std::string BaseName(const std::string& path) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path comes back.
    return path.substr(path.rfind('/') + 1);
}

TEST_F(Registration, RegisterStoresIdentityValueNameAndTheModulesFile) {
    ASSERT_GE(Register(kModuleIdentity, u"Serial cable", 1), 0);
    const auto records = Records(ReadStoreFile("registrations.txt"));
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].size(), 4u);
    EXPECT_EQ(records[0][0], kModuleIdentityText);
    EXPECT_EQ(records[0][1], "00000001");
    EXPECT_EQ(records[0][2], "Serial cable");
    char self[4096] = {};
    // readlink writes no terminator; the zeroed buffer and the byte held back from its size supply
    // one.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(BaseName(records[0][3]), BaseName(self)) << "the file the instance lies in";
    EXPECT_EQ(m_log.Count(), 0u);
}

TEST_F(Registration, RegisteringAgainReplacesAndIdentitiesAreKeptApart) {
    ASSERT_GE(Register(kModuleIdentity, u"Serial cable", 1), 0);
    ASSERT_GE(Register(kOtherIdentity, u"Other", 2, nullptr), 0);
    // The new record goes to the end instead of taking the old one's place, so the other identity
    // is at index 0 below.
    ASSERT_GE(Register(kModuleIdentity, u"Serial cable v2", 3), 0);
    const auto records = Records(ReadStoreFile("registrations.txt"));
    ASSERT_EQ(records.size(), 2u);
    ASSERT_EQ(records[0].size(), 4u);
    ASSERT_EQ(records[1].size(), 4u);
    EXPECT_EQ(records[0][0], kOtherIdentityText);
    EXPECT_EQ(records[0][3], "") << "no instance, no file";
    EXPECT_EQ(records[1][0], kModuleIdentityText);
    EXPECT_EQ(records[1][1], "00000003");
    EXPECT_EQ(records[1][2], "Serial cable v2");
}

TEST_F(Registration, UnregisterRemovesOnlyThatIdentity) {
    ASSERT_GE(Register(kModuleIdentity, u"Serial cable", 1), 0);
    ASSERT_GE(Register(kOtherIdentity, u"Other", 2), 0);
    ASSERT_GE(VexUnregister(0, kModuleIdentity), 0);
    const auto records = Records(ReadStoreFile("registrations.txt"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][0], kOtherIdentityText);
}

TEST_F(Registration, UnregisteringWhatIsNotRegisteredSucceedsAndChangesNothing) {
    EXPECT_EQ(VexUnregister(0, kModuleIdentity), S_OK);
    ASSERT_GE(Register(kOtherIdentity, u"Other", 2), 0);
    const std::string before = ReadStoreFile("registrations.txt");
    EXPECT_EQ(VexUnregister(0, kModuleIdentity), S_OK);
    EXPECT_EQ(ReadStoreFile("registrations.txt"), before);
}

TEST_F(Registration, BadRegistrationsAreRefused) {
    EXPECT_EQ(Register(kModuleIdentity, nullptr, 1), VEXTOOLS_E_INVALID_ARG);
    EXPECT_EQ(Register(GUID{}, u"No identity", 1), VEXTOOLS_E_INVALID_ARG);
    VEX_MODULE_INFO info{kModuleIdentity, SysAllocString(u"Serial cable"), 1, nullptr};
    EXPECT_EQ(VexRegister(1, info), VEXTOOLS_E_INVALID_ARG) << "the first argument is reserved";
    SysFreeString(info.Name);
    EXPECT_EQ(VexUnregister(1, kModuleIdentity), VEXTOOLS_E_INVALID_ARG);
    // SetUp only names the store, so a directory here would mean that a refused call had started
    // to write.
    EXPECT_FALSE(std::filesystem::exists(Store()));
}

TEST_F(Registration, AStoreThatCannotBeWrittenRefuses) {
    MakeStoreUnwritable();
    EXPECT_LT(Register(kModuleIdentity, u"Serial cable", 1), 0);
    // Nothing is registered here either, yet this fails where the same call on a usable store
    // gives S_OK.
    EXPECT_LT(VexUnregister(0, kModuleIdentity), 0);
}

TEST_F(Registration, NamesWithTabsAndLineBreaksStayOneRecord) {
    ASSERT_GE(Register(kModuleIdentity, u"Serial\tcable\n2", 1), 0);
    const auto records = Records(ReadStoreFile("registrations.txt"));
    ASSERT_EQ(records.size(), 1u);
    // The tab (9) is stored as \x09 and the line feed (10) as \x0A. Left as they are, the tab
    // would add a fifth field and the line feed a second record.
    EXPECT_EQ(records[0][2], "Serial\\x09cable\\x0A2");
}

} // namespace
