#include "toolkit/StoreFile.h"

#include "platform/FileLock.h"
#include "platform/StorePath.h"
#include "toolkit/VexTools.h"

namespace vextools {

namespace {

constexpr const char* kLockFile = "/.lock";

bool ReadAt(const std::string& path, StoreText& text) {
    text.path = path;
    text.stamp = FileStamp();
    switch (ReadFileBounded(path, kMaxStoreFileBytes, text.content, text.stamp)) {
    case FileReadResult::Whole:
    case FileReadResult::Missing:
        text.whole = true;
        return true;
    case FileReadResult::Truncated:
        text.whole = false;
        return true;
    case FileReadResult::Failed:
        break;
    }
    return false;
}

} // namespace

std::string CStoreFile::PathIn(const std::string& store) const {
    return store + '/' + m_fileName;
}

bool CStoreFile::Read(StoreText& text) const {
    return ReadAt(PathIn(VexHomeDirectory()), text);
}

int32_t CStoreFile::Update(const Change& change) const {
    const std::string store = VexHomeDirectory();
    CFileLock lock;
    if (!EnsureDirectory(store) || !lock.Acquire(store + kLockFile)) {
        return VEXTOOLS_E_STORE_WRITE;
    }
    StoreText current;
    if (!ReadAt(PathIn(store), current)) {
        return VEXTOOLS_E_STORE_READ;
    }
    // Rewriting a file read in part would drop the rest of it.
    if (!current.whole) {
        return VEXTOOLS_E_STORE_WRITE;
    }
    const std::optional<std::string> next = change(current);
    if (!next) {
        return S_OK;
    }
    if (next->size() > kMaxStoreFileBytes || !ReplaceFileAtomically(current.path, *next)) {
        return VEXTOOLS_E_STORE_WRITE;
    }
    return S_OK;
}

} // namespace vextools
