// A fresh temporary store ($VEX_HOME) for one test or benchmark run, removed afterwards. The log
// entries of this process and of the programs it starts go to standard error, so a test run
// leaves nothing in the user's store; a benchmark keeps them in the temporary store instead, so
// that they do not land amid the figures it prints.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

enum class StoreLog {
    StandardError,
    InTheStore, // $VEX_HOME/log/vex.log, the toolkit's place when VEX_LOG chooses none
};

class CTempStore {
public:
    explicit CTempStore(StoreLog log = StoreLog::StandardError) {
        std::string pattern = (std::filesystem::temp_directory_path() / "vexstore-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
        setenv("VEX_HOME", m_path.c_str(), 1);
        if (log == StoreLog::StandardError) {
            setenv("VEX_LOG", "stderr", 1);
        } else {
            unsetenv("VEX_LOG");
        }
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
