// One file of the store that the toolkit owns, replaced whole on every change.
//
// Readers take no lock: a change is written to a temporary file, flushed and renamed into place,
// so a reader sees the old or the new file whole, also when a writer is killed half-way.
// Changes are serialised across threads and processes by an exclusive lock on $VEX_HOME/.lock,
// held from the read of the current content to the rename of the new one, so that two writers
// at once lose nothing.
#pragma once

#include "platform/FileIo.h"

#include <functional>
#include <optional>
#include <string>

namespace vextools {

// A store file is read up to this size; a larger one is read in part and never rewritten, and a
// change that would make it larger is refused.
constexpr size_t kMaxStoreFileBytes = 1024 * 1024;

struct StoreText {
    std::string path;
    std::string content; // a missing file reads as empty
    FileStamp stamp;
    bool whole = true; // false when the file is larger than kMaxStoreFileBytes
};

class CStoreFile {
public:
    explicit CStoreFile(const char* fileName) : m_fileName(fileName) {}

    // False when the file exists but cannot be read.
    bool Read(StoreText& text) const;

    // Gives change the current content; the content it returns replaces the file, nothing
    // leaves it alone. Returns S_OK, or a negative result when the store cannot be read or written.
    using Change = std::function<std::optional<std::string>(const StoreText& current)>;
    int32_t Update(const Change& change) const;

private:
    std::string PathIn(const std::string& store) const;

    const char* m_fileName;
};

} // namespace vextools
