// VexInit fills the module's CModuleInfo.
#include "StoreFixture.h"

#include "vexrsmm/OleRuntime.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Init = StoreTest;

// Calls VexInit with and without an instance and a name, and checks the CModuleInfo it fills. This
// empty function lends its address as the instance handle: it lies inside the running program, so
// the image path found from it must end in the same file name as /proc/self/exe.
void AnchorInThisProgram() {}

std::u16string Text(const CComBSTR& text) {
    return std::u16string(text.m_str, text.Length());
}

TEST_F(Init, FillsNameImagePathAndStorePath) {
    CModuleInfo info;
    BSTR name = SysAllocString(u"VexRSMM");
    VexInit(reinterpret_cast<HINSTANCE>(&AnchorInThisProgram), name, &info);
    SysFreeString(name); // the caller frees it: the info holds a copy
    EXPECT_EQ(Text(info.Name), u"VexRSMM");
    EXPECT_EQ(info.StorePath.ToUtf8(), Store().string());
    char self[4096] = {};
    // readlink writes no terminator; the zeroed buffer and the byte held back supply it.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string image = info.ImagePath.ToUtf8();
    const std::string selfName = std::string(self).substr(std::string(self).rfind('/') + 1);
    EXPECT_EQ(image.substr(image.rfind('/') + 1), selfName);
    EXPECT_FALSE(std::filesystem::exists(Store())) << "the store is made on the first write";
}

TEST_F(Init, UnknownInstanceAndNoNameLeaveThoseFieldsEmpty) {
    CModuleInfo info;
    VexInit(nullptr, nullptr, &info);
    EXPECT_TRUE(info.Name.IsEmpty());
    EXPECT_TRUE(info.ImagePath.IsEmpty());
    EXPECT_FALSE(info.StorePath.IsEmpty());
    VexInit(nullptr, nullptr, nullptr); // no record: nothing to fill
}

// A store folder that others may write to is used all the same, and the user is warned once
// per start; the user's own folder, and a store still to be made, give no warning.
TEST_F(Init, StoreThatOthersCanWriteToIsWarnedOfButUsed) {
    const std::string warning = "the store folder can be written by other users";
    struct Case {
        const char* what;
        int mode; // -1: no store yet
        size_t warnings;
    };
    const Case cases[] = {
        {"not made yet", -1, 0},
        {"the user's alone", 0700, 0},
        {"group-writable", 0770, 1},
        {"writable by everyone", 0777, 1},
        {"everyone's, sticky as /tmp is", 01777, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.mode >= 0) {
            std::filesystem::create_directories(Store());
            ASSERT_EQ(chmod(Store().c_str(), static_cast<mode_t>(c.mode)), 0);
        }
        m_log.Clear();
        CModuleInfo info;
        VexInit(nullptr, nullptr, &info);
        EXPECT_EQ(m_log.CountContaining(warning), c.warnings);
        EXPECT_EQ(m_log.CountContaining(Store().string()), c.warnings);
        EXPECT_EQ(info.StorePath.ToUtf8(), Store().string()) << "the store is still the one";
    }
}

TEST_F(Init, StorePathIsUtf8DecodedNotReadAsAnsi) {
    // The last letter is two bytes in UTF-8, C3 A9. Taken as single-byte characters they would
    // become two letters, and ToUtf8 would not give the path back.
    const std::filesystem::path store = Root() / "caf\xC3\xA9";
    setenv("VEX_HOME", store.c_str(), 1);
    CModuleInfo info;
    VexInit(nullptr, nullptr, &info);
    EXPECT_EQ(info.StorePath.ToUtf8(), store.string());
}

} // namespace
