/*
 * Appends text to a file through one owned descriptor and keeps count of its size. Open closes the
 * previous file first and records the path only on success; Rotate relies on that path.
 */
#include "platform/AppendFile.h"

#include "platform/StorePath.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kPrivateFileMode = 0600;

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // "logs/a.log" gives "logs"; "a.log" and "/a.log" give an empty string, so Open creates no
    // directory.
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

} // namespace

CAppendFile::~CAppendFile() {
    Close();
}

bool CAppendFile::Open(const std::string& path) {
    Close();
    const std::string directory = DirectoryOf(path);
    if (!directory.empty() && !EnsureDirectory(directory)) {
        return false;
    }
    do {
        m_fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kPrivateFileMode);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
        return false;
    }
    struct stat info {};
    // Counting starts from what the file already holds, or from 0 when fstat fails.
    m_size = fstat(m_fd, &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    m_path = path;
    return true;
}

void CAppendFile::Close() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

bool CAppendFile::Append(const std::string& text) {
    size_t done = 0;
    while (m_fd >= 0 && done < text.size()) {
        const ssize_t written = write(m_fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        done += static_cast<size_t>(written);
    }
    // A write that fails midway still counts the bytes that reached the file.
    m_size += done;
    return done == text.size();
}

bool CAppendFile::Rotate(const std::string& suffix) {
    Close();
    const std::string path = m_path;
    // After a failed rename, Open continues the old file, but the result is false.
    const bool renamed = std::rename(path.c_str(), (path + suffix).c_str()) == 0;
    return Open(path) && renamed;
}
