// A fresh private directory under $TMPDIR (else /tmp), removed with everything in it when its
// owner ends.
#pragma once

#include <string>

class CTempDirectory {
public:
    CTempDirectory() = default;
    CTempDirectory(const CTempDirectory&) = delete;
    CTempDirectory& operator=(const CTempDirectory&) = delete;
    ~CTempDirectory() { Remove(); }

    // Makes a new directory (mode 0700) whose name starts with prefix; false on failure.
    bool Create(const std::string& prefix);
    const std::string& Path() const { return m_path; }
    // Removes the directory and its contents; harmless when there is none.
    void Remove();

private:
    std::string m_path;
};
