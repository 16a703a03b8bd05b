// Store files that are not what they should be: a FIFO, a directory or a device in place of a
// file, a store that cannot be written. The toolkit never waits on any of them (a blocking open
// of a FIFO would hang the caller for good, so a hang here fails the test by its time-out), and
// every refusal is logged with the system's error code as the context value and its text.
#include "StoreFixture.h"

#include "vexrsmm/OleRuntime.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

using StoreSafety = StoreTest;

// Places the wrong kind of file, or a directory without the needed rights, where the toolkit keeps
// its data, then checks the returned error together with the log entry. AddUserPort, GetUserPort
// and OpenConfigurations each make one toolkit call with fixed names, so the tests differ mainly
// in what MakeOddFile or another setup step has left in the store.
constexpr GUID kUserPortItem = {
    0x9CE212C0, 0x9E35, 0x4400, {0xB7, 0x1D, 0x1A, 0xD5, 0x29, 0x7D, 0x86, 0x5E}};
constexpr const char16_t* kConfigurations = u"SOFTWARE\\Vex\\ServiceLayer\\Configurations";

int32_t AddUserPort(uint32_t value) {
    VEX_CUSTOM_DATA data{};
    data.Size = sizeof(VEX_CUSTOM_DATA);
    data.Name = SysAllocString(u"UserPort");
    data.Value = value;
    const int32_t result = VexAddCustomDataItem(kUserPortItem, &data);
    SysFreeString(data.Name);
    return result;
}

// Only the result code is returned; the value read is dropped, as these tests ask whether a read
// succeeds and not what it gives.
int32_t GetUserPort() {
    VEX_CUSTOM_DATA data{};
    data.Size = sizeof(VEX_CUSTOM_DATA);
    CComBSTR name(u"UserPort");
    return VexGetCustomDataItem(kUserPortItem, name, &data);
}

int32_t OpenConfigurations() {
    VexRegistry registry;
    return registry.Open(HKEY_LOCAL_MACHINE, kConfigurations, KEY_READ_VALUE);
}

enum class Kind { Fifo, Directory, Device };

struct OddFile {
    const char* name;
    Kind kind;
    const char* expected; // the context value and text the entry carries
};

void MakeOddFile(const std::filesystem::path& path, Kind kind) {
    // SetUp leaves the store unmade, and the log file's path needs its log directory too.
    std::filesystem::create_directories(path.parent_path());
    switch (kind) {
    case Kind::Fifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        break;
    case Kind::Directory:
        std::filesystem::create_directory(path);
        break;
    case Kind::Device:
        // Making a real device node takes privileges, while opening this link leads to a device
        // for any user.
        std::filesystem::create_symlink("/dev/null", path);
        break;
    }
}

const OddFile kOddFiles[] = {
    {"registry.reg", Kind::Fifo, "context 22 (Invalid argument)"},
    {"registry.reg", Kind::Device, "context 22 (Invalid argument)"},
    {"registry.reg", Kind::Directory, "context 21 (Is a directory)"},
    {"customdata.txt", Kind::Fifo, "context 22 (Invalid argument)"},
    {"customdata.txt", Kind::Device, "context 22 (Invalid argument)"},
    {"customdata.txt", Kind::Directory, "context 21 (Is a directory)"},
};

TEST_F(StoreSafety, AnythingButARegularFileIsRefusedAtOnceAndLoggedWithTheSystemError) {
    for (const OddFile& odd : kOddFiles) {
        SCOPED_TRACE(std::string(odd.name) + " kind " + std::to_string(static_cast<int>(odd.kind)));
        // All rows share one fixture, so the previous row's file and log entries have to go before
        // the next file is made.
        std::filesystem::remove_all(Store());
        m_log.Clear();
        MakeOddFile(Store() / odd.name, odd.kind);
        if (std::string(odd.name) == "registry.reg") {
            EXPECT_LT(OpenConfigurations(), 0);
        } else {
            EXPECT_EQ(GetUserPort(), VEXTOOLS_E_STORE_READ);
            // Adding reads the existing items first, so it fails with the read error and not the
            // write error. It is the second call to meet this file, and still only one entry is
            // expected below.
            EXPECT_EQ(AddUserPort(3), VEXTOOLS_E_STORE_READ);
        }
        EXPECT_EQ(m_log.CountContaining(odd.name), 1u) << "once per version of the file";
        EXPECT_EQ(m_log.CountContaining(odd.expected), 1u)
            << (m_log.Count() > 0 ? m_log.Lines()[0] : "no entry");
        EXPECT_EQ(m_log.CountResult(0x8007001Eu), 1u);
    }
}

TEST_F(StoreSafety, AStoreBelowARegularFileLogsTheRefusedChange) {
    MakeStoreUnwritable();
    EXPECT_EQ(AddUserPort(3), VEXTOOLS_E_STORE_WRITE);
    // The match ends at "context", leaving the system error number open.
    EXPECT_EQ(m_log.CountContaining("the store directory cannot be made: hr 0x8007001D context"),
              1u)
        << (m_log.Count() > 0 ? m_log.Lines()[0] : "no entry");
}

TEST_F(StoreSafety, AStoreDirectoryWithoutWriteAccessLogsPermissionDenied) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes to any directory";
    }
    ASSERT_GE(AddUserPort(3), 0);
    ASSERT_EQ(chmod(Store().c_str(), 0500), 0);
    EXPECT_EQ(AddUserPort(4), VEXTOOLS_E_STORE_WRITE);
    chmod(Store().c_str(), 0700);
    EXPECT_EQ(m_log.CountContaining("context 13 (open failed: error 13: Permission denied)"), 1u)
        << (m_log.Count() > 0 ? m_log.Lines()[0] : "no entry");
}

TEST_F(StoreSafety, ATooLargeFileIsNotRewrittenAndTheRefusalSaysWhy) {
    // Exactly 2,097,152 bytes. Rewriting a file that was not read in full would drop the rest of
    // it, so the add has to be refused.
    WriteStoreFile("customdata.txt", std::string(2 * 1024 * 1024, '#'));
    EXPECT_EQ(AddUserPort(3), VEXTOOLS_E_STORE_WRITE);
    EXPECT_EQ(m_log.CountContaining("too large to be rewritten: hr 0x8007001D context 27 (File "
                                    "too large)"),
              1u);
}

TEST_F(StoreSafety, ALeftoverTemporaryOfAnyKindDoesNotStopAWrite) {
    MakeOddFile(Store() / "customdata.txt.tmp", Kind::Fifo);
    ASSERT_GE(AddUserPort(5), 0);
    EXPECT_GE(GetUserPort(), 0);
    // Had the FIFO been written through and renamed into place, this would not be a regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(Store() / "customdata.txt"));
}

TEST_F(StoreSafety, AFifoInPlaceOfTheLogFileIsNotWaitedOn) {
    MakeOddFile(Store() / "log" / "vex.log", Kind::Fifo);
    CModuleInfo info;
    VexLogDump(info, "an entry that must not wait for a reader");
    // The capture gets the entry even though the log file cannot take it.
    EXPECT_EQ(m_log.Count(), 1u);
}

} // namespace
