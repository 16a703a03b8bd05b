// A shared library loaded at run time, and the addresses of the functions it exports.
#pragma once

#include <string>

// Keeps the libraries the program loads from here on to the system's safe places: on Windows
// the program's folder, the system folder and the folders it adds, never the current directory
// or PATH. Called first thing in main; POSIX loaders look in no such place unasked.
void RestrictLibrarySearch();

class CSharedLibrary {
public:
    CSharedLibrary() = default;
    CSharedLibrary(const CSharedLibrary&) = delete;
    CSharedLibrary& operator=(const CSharedLibrary&) = delete;
    ~CSharedLibrary() { Close(); }

    // Loads the file with every reference resolved at once and its symbols kept to itself;
    // false with the loader's reason on failure. On Windows a path with a folder is loaded
    // from there, and the DLLs it imports are looked for beside it and in the safe places above.
    bool Open(const std::string& path, std::string& error);
    bool IsOpen() const { return m_handle != nullptr; }
    // Address of an exported symbol; null when the library has none of that name.
    void* Symbol(const char* name) const;
    // Unloads the library; nothing of it may be in use any more.
    void Close();

private:
    void* m_handle = nullptr;
};
