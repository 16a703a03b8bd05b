#include "bench/MarkdownReport.h"

#include "platform/Event.h"
#include "tools/platform/Descriptor.h"
#include "tools/platform/ExecutablePath.h"
#include "tools/platform/Readiness.h"
#include "tools/platform/posix/ChildProcess.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace bench {

namespace {

constexpr const char* kMarkdownOption = "--markdown";

// Copies what the child writes to ours as it comes, and keeps its standard output.
void PassOutputOn(CChildProcess& child, std::string& kept) {
    ReadinessEntry entries[2] = {};
    entries[0].fd = child.OutputFd();
    entries[1].fd = child.ErrorFd();
    const int targets[2] = {STDOUT_FILENO, STDERR_FILENO};
    char buffer[4096];
    while (entries[0].fd >= 0 || entries[1].fd >= 0) {
        for (ReadinessEntry& entry : entries) {
            entry.wantRead = entry.fd >= 0;
        }
        if (WaitForReadiness(entries, 2, kWaitForever) < 0) {
            return;
        }
        for (int k = 0; k < 2; ++k) {
            if (!entries[k].readable && !entries[k].hungUp) {
                continue;
            }
            const ssize_t got = read(entries[k].fd, buffer, sizeof buffer);
            if (got <= 0) {
                entries[k].fd = -1;
                continue;
            }
            if (k == 0) {
                kept.append(buffer, static_cast<size_t>(got));
            }
            if (write(targets[k], buffer, static_cast<size_t>(got)) < 0) {
                entries[k].fd = -1;
            }
        }
    }
}

// The first line a program prints, or empty when it cannot be run.
std::string FirstLineOf(const std::string& program, const std::vector<std::string>& args) {
    CChildProcess child;
    std::string error;
    if (!child.Start(program, args, {}, error)) {
        return "";
    }
    child.CloseInput();
    std::string output;
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(child.OutputFd(), buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<size_t>(got));
    }
    child.Wait(5000);
    return output.substr(0, output.find('\n'));
}

// git on the search path, found without a shell.
std::string GitProgram() {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const std::string candidate = folder + "/git";
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// The commit of the source tree the benchmark was built from, marked when the tree has changes.
std::string SourceCommit() {
    const std::string git = GitProgram();
    if (git.empty()) {
        return "unknown (no git)";
    }
    const std::string commit =
        FirstLineOf(git, {"-C", VEX_SOURCE_DIR, "rev-parse", "--short", "HEAD"});
    if (commit.empty()) {
        return "unknown";
    }
    const std::string changes =
        FirstLineOf(git, {"-C", VEX_SOURCE_DIR, "status", "--porcelain", "--untracked-files=no"});
    return changes.empty() ? commit : commit + " with uncommitted changes";
}

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one;
    std::string five;
    std::string fifteen;
    file >> one >> five >> fifteen;
    return one.empty() ? "unknown" : one + " / " + five + " / " + fifteen;
}

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
    return text;
}

std::string CommandText(const char* program, const std::vector<std::string>& args) {
    std::string text = program;
    for (const std::string& arg : args) {
        text += " " + arg;
    }
    return text;
}

void ReportUnwritablePage(const char* program, const std::string& file,
                          const SystemFailure& failure) {
    std::fprintf(stderr, "%s: cannot write %s: %s\n", program, file.c_str(),
                 FailureText(failure).c_str());
}

bool WritePage(const CDescriptor& page, const std::string& heading, const std::string& output) {
    std::string text = heading + "```text\n" + output;
    if (!output.empty() && output.back() != '\n') {
        text += '\n';
    }
    return WriteAll(page.Get(), text + "```\n");
}

// The arguments without "--markdown FILE", and FILE (empty when it is not asked for); false
// with a message when --markdown has no file.
bool TakeMarkdownOption(int argc, char** argv, std::vector<std::string>& rest, std::string& file,
                        std::string& error) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kMarkdownOption) != 0) {
            rest.emplace_back(argv[i]);
            continue;
        }
        if (i + 1 >= argc) {
            error = "--markdown needs a file";
            return false;
        }
        file = argv[++i];
    }
    return true;
}

int RunWithMarkdownPage(const char* program, const std::vector<std::string>& args,
                        const std::string& file) {
    // The page is a file the user named: a link is followed to a regular file only. It is
    // opened first, so that a page that cannot be written costs no run.
    SystemFailure failure;
    const CDescriptor page(OpenOutputFile(file, &failure));
    if (!page.IsOpen()) {
        ReportUnwritablePage(program, file, failure);
        return 1;
    }
    std::ostringstream heading;
    heading << "# " << program << ", " << UtcNow() << "\n\n"
            << "- commit: " << SourceCommit() << "\n"
            << "- machine: " << std::thread::hardware_concurrency()
            << " processors; load average (1 / 5 / 15 min) at the start: " << LoadAverage() << "\n"
            << "- command: `" << CommandText(program, args) << "`\n\n";
    CChildProcess child;
    std::string error;
    if (!child.Start(ExecutablePath(), args, {}, error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return 1;
    }
    child.CloseInput();
    std::string output;
    PassOutputOn(child, output);
    const int status = child.Wait(INFINITE);
    heading << "- load average at the end: " << LoadAverage() << "; exit status " << status
            << "\n\n";
    if (!WritePage(page, heading.str(), output)) {
        ReportUnwritablePage(program, file, LastSystemFailure("write"));
        return 1;
    }
    return status;
}

} // namespace

int RunAsMarkdownPageIfAsked(int argc, char** argv, const char* program) {
    std::vector<std::string> args;
    std::string file;
    std::string error;
    if (!TakeMarkdownOption(argc, argv, args, file, error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return 2;
    }
    return file.empty() ? -1 : RunWithMarkdownPage(program, args, file);
}

} // namespace bench
