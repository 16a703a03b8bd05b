#include "toolkit/ProblemLog.h"

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "toolkit/LogWriter.h"

#include <filesystem>
#include <map>

namespace vextools {

namespace {

struct ReportedVersions {
    CMutex lock; // guards stamps
    // path -> the version last reported
    std::map<std::string, FileStamp> stamps VEX_GUARDED_BY(lock);
};

ReportedVersions& Reported() {
    static ReportedVersions reported;
    return reported;
}

// True for the first report of this version of the file.
bool IsNewVersion(const std::string& path, const FileStamp& stamp) {
    ReportedVersions& reported = Reported();
    CMutexLock guard(reported.lock);
    auto found = reported.stamps.find(path);
    if (found != reported.stamps.end() && found->second == stamp) {
        return false;
    }
    reported.stamps[path] = stamp;
    return true;
}

// A FIFO, a device or a directory where a file should be.
bool IsOtherThanRegularFile(const std::string& path) {
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

} // namespace

void ReportFileProblemOnce(const std::string& path, const FileStamp& stamp,
                           const std::string& problem) {
    if (IsNewVersion(path, stamp)) {
        ReportFileProblem(path, problem);
    }
}

void ReportFileProblem(const std::string& path, const std::string& problem) {
    WriteLogEntry(kToolkitLogName, path + ": " + problem);
}

std::string SystemErrorProblem(const std::string& what, int32_t hr, const SystemFailure& failure) {
    const std::string why =
        failure.call != nullptr ? FailureText(failure) : SystemCodeText(failure.code);
    return what + ": " + ResultMessage(hr, static_cast<uint32_t>(failure.code)) + " (" + why + ")";
}

void ReportUnreadableFile(const std::string& path, const SystemFailure& failure) {
    FileStamp stamp; // a path that cannot even be examined counts as one version
    StatFile(path, stamp);
    const char* what =
        IsOtherThanRegularFile(path) ? "is not a regular file, not read" : "cannot be read";
    ReportFileProblemOnce(path, stamp, SystemErrorProblem(what, VEXTOOLS_E_STORE_READ, failure));
}

} // namespace vextools
