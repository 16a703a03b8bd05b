// Whole-file reads and writes for the store: bounded reads, atomic replacement, single-write
// appends.
#pragma once

#include "platform/SystemFailure.h"

#include <cstddef>
#include <cstdint>
#include <string>

// What identifies one version of a file: a replaced or rewritten file gets another stamp.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNs = 0;

    bool operator==(const FileStamp& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modifiedNs == other.modifiedNs;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

enum class FileReadResult {
    Whole,     // the whole file is in the buffer
    Truncated, // the file is larger than the limit; the buffer holds its first maxBytes
    Missing,   // no such file
    Failed,    // it exists but cannot be read
};

// Stamp of the file at path; false when it cannot be examined (missing included).
bool StatFile(const std::string& path, FileStamp& stamp);

// Reads at most maxBytes of the file into content; stamp is that of the file actually read.
// The open never blocks (a FIFO or a device at path is not waited on), and anything but a
// regular file is Failed. On Failed, failure (when given) receives the call that failed, or for
// a file that is no regular file no call and EISDIR for a directory, EINVAL for the rest.
FileReadResult ReadFileBounded(const std::string& path, size_t maxBytes, std::string& content,
                               FileStamp& stamp, SystemFailure* failure = nullptr);

// Replaces path with content so that a reader sees either the old or the new file whole, even
// when the writer is killed: the content goes to path + ".tmp", is flushed to disk and renamed
// into place. Writers of the same path must be serialised by the caller (the temporary name is
// fixed, so a leftover of a killed writer, of whatever kind, is removed first; the temporary is
// then made exclusively). A symbolic link at path or at the temporary's name is refused (no call,
// ELOOP): both names are the program's. New files get mode 0600. On failure failure (when
// given) receives the call that failed.
bool ReplaceFileAtomically(const std::string& path, const std::string& content,
                           SystemFailure* failure = nullptr);

// Appends text to the file (created with mode 0600) with one write, so that concurrent
// appenders never interleave within an entry. The open never blocks, only a regular file is
// written to, and a symbolic link at path is not followed.
bool AppendInOneWrite(const std::string& path, const std::string& text);

// Writes text to standard error with one write.
bool WriteToStandardError(const std::string& text);
