// A temporary directory for one test, removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Gives each test its own directory and removes it with its contents afterwards. The helpers join
// names onto m_root, so they are of use only once SetUp has filled it in. Files are opened in
// binary mode, which keeps bytes unchanged.
class TempDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vexplatform-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }

    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    std::string PathOf(const std::string& name) const { return (m_root / name).string(); }

    void Write(const std::string& name, const std::string& content) const {
        std::ofstream(m_root / name, std::ios::binary) << content;
    }

    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::string Read(const std::string& name) const {
        std::ifstream file(m_root / name, std::ios::binary);
        std::ostringstream content;
        content << file.rdbuf();
        return content.str();
    }

    std::filesystem::path m_root;
};
