#include "tools/platform/posix/OpenFiles.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kProcesses = "/proc";
constexpr const char* kOwnDescriptors = "/proc/self/fd";
// A command line longer than this is cut: it is shown to a person, not run.
constexpr size_t kMaxCommandLineBytes = 4096;

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool Stat(const std::string& path, struct stat& status) {
    return stat(path.c_str(), &status) == 0;
}

// True when one of the descriptors in the folder refers to the wanted file.
bool FolderHoldsFile(const std::string& folder, const struct stat& wanted) {
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = readdir(directory)) {
        struct stat held {};
        if (entry->d_name[0] != '.' && Stat(folder + "/" + entry->d_name, held) &&
            SameFile(held, wanted)) {
            found = true;
            break;
        }
    }
    closedir(directory);
    return found;
}

std::string ReadSmallFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string text;
    text.resize(kMaxCommandLineBytes);
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(file.gcount()));
    return text;
}

FileHolder HolderOf(pid_t pid) {
    const std::string folder = std::string(kProcesses) + "/" + std::to_string(pid);
    FileHolder holder;
    holder.pid = pid;
    holder.name = ReadSmallFile(folder + "/comm");
    if (!holder.name.empty() && holder.name.back() == '\n') {
        holder.name.pop_back();
    }
    holder.commandLine = ReadSmallFile(folder + "/cmdline");
    while (!holder.commandLine.empty() && holder.commandLine.back() == '\0') {
        holder.commandLine.pop_back();
    }
    for (char& c : holder.commandLine) {
        c = c == '\0' ? ' ' : c;
    }
    return holder;
}

pid_t ProcessNumber(const char* name) {
    char* end = nullptr;
    const long value = std::strtol(name, &end, 10);
    return *name != '\0' && *end == '\0' && value > 0 ? static_cast<pid_t>(value) : 0;
}

} // namespace

bool ProcessHasFileOpen(const std::string& path) {
    struct stat wanted {};
    return Stat(path, wanted) && FolderHoldsFile(kOwnDescriptors, wanted);
}

std::vector<FileHolder> ProcessesHoldingFile(const std::string& path) {
    std::vector<FileHolder> holders;
    struct stat wanted {};
    DIR* processes = Stat(path, wanted) ? opendir(kProcesses) : nullptr;
    if (processes == nullptr) {
        return holders;
    }
    while (const dirent* entry = readdir(processes)) {
        const pid_t pid = ProcessNumber(entry->d_name);
        if (pid != 0 && pid != getpid() &&
            FolderHoldsFile(std::string(kProcesses) + "/" + entry->d_name + "/fd", wanted)) {
            holders.push_back(HolderOf(pid));
        }
    }
    closedir(processes);
    return holders;
}

std::string FileGroupName(const std::string& path) {
    struct stat status {};
    if (!Stat(path, status)) {
        return "";
    }
    group entry{};
    group* found = nullptr;
    char buffer[4096];
    if (getgrgid_r(status.st_gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        return found->gr_name;
    }
    return std::to_string(status.st_gid);
}
