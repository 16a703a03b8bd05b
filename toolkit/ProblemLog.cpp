#include "toolkit/ProblemLog.h"

#include "toolkit/LogWriter.h"

#include <map>
#include <mutex>

namespace vextools {

namespace {

struct ReportedVersions {
    std::mutex lock;                         // guards stamps
    std::map<std::string, FileStamp> stamps; // path -> the version last reported
};

ReportedVersions& Reported() {
    static ReportedVersions reported;
    return reported;
}

// True for the first report of this version of the file.
bool IsNewVersion(const std::string& path, const FileStamp& stamp) {
    ReportedVersions& reported = Reported();
    std::lock_guard<std::mutex> guard(reported.lock);
    auto found = reported.stamps.find(path);
    if (found != reported.stamps.end() && found->second == stamp) {
        return false;
    }
    reported.stamps[path] = stamp;
    return true;
}

} // namespace

void ReportFileProblemOnce(const std::string& path, const FileStamp& stamp,
                           const std::string& problem) {
    if (IsNewVersion(path, stamp)) {
        WriteLogEntry(kToolkitLogName, path + ": " + problem);
    }
}

} // namespace vextools
