// Every toolkit test works in a store of its own: a fresh temporary $VEX_HOME, removed after
// the test, with the log sink capturing every entry the toolkit writes.
#pragma once

#include "support/LogCapture.h"
#include "toolkit/VexTools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "vextools-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_store = m_root / "store";
        setenv("VEX_HOME", m_store.c_str(), 1);
        unsetenv("VEX_LOG");
    }

    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    const std::filesystem::path& Root() const { return m_root; }
    const std::filesystem::path& Store() const { return m_store; }

    void WriteStoreFile(const std::string& name, const std::string& content) const {
        std::filesystem::create_directories(m_store);
        std::ofstream(m_store / name, std::ios::binary) << content;
    }

    std::string ReadStoreFile(const std::string& name) const {
        std::ifstream file(m_store / name, std::ios::binary);
        std::ostringstream content;
        content << file.rdbuf();
        return content.str();
    }

    // Points the store below a regular file, where no directory can be made.
    void MakeStoreUnwritable() const {
        std::ofstream(m_root / "plain-file") << "not a directory";
        setenv("VEX_HOME", (m_root / "plain-file" / "store").c_str(), 1);
    }

    CLogCapture m_log;

private:
    std::filesystem::path m_root;
    std::filesystem::path m_store;
};

inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}
