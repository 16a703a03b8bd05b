#include "toolkit/posix/RegistryStore.h"

#include "platform/FileIo.h"
#include "platform/StorePath.h"
#include "toolkit/ProblemLog.h"
#include "toolkit/TextHelpers.h"

namespace vextools {

namespace {

constexpr const char* kRegistryFile = "/registry.reg";

struct RootName {
    uintptr_t handle;
    const char* name;
};

constexpr RootName kRoots[] = {{0x80000000u, "hkey_classes_root"},
                               {0x80000001u, "hkey_current_user"},
                               {0x80000002u, "hkey_local_machine"},
                               {0x80000003u, "hkey_users"},
                               {0x80000005u, "hkey_current_config"}};

std::string TrimBackslashes(const std::string& path) {
    const size_t first = path.find_first_not_of('\\');
    if (first == std::string::npos) {
        return std::string();
    }
    return path.substr(first, path.find_last_not_of('\\') - first + 1);
}

} // namespace

RegistryContent LoadStoreRegistry() {
    const std::string path = VexHomeDirectory() + kRegistryFile;
    std::string text;
    FileStamp stamp;
    SystemFailure failure;
    switch (ReadFileBounded(path, kMaxRegistryBytes, text, stamp, &failure)) {
    case FileReadResult::Missing:
        return RegistryContent();
    case FileReadResult::Failed:
        ReportUnreadableFile(path, failure);
        return RegistryContent();
    case FileReadResult::Truncated: {
        DropCutLine(text);
        RegistryContent content = ParseRegistryText(text);
        ReportFileProblemOnce(path, stamp,
                              content.problem.empty()
                                  ? "larger than " + std::to_string(kMaxRegistryBytes) +
                                        " bytes; only the whole lines before that are read"
                                  : content.problem);
        return content;
    }
    case FileReadResult::Whole:
        break;
    }
    RegistryContent content = ParseRegistryText(text);
    if (!content.problem.empty()) {
        ReportFileProblemOnce(path, stamp, content.problem);
    }
    return content;
}

bool RegistryKeyPath(uintptr_t root, const std::string& path, std::string& keyPath) {
    for (const RootName& entry : kRoots) {
        if (entry.handle == root) {
            const std::string under = TrimBackslashes(path);
            keyPath = under.empty() ? entry.name : entry.name + ('\\' + LowerAscii(under));
            return true;
        }
    }
    return false;
}

} // namespace vextools
