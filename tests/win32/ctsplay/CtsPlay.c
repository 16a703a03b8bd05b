/* Test fixture, never shipped: plays the CTS line of pseudo-terminals inside wine's process.
 *
 * Wine's serial layer reads CTS with TIOCMGET, counts line changes with TIOCGICOUNT and polls
 * TIOCSERGETLSR; a pseudo-terminal answers all three with ENOTTY, so GetCommModemStatus and
 * WaitCommEvent fail on a pty-backed COM port. Loaded with LD_PRELOAD into wine's 32-bit
 * process, this library answers them on pseudo-terminal descriptors from the file named by
 * VEX_CTS_CONTROL: CTS is on unless the file's first byte is '0' (a missing file: on). Each
 * change of that state counts as one CTS transition. Wine's 32-bit side calls the C library's
 * __ioctl_time64, so that entry is interposed beside ioctl. The network serial tests build it
 * for the machine itself and preload it into ser2net, which serves a pseudo-terminal's modem
 * lines the same way. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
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

static int ControlledCts(void) {
    const char* path = getenv("VEX_CTS_CONTROL");
    char state = '1';
    if (path != NULL) {
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (read(fd, &state, 1) != 1) {
                state = '1';
            }
            close(fd);
        }
    }
    return state != '0';
}

/* The current CTS state and the number of transitions seen so far. */
static int ReadLine(int* transitions) {
    const int cts = ControlledCts();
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
    const int cts = ReadLine(&transitions);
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
