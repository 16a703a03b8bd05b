#include "tools/platform/posix/ChildProcess.h"

#include "platform/Event.h"
#include "platform/SystemFailure.h"
#include "platform/Tick.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How often a waiting parent looks whether the child has ended.
constexpr uint32_t kReapPollMs = 5;

std::string NameOf(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

// A pipe whose both ends are closed on exec; false on failure.
bool MakePipe(CDescriptor& readEnd, CDescriptor& writeEnd) {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    readEnd = CDescriptor(ends[0]);
    writeEnd = CDescriptor(ends[1]);
    return true;
}

// Runs in the child: only async-signal-safe calls between fork and exec. A failed exec reports
// its errno through the report pipe, which a successful exec closes unseen.
[[noreturn]] void RunChild(pid_t parent, int input, int output, int errors, int report,
                           char* const* argv, char* const* envp) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(127);
    }
    dup2(input, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(errors, STDERR_FILENO);
    // Everything above the three standard descriptors is closed except the report pipe, which
    // closes itself at the exec.
    for (int fd = 3; fd < report; ++fd) {
        close(fd);
    }
    close_range(static_cast<unsigned>(report) + 1, ~0u, 0);
    execve(argv[0], argv, envp);
    const int error = errno;
    [[maybe_unused]] const ssize_t ignored = write(report, &error, sizeof error);
    _exit(127);
}

} // namespace

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const std::string& added : extra) {
            replaced = replaced || NameOf(added) == NameOf(text);
        }
        if (!replaced) {
            merged.push_back(text);
        }
    }
    merged.insert(merged.end(), extra.begin(), extra.end());
    return merged;
}

std::vector<char*> ExecPointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

int DecodeExitStatus(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : CChildProcess::kStillRunning;
}

CChildProcess::~CChildProcess() {
    if (IsRunning()) {
        Signal(SIGKILL);
        Wait(INFINITE);
    }
}

bool CChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, std::string& error) {
    if (IsRunning()) {
        error = "a child is running already";
        return false;
    }
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = MergedEnvironment(env);
    std::vector<char*> argPointers = ExecPointers(argv);
    std::vector<char*> envPointers = ExecPointers(envp);

    CDescriptor childInput, childOutput, childErrors, reportRead, reportWrite;
    if (!MakePipe(childInput, m_input) || !MakePipe(m_output, childOutput) ||
        !MakePipe(m_errors, childErrors) || !MakePipe(reportRead, reportWrite)) {
        error = "cannot make pipes: " + FailureText(LastSystemFailure("pipe2"));
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        RunChild(parent, childInput.Get(), childOutput.Get(), childErrors.Get(), reportWrite.Get(),
                 argPointers.data(), envPointers.data());
    }
    if (pid < 0) {
        error = "cannot start a process: " + FailureText(LastSystemFailure("fork"));
        return false;
    }
    m_pid = pid;
    m_status = kStillRunning;
    reportWrite.Close();
    int execError = 0;
    ssize_t got;
    do {
        got = read(reportRead.Get(), &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof execError)) {
        Wait(INFINITE);
        error = "cannot run " + program + ": " + FailureText(SystemFailure{"execve", execError});
        return false;
    }
    return true;
}

bool CChildProcess::WriteInput(const std::string& text) {
    return m_input.IsOpen() && WriteAll(m_input.Get(), text);
}

int CChildProcess::Wait(uint32_t timeoutMs) {
    if (!IsRunning()) {
        return m_status;
    }
    const uint32_t start = GetTickCount();
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(m_pid, &status, WNOHANG);
        if (ended == m_pid || (ended < 0 && errno != EINTR)) {
            m_status = ended == m_pid ? DecodeExitStatus(status) : kStillRunning;
            m_pid = -1;
            return m_status;
        }
        if (timeoutMs != INFINITE && GetTickCount() - start >= timeoutMs) {
            return kStillRunning;
        }
        Sleep(kReapPollMs);
    }
}

bool CChildProcess::Signal(int signal) {
    return IsRunning() && kill(m_pid, signal) == 0;
}

int CChildProcess::Stop(uint32_t graceMs) {
    if (!IsRunning()) {
        return m_status;
    }
    Signal(SIGTERM);
    if (Wait(graceMs) == kStillRunning) {
        Signal(SIGKILL);
        Wait(INFINITE);
    }
    return m_status;
}
