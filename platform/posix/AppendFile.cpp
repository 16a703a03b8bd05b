#include "platform/AppendFile.h"

#include "platform/StorePath.h"
#include "platform/Tick.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kPrivateFileMode = 0600;
// Opening a FIFO or a device could wait for its far end or its carrier; a write to a regular
// file is not changed by it.
constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
// How often a writer looks whether another writer's turn has ended.
constexpr uint32_t kTurnPollMs = 1;

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

int OpenRetrying(const std::string& path, int flags) {
    int fd;
    do {
        fd = open(path.c_str(), flags, kPrivateFileMode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The file a path leads to, links resolved; the path itself when it cannot be resolved.
std::string FileBehind(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string file = resolved;
    std::free(resolved);
    return file;
}

bool IsLink(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

} // namespace

CAppendFile::~CAppendFile() {
    Close();
}

bool CAppendFile::Open(const std::string& path) {
    Close();
    m_path = path;
    m_refusal = nullptr;
    const std::string directory = DirectoryOf(path);
    if (!directory.empty() && !EnsureDirectory(directory)) {
        return Fail(LastSystemFailure(kMakeDirectoryCall));
    }
    if (m_naming == Naming::User) {
        return Adopt(OpenRetrying(path, kAppendFlags | O_CREAT));
    }
    // Open the file that is there, else make a new one; a writer that makes it between the two
    // steps is taken up by the next round.
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        if (OpenExisting(kAppendFlags | O_NOFOLLOW) || errno != ENOENT) {
            return IsOpen();
        }
        if (OpenNew(kAppendFlags | O_NOFOLLOW) || errno != EEXIST) {
            return IsOpen();
        }
    }
    return false;
}

bool CAppendFile::OpenExisting(int flags) {
    const int fd = OpenRetrying(m_path, flags);
    if (fd < 0 && errno == ELOOP) {
        return Fail(SystemFailure{"open", ELOOP}, kLinkRefused);
    }
    return Adopt(fd);
}

bool CAppendFile::OpenNew(int flags) {
    return Adopt(OpenRetrying(m_path, flags | O_CREAT | O_EXCL));
}

bool CAppendFile::Adopt(int fd) {
    if (fd < 0) {
        return Fail(LastSystemFailure("open"));
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const SystemFailure failure = LastSystemFailure("fstat");
        close(fd);
        return Fail(failure);
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        return Fail(SystemFailure{nullptr, S_ISDIR(info.st_mode) ? EISDIR : EINVAL},
                    kNotRegularFile);
    }
    m_fd = fd;
    m_size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool CAppendFile::Fail(const SystemFailure& failure, const char* refusal) {
    m_failure = failure;
    m_refusal = refusal;
    errno = failure.code;
    return false;
}

void CAppendFile::Close() {
    if (m_fd >= 0) {
        close(m_fd); // the only descriptor of this open file: its lock goes with it
        m_fd = -1;
    }
}

// Whether the path still names the open file, and not one that replaced it after a rotation.
bool CAppendFile::StillAtPath() const {
    struct stat held {};
    struct stat named {};
    const int found =
        m_naming == Naming::User ? stat(m_path.c_str(), &named) : lstat(m_path.c_str(), &named);
    return fstat(m_fd, &held) == 0 && found == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

CAppendFile::Turn CAppendFile::TakeTurn(uint32_t waitMs) {
    const uint32_t start = GetTickCount();
    for (;;) {
        if (!IsOpen() && !Open(m_path)) {
            return Turn::Failed;
        }
        if (flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            struct stat info {};
            if (StillAtPath() && fstat(m_fd, &info) == 0) {
                m_size = static_cast<uint64_t>(info.st_size);
                return Turn::Taken;
            }
            Close();
        } else if (errno != EWOULDBLOCK && errno != EINTR) {
            Fail(LastSystemFailure("flock"));
            return Turn::Failed;
        }
        if (GetTickCount() - start >= waitMs) {
            return Turn::Busy;
        }
        Sleep(kTurnPollMs);
    }
}

size_t CAppendFile::Append(const std::string& text) {
    size_t done = 0;
    while (m_fd >= 0 && done < text.size()) {
        const ssize_t written = write(m_fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            Fail(written < 0 ? LastSystemFailure("write") : SystemFailure{"write", ENOSPC});
            break;
        }
        done += static_cast<size_t>(written);
    }
    m_size += done;
    return done;
}

// A link the user made stays where the user put it: the file it leads to is the one rotated,
// and its older copy goes beside it.
CAppendFile::Turn CAppendFile::Rotate(const std::string& suffix, uint32_t waitMs) {
    const std::string current = m_naming == Naming::User ? FileBehind(m_path) : m_path;
    const std::string rotated = current + suffix;
    // The rename would only replace a link there, never write through it; it is refused all
    // the same, as someone meant it to point the rotated file elsewhere.
    if (IsLink(rotated)) {
        Fail(SystemFailure{nullptr, ELOOP}, kLinkRefused);
        return Turn::Failed;
    }
    if (std::rename(current.c_str(), rotated.c_str()) != 0) {
        Fail(LastSystemFailure("rename"));
        return Turn::Failed;
    }
    Close();
    return TakeTurn(waitMs);
}
