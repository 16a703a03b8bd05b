#include "tools/platform/StopSignals.h"

#include "tools/platform/Descriptor.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The write end the handler uses; a plain int, as a handler may touch nothing else.
volatile sig_atomic_t g_wakeFd = -1;
volatile sig_atomic_t g_lastSignal = 0;

void OnStopSignal(int signal) {
    const int savedErrno = errno;
    g_lastSignal = signal;
    const int fd = g_wakeFd;
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

struct CWakePipe::State {
    CDescriptor read;
    CDescriptor write;
};

CWakePipe::CWakePipe() : m_state(std::make_unique<State>()) {
    int ends[2] = {-1, -1};
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_state->read = CDescriptor(ends[0]);
        m_state->write = CDescriptor(ends[1]);
    }
}

CWakePipe::~CWakePipe() = default;

bool CWakePipe::IsValid() const {
    return m_state->read.IsOpen() && m_state->write.IsOpen();
}

int CWakePipe::ReadFd() const {
    return m_state->read.Get();
}

void CWakePipe::Notify() const {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(m_state->write.Get(), &byte, 1);
}

void CWakePipe::Drain() const {
    char bytes[64];
    while (read(m_state->read.Get(), bytes, sizeof(bytes)) > 0) {
    }
}

bool NotifyOnStopSignals(const CWakePipe& wake) {
    if (!wake.IsValid()) {
        return false;
    }
    g_wakeFd = wake.m_state->write.Get();
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0 &&
           sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

int LastStopSignal() {
    return g_lastSignal;
}
