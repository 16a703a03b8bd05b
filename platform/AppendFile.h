// A private file kept open for appending, with its size known, so that a writer can start a
// fresh file once it has grown too large. Writers that share the file, threads and processes
// alike, take turns at it with an exclusive lock on the file itself: there is no lock file to
// leave behind or to be aimed elsewhere. A writer takes its turn, and with it the file's size,
// before it appends, and the turn ends when it closes the file.
//
// The file is opened without waiting (a FIFO or a device at the path is not waited on) and only
// a regular file is taken. A file whose name the user gave may be reached through a symbolic
// link; a file whose name the program picked never is, and is created exclusively when new.
#pragma once

#include "platform/SystemFailure.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CAppendFile {
public:
    enum class Naming {
        User,    // a link is followed, to a regular file only
        Program, // a link in its place is refused
    };
    enum class Turn {
        Taken,  // the turn is held and the size is the file's own
        Busy,   // another writer held the file for the whole wait
        Failed, // the file could not be opened or locked; see Failure()
    };

    static constexpr const char* kNotRegularFile = "not a regular file";
    static constexpr const char* kLinkRefused = "a symbolic link, which is not followed here";

    explicit CAppendFile(Naming naming) : m_naming(naming) {}
    CAppendFile(const CAppendFile&) = delete;
    CAppendFile& operator=(const CAppendFile&) = delete;
    ~CAppendFile();

    // Opens (and creates with mode 0600) the file at path for appending, making its directory
    // when missing; false, with Failure() set, on failure.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // Takes the exclusive turn at the file, waiting at most waitMs for another writer's turn to
    // end. After the wait the path may name a new file (another writer rotated it): that one is
    // opened and waited for instead.
    Turn TakeTurn(uint32_t waitMs);
    // Appends text and returns how many of its bytes the file took: fewer when it refused the
    // rest (disk full, or a write that could not go on at once).
    size_t Append(const std::string& text);
    // Bytes in the file: its size at the turn plus what was appended since.
    uint64_t Size() const { return m_size; }
    // Within a turn: renames the file to path + suffix (replacing an older one; a link in that
    // place is refused), opens a new empty file at path and takes its turn. Where the user's
    // path is a link, the link stays and the file it leads to is renamed beside itself.
    Turn Rotate(const std::string& suffix, uint32_t waitMs);
    // The call that failed last, and what was wrong with the file when the system had nothing
    // against it (not a regular file, a link); null otherwise.
    SystemFailure Failure() const { return m_failure; }
    const char* Refusal() const { return m_refusal; }

private:
    bool OpenExisting(int flags);
    bool OpenNew(int flags);
    bool Adopt(int fd);
    bool StillAtPath() const;
    bool Fail(const SystemFailure& failure, const char* refusal = nullptr);

    const Naming m_naming;
    std::string m_path;
    int m_fd = -1;
    uint64_t m_size = 0;
    SystemFailure m_failure;
    const char* m_refusal = nullptr;
};
