#include "support/PhoneProcess.h"

#include "platform/Event.h"
#include "tools/platform/posix/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kReadyPrefix = "READY ";
constexpr uint32_t kReaderDrainMs = 2000;
constexpr useconds_t kChildPollUs = 5000;

// ---- process helpers ----

std::string ProgramPath() {
    const char* dir = std::getenv("VEX_TEST_BIN_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/vexphone";
}

bool NamesReport(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--report") {
            return true;
        }
    }
    return false;
}

// Resetting to -1 makes a second call harmless; otherwise it could close an unrelated descriptor
// that has since got the same number.
void CloseIfOpen(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

} // namespace

// ---- PhoneEvent ----

std::optional<PhoneEvent> PhoneEvent::Parse(const std::string& line, size_t index) {
    std::optional<CReportLine> parsed = CReportLine::Parse(line);
    if (!parsed) {
        return std::nullopt;
    }
    return PhoneEvent(std::move(*parsed), index);
}

// ---- CPhoneProcess ----

CPhoneProcess::~CPhoneProcess() {
    Stop();
}

bool CPhoneProcess::Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          Report report) {
    if (IsRunning()) {
        return false;
    }
    std::vector<std::string> argv = {ProgramPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    if (report == Report::Taken && !NamesReport(args)) {
        argv.insert(argv.end(), {"--report", "-"});
    }
    std::vector<std::string> envp = MergedEnvironment(env);
    // The pointer arrays are built before the fork, since allocating memory in the child is not
    // async-signal-safe; argv and envp must stay unchanged until execve.
    std::vector<char*> argPointers = ExecPointers(argv);
    std::vector<char*> envPointers = ExecPointers(envp);

    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int errors[2] = {-1, -1};
    int wake[2] = {-1, -1};
    // A socket serves as stdin so that SendCommand can use send with MSG_NOSIGNAL; writing to a
    // pipe whose reader has gone would raise SIGPIPE in the test process.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0 ||
        pipe2(output, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0 ||
        pipe2(wake, O_CLOEXEC) != 0) {
        for (int* ends : {input, output, errors, wake}) {
            CloseIfOpen(ends[0]);
            CloseIfOpen(ends[1]);
        }
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl; if it died earlier, the
        // child already has another parent and must leave by itself.
        if (getppid() != parent) {
            _exit(127);
        }
        // dup2 leaves the copies without close-on-exec, so 0, 1 and 2 survive execve; close_range
        // then drops whatever else was inherited.
        dup2(input[1], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        dup2(errors[1], STDERR_FILENO);
        close_range(3, ~0u, 0);
        execve(argPointers[0], argPointers.data(), envPointers.data());
        _exit(127);
    }
    // The parent must drop its copies of the child's ends: with a write end still open here, the
    // reader would never see the end of output.
    close(input[1]);
    close(output[1]);
    close(errors[1]);
    if (pid < 0) {
        for (int fd : {input[0], output[0], errors[0], wake[0], wake[1]}) {
            close(fd);
        }
        return false;
    }
    m_pid = pid;
    // Where the kernel lacks pidfd_open this is -1, and WaitForChild falls back to polling
    // waitpid.
    m_pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    m_inputFd = input[0];
    m_wakeWrite = wake[1];
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ready.clear();
        m_readyTaken = 0;
        m_events.clear();
        m_stdoutPartial.clear();
        m_otherOutput.clear();
        m_errors.clear();
        m_outputEnded = false;
        m_exitStatus = -1;
    }
    const int stdoutFd = output[0];
    const int stderrFd = errors[0];
    const int wakeFd = wake[0];
    // The reader owns these three descriptors and closes them itself, after its last poll and
    // read.
    m_reader.Start([this, stdoutFd, stderrFd, wakeFd] {
        ReadOutput(stdoutFd, stderrFd, wakeFd);
        close(stdoutFd);
        close(stderrFd);
        close(wakeFd);
    });
    return true;
}

void CPhoneProcess::ReadOutput(int stdoutFd, int stderrFd, int wakeFd) {
    pollfd entries[3] = {{stdoutFd, POLLIN, 0}, {stderrFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    char buffer[4096];
    while (entries[0].fd >= 0 || entries[1].fd >= 0) {
        if (poll(entries, 3, -1) < 0 && errno != EINTR) {
            break;
        }
        const bool streamReady = (entries[0].fd >= 0 && entries[0].revents != 0) ||
                                 (entries[1].fd >= 0 && entries[1].revents != 0);
        // Asked to end: only once nothing is left to read.
        if (!streamReady && entries[2].revents != 0) {
            break;
        }
        for (int stream = 0; stream < 2; ++stream) {
            if (entries[stream].fd < 0 || entries[stream].revents == 0) {
                continue;
            }
            // A hang-up also sets revents, so the read is what tells the end: 0 or an error
            // retires this stream, and the loop ends once both are retired.
            const ssize_t got = read(entries[stream].fd, buffer, sizeof(buffer));
            if (got <= 0) {
                entries[stream].fd = -1; // poll ignores it from now on
                continue;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            if (stream == 1) {
                m_errors.append(buffer, static_cast<size_t>(got));
                continue;
            }
            m_stdoutPartial.append(buffer, static_cast<size_t>(got));
            // A read may stop in mid-line: if it brings one full line and then REA, the line is
            // taken and REA waits in m_stdoutPartial for the next read.
            for (size_t end; (end = m_stdoutPartial.find('\n')) != std::string::npos;) {
                TakeLine(m_stdoutPartial.substr(0, end));
                m_stdoutPartial.erase(0, end + 1);
            }
            m_changed.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outputEnded = true;
    m_changed.notify_all();
}

// Called with m_mutex held. An event's index is the count of events before it, so it equals its
// position in m_events.
void CPhoneProcess::TakeLine(const std::string& line) {
    if (line.compare(0, std::char_traits<char>::length(kReadyPrefix), kReadyPrefix) == 0) {
        m_ready.push_back(line.substr(std::char_traits<char>::length(kReadyPrefix)));
        return;
    }
    if (std::optional<PhoneEvent> event = PhoneEvent::Parse(line, m_events.size())) {
        m_events.push_back(std::move(*event));
        return;
    }
    m_otherOutput += line + "\n";
}

std::string CPhoneProcess::WaitForReady(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool ready = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return m_readyTaken < m_ready.size() || m_outputEnded;
    });
    // The end of output also wakes the wait, but ready texts that came before it are still handed
    // out, one per call in order.
    if (!ready || m_readyTaken >= m_ready.size()) {
        return std::string();
    }
    return m_ready[m_readyTaken++];
}

bool CPhoneProcess::SendCommand(const std::string& line) {
    if (m_inputFd < 0) {
        return false;
    }
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = send(m_inputFd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

void CPhoneProcess::CloseInput() {
    CloseIfOpen(m_inputFd);
}

std::optional<PhoneEvent> CPhoneProcess::WaitForEvent(const PhoneEventMatch& match,
                                                      uint32_t timeoutMs, size_t from) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // next lives outside the predicate, so a later wake-up tests just the new events. With from =
    // 2, events 0 and 1 are skipped. match runs under m_mutex and must not call methods that lock
    // it.
    size_t next = from;
    std::optional<PhoneEvent> found;
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (; next < m_events.size() && !found; ++next) {
            if (match(m_events[next])) {
                found = m_events[next];
            }
        }
        return found.has_value() || m_outputEnded;
    });
    return found;
}

std::vector<PhoneEvent> CPhoneProcess::EventsMatching(const PhoneEventMatch& match) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<PhoneEvent> matching;
    for (const PhoneEvent& event : m_events) {
        if (match(event)) {
            matching.push_back(event);
        }
    }
    return matching;
}

size_t CPhoneProcess::EventCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events.size();
}

std::string CPhoneProcess::OtherOutput() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_otherOutput;
}

std::string CPhoneProcess::ErrorOutput() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errors;
}

int CPhoneProcess::WaitForExit(uint32_t timeoutMs) {
    if (m_pid <= 0) {
        return m_exitStatus;
    }
    int status = 0;
    if (!WaitForChild(timeoutMs, status)) {
        return -1;
    }
    m_exitStatus = DecodeExitStatus(status);
    // Once reaped, the pid may be reused, so it is forgotten here; later calls return the stored
    // status and SendSignal refuses.
    m_pid = -1;
    CloseDescriptors();
    return m_exitStatus;
}

bool CPhoneProcess::WaitForChild(uint32_t timeoutMs, int& status) {
    if (m_pidFd >= 0) {
        pollfd entry{m_pidFd, POLLIN, 0};
        // The descriptor turns readable when the child ends, so waitpid does not block. INFINITE
        // becomes a negative int, which poll takes as no time limit.
        return poll(&entry, 1, static_cast<int>(timeoutMs)) > 0 &&
               waitpid(m_pid, &status, 0) == m_pid;
    }
    // Without a process descriptor (an old kernel), the child is looked at every few ms.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const pid_t ended = waitpid(m_pid, &status, WNOHANG);
        if (ended == m_pid) {
            return true;
        }
        // The deadline is checked after waitpid, so even a time-out of 0 looks at the child once.
        if (ended < 0 || (timeoutMs != INFINITE && std::chrono::steady_clock::now() >= end)) {
            return false;
        }
        usleep(kChildPollUs);
    }
}

bool CPhoneProcess::SendSignal(int signal) {
    // kill with 0 or -1 would reach a whole group of processes instead of the child.
    return m_pid > 0 && kill(m_pid, signal) == 0;
}

int CPhoneProcess::Stop(uint32_t timeoutMs) {
    // Each step gets the full timeoutMs: with 5000, an unresponsive child is killed after about 10
    // s. The last wait has no limit because SIGKILL cannot be caught or ignored.
    if (m_pid > 0) {
        SendCommand("quit");
        int status = WaitForExit(timeoutMs);
        if (status < 0 && SendSignal(SIGTERM)) {
            status = WaitForExit(timeoutMs);
        }
        if (status < 0 && SendSignal(SIGKILL)) {
            WaitForExit(INFINITE);
        }
    }
    CloseDescriptors();
    return m_exitStatus;
}

void CPhoneProcess::CloseDescriptors() {
    CloseIfOpen(m_inputFd);
    CloseIfOpen(m_pidFd);
    // The reader ends by itself at the end of the child's output; it is told to end only when
    // something else still holds the pipes open.
    if (m_reader.IsRunning() && !m_reader.Join(kReaderDrainMs)) {
        // ReadOutput leaves its loop on this byte once neither stream has anything waiting.
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = write(m_wakeWrite, &byte, 1);
        m_reader.Join(INFINITE);
    }
    CloseIfOpen(m_wakeWrite);
}
