#include "platform/FileIo.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kPrivateFileMode = 0600;
constexpr const char* kTemporarySuffix = ".tmp";
// Opening a FIFO or a device could wait for its far end or its carrier.
constexpr int kNeverWait = O_NONBLOCK | O_NOCTTY;

// Closes the descriptor on every way out.
class CDescriptor {
public:
    explicit CDescriptor(int fd) : m_fd(fd) {}
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    ~CDescriptor() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd;
};

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

FileStamp StampOf(const struct stat& info) {
    FileStamp stamp;
    stamp.device = static_cast<uint64_t>(info.st_dev);
    stamp.inode = static_cast<uint64_t>(info.st_ino);
    stamp.size = static_cast<uint64_t>(info.st_size);
    stamp.modifiedNs =
        static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return stamp;
}

// Writes all of data; a short write (disk full) is a failure, not a partial success.
bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// One write(2) call: a retry after a partial write could put another writer's entry in between,
// so a short write is reported rather than continued.
bool WriteOnce(int fd, const std::string& text) {
    ssize_t written;
    do {
        written = write(fd, text.data(), text.size());
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(text.size());
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the rename itself durable.
void SyncDirectory(const std::string& directory) {
    CDescriptor dir(OpenRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY));
    if (dir.IsOpen()) {
        fsync(dir.Get());
    }
}

// The refusal of a descriptor that is open on something other than a regular file.
SystemFailure NotRegularFailure(const struct stat& info) {
    return SystemFailure{nullptr, S_ISDIR(info.st_mode) ? EISDIR : EINVAL};
}

void SetFailure(SystemFailure* failure, const SystemFailure& failed) {
    if (failure != nullptr) {
        *failure = failed;
    }
}

// Writes content to a new file at temporary and flushes it to disk; the call that failed, or
// none.
SystemFailure WriteNewFile(const std::string& temporary, const std::string& content) {
    CDescriptor file(OpenRetrying(temporary.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | kNeverWait,
                                  kPrivateFileMode));
    if (!file.IsOpen()) {
        return LastSystemFailure("open");
    }
    if (!WriteAll(file.Get(), content.data(), content.size())) {
        return LastSystemFailure("write");
    }
    if (fsync(file.Get()) != 0) {
        return LastSystemFailure("fsync");
    }
    return SystemFailure();
}

bool IsLink(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

} // namespace

bool StatFile(const std::string& path, FileStamp& stamp) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return false;
    }
    stamp = StampOf(info);
    return true;
}

FileReadResult ReadFileBounded(const std::string& path, size_t maxBytes, std::string& content,
                               FileStamp& stamp, SystemFailure* failure) {
    content.clear();
    CDescriptor file(OpenRetrying(path.c_str(), O_RDONLY | kNeverWait));
    if (!file.IsOpen()) {
        SetFailure(failure, LastSystemFailure("open"));
        return errno == ENOENT ? FileReadResult::Missing : FileReadResult::Failed;
    }
    struct stat info {};
    if (fstat(file.Get(), &info) != 0) {
        SetFailure(failure, LastSystemFailure("fstat"));
        return FileReadResult::Failed;
    }
    if (!S_ISREG(info.st_mode)) {
        SetFailure(failure, NotRegularFailure(info));
        return FileReadResult::Failed;
    }
    stamp = StampOf(info);
    // One byte past the limit tells a file of exactly maxBytes from a larger one.
    const size_t limit = maxBytes + 1;
    const auto expected = static_cast<uint64_t>(info.st_size) + 1;
    content.resize(expected < limit ? static_cast<size_t>(expected) : limit);
    size_t filled = 0;
    for (;;) {
        if (filled == content.size()) {
            if (filled == limit) {
                break;
            }
            // The file grew while being read.
            content.resize(content.size() < limit / 2 ? content.size() * 2 : limit);
        }
        const ssize_t got = read(file.Get(), &content[filled], content.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            SetFailure(failure, LastSystemFailure("read"));
            content.clear();
            return FileReadResult::Failed;
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<size_t>(got);
    }
    const bool truncated = filled > maxBytes;
    content.resize(truncated ? maxBytes : filled);
    return truncated ? FileReadResult::Truncated : FileReadResult::Whole;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& content,
                           SystemFailure* failure) {
    const std::string temporary = path + kTemporarySuffix;
    // The rename would replace a link rather than write through it, but a link where the
    // program names its own file is someone's attempt to aim it elsewhere: refused.
    if (IsLink(path) || IsLink(temporary)) {
        SetFailure(failure, SystemFailure{nullptr, ELOOP});
        return false;
    }
    unlink(temporary.c_str());
    if (const SystemFailure written = WriteNewFile(temporary, content); written.Failed()) {
        SetFailure(failure, written);
        unlink(temporary.c_str());
        return false;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        SetFailure(failure, LastSystemFailure("rename"));
        unlink(temporary.c_str());
        return false;
    }
    SyncDirectory(DirectoryOf(path));
    return true;
}

bool AppendInOneWrite(const std::string& path, const std::string& text) {
    CDescriptor file(OpenRetrying(
        path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | kNeverWait, kPrivateFileMode));
    struct stat info {};
    return file.IsOpen() && fstat(file.Get(), &info) == 0 && S_ISREG(info.st_mode) &&
           WriteOnce(file.Get(), text);
}

bool WriteToStandardError(const std::string& text) {
    return WriteOnce(STDERR_FILENO, text);
}
