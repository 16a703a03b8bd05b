// Where the store is, and making its directory.
#include "platform/StorePath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Sets the three variables the store path depends on and puts them back afterwards.
class StorePath : public ::testing::Test {
protected:
    void SetUp() override {
        // The saved state tells an unset variable (nullopt) from one set to the empty string, so
        // TearDown can restore either exactly.
        for (const char* name : kVariables) {
            const char* value = std::getenv(name);
            // The value is copied into a string because a later setenv or unsetenv may invalidate
            // the pointer that getenv returned.
            m_saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value)
                                                        : std::nullopt);
        }
        std::string pattern =
            (std::filesystem::temp_directory_path() / "storepath-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and
        // m_root can take the path only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }

    void TearDown() override {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                setenv(name, value->c_str(), 1);
            } else {
                unsetenv(name);
            }
        }
        std::error_code ignored;
        // The error_code overload reports a failed removal without throwing, so cleanup cannot end
        // the test with an exception.
        std::filesystem::remove_all(m_root, ignored);
    }

    static void Set(const char* name, const char* value) {
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }

    // Keeps only the permission bits. A path that cannot be examined gives 0, so a missing
    // directory fails a comparison with 0700.
    static mode_t ModeOf(const std::filesystem::path& path) {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
    }

    std::filesystem::path m_root;

private:
    static constexpr const char* kVariables[] = {"VEX_HOME", "XDG_CONFIG_HOME", "HOME"};
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

TEST_F(StorePath, VexHomeThenXdgConfigHomeThenHome) {
    struct Case {
        const char* vexHome;
        const char* xdgConfigHome;
        const char* home;
        const char* expected;
    };
    // An empty variable counts as unset: row two skips the empty VEX_HOME and gives /xdg/vex.
    // VEX_HOME is used as it stands, while the other two get a suffix.
    const Case cases[] = {
        {"/srv/vex", "/xdg", "/home/u", "/srv/vex"},
        {"", "/xdg", "/home/u", "/xdg/vex"},
        {nullptr, "/xdg", "/home/u", "/xdg/vex"},
        {nullptr, "", "/home/u", "/home/u/.config/vex"},
        {nullptr, nullptr, "/home/u", "/home/u/.config/vex"},
    };
    for (const Case& c : cases) {
        // Each round sets or unsets all three variables, so no value carries over from the row
        // before.
        Set("VEX_HOME", c.vexHome);
        Set("XDG_CONFIG_HOME", c.xdgConfigHome);
        Set("HOME", c.home);
        EXPECT_EQ(VexHomeDirectory(), c.expected);
    }
}

TEST_F(StorePath, EnsureDirectoryMakesMissingParentsPrivate) {
    const std::filesystem::path store = m_root / "a" / "b" / "vex";
    ASSERT_TRUE(EnsureDirectory(store.string()));
    EXPECT_EQ(ModeOf(m_root / "a"), 0700u);
    EXPECT_EQ(ModeOf(store), 0700u);
    EXPECT_TRUE(EnsureDirectory(store.string())) << "an existing directory is fine";
    EXPECT_TRUE(EnsureDirectory(store.string() + "/")) << "so is a trailing slash";
}

TEST_F(StorePath, EnsureDirectoryKeepsTheModeOfADirectoryThatExists) {
    const std::filesystem::path shared = m_root / "shared";
    std::filesystem::create_directory(shared);
    // An explicit chmod is not reduced by the umask, so the directory has exactly 0755 before the
    // call under test.
    chmod(shared.c_str(), 0755);
    ASSERT_TRUE(EnsureDirectory((shared / "vex").string()));
    EXPECT_EQ(ModeOf(shared), 0755u);
}

TEST_F(StorePath, EnsureDirectoryFailsWhereNoDirectoryCanBe) {
    // The temporary stream closes at the end of this statement, so the file exists before the
    // calls that must fail on it and below it.
    std::ofstream(m_root / "file") << "x";
    EXPECT_FALSE(EnsureDirectory((m_root / "file").string()));
    EXPECT_FALSE(EnsureDirectory((m_root / "file" / "below").string()));
    EXPECT_FALSE(EnsureDirectory(""));
}

} // namespace
