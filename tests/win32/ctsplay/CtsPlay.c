/* Test fixture, never shipped: plays the CTS line of pseudo-terminals inside wine's process.
 *
 * Wine's serial layer reads CTS with TIOCMGET, counts line changes with TIOCGICOUNT and polls
 * TIOCSERGETLSR; a pseudo-terminal answers all three with ENOTTY, so GetCommModemStatus and
 * WaitCommEvent fail on a pty-backed COM port. Loaded with LD_PRELOAD into wine's 32-bit
 * process, this library answers them on pseudo-terminal descriptors from the file named by
 * VEX_CTS_CONTROL: CTS is on unless the file's first byte is '0' (a missing file: on). As on
 * the Linux side, a pseudo-terminal whose far end has gone (hung up) reads as CTS off, the way
 * a serial line drops CTS when the phone goes. Each change of that state counts as one CTS
 * transition. Wine's 32-bit side calls the C library's __ioctl_time64, so that entry is
 * interposed beside ioctl. The network serial tests build it for the machine itself and preload
 * it into ser2net, which serves a pseudo-terminal's modem lines the same way.
 *
 * Wine does not refuse a second open of a serial device that another program holds without
 * sharing, so the fixture plays that too: while the file named by VEX_PORT_BUSY starts with
 * '1', opening a pseudo-terminal fails with EAGAIN, which wine reports to the opener as the
 * system's sharing violation. Wine's server makes those opens, so it is preloaded as well (a
 * path relative to a directory descriptor is taken as relative to the working directory: wine
 * opens devices by their full name). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

typedef int (*IoctlEntry)(int, unsigned long, ...);

static pthread_mutex_t line_lock = PTHREAD_MUTEX_INITIALIZER; /* guards the two below */
static int last_cts = -1;
static int cts_transitions = 0;

static int IsPseudoTerminal(int fd) {
    char link[32];
    char target[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0) {
        return 0;
    }
    target[length] = '\0';
    return strncmp(target, "/dev/pts/", 9) == 0;
}

typedef int (*OpenEntry)(const char*, int, ...);
typedef int (*OpenAtEntry)(int, const char*, int, ...);

static int ForwardOpen(const char* name, const char* path, int flags, mode_t mode) {
    OpenEntry next = (OpenEntry)dlsym(RTLD_NEXT, name);
    return next != NULL ? next(path, flags, mode) : -1;
}

/* The first byte of the control file named by the variable; fallback when there is none. */
static char ControlState(const char* variable, char fallback) {
    const char* path = getenv(variable);
    char state = fallback;
    if (path != NULL) {
        const int fd = ForwardOpen("open", path, O_RDONLY | O_CLOEXEC, 0);
        if (fd >= 0) {
            if (read(fd, &state, 1) != 1) {
                state = fallback;
            }
            close(fd);
        }
    }
    return state;
}

static int ControlledCts(void) {
    return ControlState("VEX_CTS_CONTROL", '1') != '0';
}

/* Whether an open of path is refused as one of a port that another program holds. */
static int RefusedAsBusy(const char* path) {
    if (ControlState("VEX_PORT_BUSY", '0') != '1') {
        return 0;
    }
    char* resolved = realpath(path, NULL);
    const int busy = resolved != NULL && strncmp(resolved, "/dev/pts/", 9) == 0;
    free(resolved);
    return busy;
}

static int FarEndGone(int fd) {
    struct pollfd line = {fd, POLLIN, 0};
    return poll(&line, 1, 0) > 0 && (line.revents & POLLHUP) != 0;
}

/* The current CTS state of the line and the number of transitions seen so far. */
static int ReadLine(int fd, int* transitions) {
    const int cts = ControlledCts() && !FarEndGone(fd);
    pthread_mutex_lock(&line_lock);
    if (last_cts >= 0 && cts != last_cts) {
        ++cts_transitions;
    }
    last_cts = cts;
    *transitions = cts_transitions;
    pthread_mutex_unlock(&line_lock);
    return cts;
}

/* Answers the three modem-line requests on a pseudo-terminal; 0 when it was not one of them. */
static int AnswerModemRequest(int fd, unsigned long request, void* argument, int* result) {
    if ((request != TIOCMGET && request != TIOCGICOUNT && request != TIOCSERGETLSR) ||
        !IsPseudoTerminal(fd)) {
        return 0;
    }
    int transitions = 0;
    const int cts = ReadLine(fd, &transitions);
    if (request == TIOCMGET) {
        *(int*)argument = TIOCM_DTR | TIOCM_RTS | TIOCM_DSR | TIOCM_CAR | (cts ? TIOCM_CTS : 0);
    } else if (request == TIOCGICOUNT) {
        struct serial_icounter_struct* counts = argument;
        memset(counts, 0, sizeof *counts);
        counts->cts = transitions;
    } else {
        *(unsigned int*)argument = TIOCSER_TEMT;
    }
    *result = 0;
    return 1;
}

static int Forward(const char* name, int fd, unsigned long request, void* argument) {
    IoctlEntry next = (IoctlEntry)dlsym(RTLD_NEXT, name);
    return next != NULL ? next(fd, request, argument) : -1;
}

int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    int result = 0;
    if (AnswerModemRequest(fd, request, argument, &result)) {
        return result;
    }
    return Forward("ioctl", fd, request, argument);
}

int __ioctl_time64(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    int result = 0;
    if (AnswerModemRequest(fd, request, argument, &result)) {
        return result;
    }
    return Forward("__ioctl_time64", fd, request, argument);
}

/* The open entries wine's 32-bit side may call; the mode is there only with O_CREAT. */
#define OPEN_MODE(flags, mode)                                                                     \
    do {                                                                                           \
        if (((flags)&O_CREAT) != 0) {                                                              \
            va_list arguments;                                                                     \
            va_start(arguments, flags);                                                            \
            mode = va_arg(arguments, mode_t);                                                      \
            va_end(arguments);                                                                     \
        }                                                                                          \
    } while (0)

static int OpenUnlessBusy(const char* name, const char* path, int flags, mode_t mode) {
    if (RefusedAsBusy(path)) {
        errno = EAGAIN;
        return -1;
    }
    return ForwardOpen(name, path, flags, mode);
}

static int OpenAtUnlessBusy(const char* name, int directory, const char* path, int flags,
                            mode_t mode) {
    if (RefusedAsBusy(path)) {
        errno = EAGAIN;
        return -1;
    }
    OpenAtEntry next = (OpenAtEntry)dlsym(RTLD_NEXT, name);
    return next != NULL ? next(directory, path, flags, mode) : -1;
}

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    OPEN_MODE(flags, mode);
    return OpenUnlessBusy("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    OPEN_MODE(flags, mode);
    return OpenUnlessBusy("open64", path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
    mode_t mode = 0;
    OPEN_MODE(flags, mode);
    return OpenAtUnlessBusy("openat", directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) {
    mode_t mode = 0;
    OPEN_MODE(flags, mode);
    return OpenAtUnlessBusy("openat64", directory, path, flags, mode);
}
