// A file descriptor with one owner, and the non-blocking byte transfers the tools run their
// event loops on.
#pragma once

#include "platform/SystemFailure.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

// Outcome of one non-blocking transfer.
enum class TransferState {
    Done,       // count bytes moved (at least one)
    WouldBlock, // nothing can move now; wait for readiness
    Ended,      // reading: the far end is gone (end of file, or a hung-up line)
    Failed,     // any other error
};

struct TransferResult {
    TransferState state = TransferState::Failed;
    size_t count = 0;
};

class CDescriptor {
public:
    CDescriptor() = default;
    explicit CDescriptor(int fd) : m_fd(fd) {}
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    CDescriptor(CDescriptor&& other) noexcept : m_fd(other.Release()) {}
    CDescriptor& operator=(CDescriptor&& other) noexcept {
        if (this != &other) {
            Close();
            m_fd = other.Release();
        }
        return *this;
    }
    ~CDescriptor() { Close(); }

    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    int Release() { return std::exchange(m_fd, -1); }
    // Closes what it holds, if anything; the one part each system does its own way.
    void Close();

private:
    int m_fd = -1;
};

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// Puts the descriptor in non-blocking mode, or back in blocking mode; false on failure.
bool SetNonBlocking(int fd);
bool SetBlocking(int fd);

// One read or write of at most count bytes, retried on interruption. A hung-up terminal reads
// as Ended (the kernel reports it as an I/O error).
TransferResult ReadSome(int fd, uint8_t* buffer, size_t count);
TransferResult WriteSome(int fd, const uint8_t* data, size_t count);

// Writes all of text, waiting while the descriptor is full; false when it cannot be written.
// A single line goes out with one write where the descriptor takes it whole, so that lines of
// several writers do not interleave.
bool WriteAll(int fd, const std::string& text);

// Creates or truncates a file the user named for writing (mode 0600, close-on-exec); -1, with
// the call that failed in failure (when given), on failure. The open never waits (a FIFO that
// nobody reads fails with ENXIO), and a symbolic link is followed to a regular file only (an
// open refused with EINVAL otherwise).
int OpenOutputFile(const std::string& path, SystemFailure* failure = nullptr);
