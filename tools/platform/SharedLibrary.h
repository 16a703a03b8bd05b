// A shared library loaded at run time, and the addresses of the functions it exports.
#pragma once

#include <string>

class CSharedLibrary {
public:
    CSharedLibrary() = default;
    CSharedLibrary(const CSharedLibrary&) = delete;
    CSharedLibrary& operator=(const CSharedLibrary&) = delete;
    ~CSharedLibrary() { Close(); }

    // Loads the file with every reference resolved at once and its symbols kept to itself;
    // false with the loader's reason on failure.
    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return m_handle != nullptr; }
    // Address of an exported symbol; null when the library has none of that name.
    void* Symbol(const char* name) const;
    // Unloads the library; nothing of it may be in use any more.
    void Close();

private:
    void* m_handle = nullptr;
};
