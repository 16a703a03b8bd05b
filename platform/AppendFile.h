// A private file kept open for appending, with its size known, so that a writer can start a
// fresh file once it has grown too large. Writers that share the file exclude each other with a
// lock of their own and reopen it under that lock, which takes up what the others did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CAppendFile {
public:
    CAppendFile() = default;
    CAppendFile(const CAppendFile&) = delete;
    CAppendFile& operator=(const CAppendFile&) = delete;
    ~CAppendFile();

    // Opens (and creates with mode 0600) the file at path for appending, making its directory
    // when missing; false with errno set on failure.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // Appends all of text; false when the file could not take it whole.
    bool Append(const std::string& text);
    // Bytes in the file: its size at Open plus what was appended since.
    uint64_t Size() const { return m_size; }
    // Closes the file, renames it to path + suffix (replacing an older one) and opens a new
    // empty file at path.
    bool Rotate(const std::string& suffix);
    // Opens the path again: after another writer appended to the file or rotated it, this is
    // the file at the path and its current size.
    bool Reopen() {
        const std::string path = m_path;
        return Open(path);
    }

private:
    std::string m_path;
    int m_fd = -1;
    uint64_t m_size = 0;
};
