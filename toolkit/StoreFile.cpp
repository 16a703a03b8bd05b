#include "toolkit/StoreFile.h"

#include "platform/FileLock.h"
#include "platform/StorePath.h"
#include "platform/SystemFailure.h"
#include "toolkit/ProblemLog.h"
#include "toolkit/VexTools.h"

namespace vextools {

namespace {

constexpr const char* kLockFile = "/.lock";

// The store's own refusal of a file beyond its limit: no call failed, the code says why.
SystemFailure TooLarge() {
    return SystemFailure{nullptr, FileTooLargeCode()};
}

bool ReadAt(const std::string& path, StoreText& text) {
    text.path = path;
    text.stamp = FileStamp();
    SystemFailure failure;
    switch (ReadFileBounded(path, kMaxStoreFileBytes, text.content, text.stamp, &failure)) {
    case FileReadResult::Whole:
    case FileReadResult::Missing:
        text.whole = true;
        return true;
    case FileReadResult::Truncated:
        text.whole = false;
        return true;
    case FileReadResult::Failed:
        ReportUnreadableFile(path, failure);
        break;
    }
    return false;
}

// Logs why a change of the file at path was refused and gives the result for the caller.
int32_t RefuseChange(const std::string& path, const std::string& why, int32_t hr,
                     const SystemFailure& failure) {
    ReportFileProblem(path, SystemErrorProblem(why, hr, failure));
    return hr;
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
    const std::string path = PathIn(store);
    if (!EnsureDirectory(store)) {
        return RefuseChange(path, "the store directory cannot be made", VEXTOOLS_E_STORE_WRITE,
                            LastSystemFailure(kMakeDirectoryCall));
    }
    CFileLock lock;
    if (!lock.Acquire(store + kLockFile)) {
        return RefuseChange(path, "the store cannot be locked", VEXTOOLS_E_STORE_WRITE,
                            lock.Failure());
    }
    StoreText current;
    if (!ReadAt(path, current)) {
        return VEXTOOLS_E_STORE_READ; // logged by the read
    }
    // Rewriting a file read in part would drop the rest of it.
    if (!current.whole) {
        return RefuseChange(path, "too large to be rewritten", VEXTOOLS_E_STORE_WRITE, TooLarge());
    }
    const std::optional<std::string> next = change(current);
    if (!next) {
        return S_OK;
    }
    if (next->size() > kMaxStoreFileBytes) {
        return RefuseChange(path, "the change would make it too large", VEXTOOLS_E_STORE_WRITE,
                            TooLarge());
    }
    SystemFailure failure;
    if (!ReplaceFileAtomically(path, *next, &failure)) {
        return RefuseChange(path, "cannot be written", VEXTOOLS_E_STORE_WRITE, failure);
    }
    return S_OK;
}

} // namespace vextools
