// A fresh temporary store ($VEX_HOME) for one test, removed afterwards. Log entries go to
// standard error, so a test run leaves nothing in the user's store.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class CTempStore {
public:
    CTempStore() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexstore-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
        setenv("VEX_HOME", m_path.c_str(), 1);
        setenv("VEX_LOG", "stderr", 1);
    }
    CTempStore(const CTempStore&) = delete;
    CTempStore& operator=(const CTempStore&) = delete;
    ~CTempStore() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    const std::string& Path() const { return m_path; }

    void WriteFile(const std::string& name, const std::string& content) const {
        const std::filesystem::path file = std::filesystem::path(m_path) / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }

private:
    std::string m_path;
};
