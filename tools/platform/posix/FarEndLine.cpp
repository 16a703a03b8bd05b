#include "tools/platform/posix/FarEndLine.h"

#include "platform/posix/TermiosLine.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

int OpenSerialDevice(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    termios settings{};
    if (tcgetattr(fd, &settings) == 0) {
        MakeRaw(settings);
        tcsetattr(fd, TCSANOW, &settings);
    }
    return fd;
}

unsigned LineBaudRate(int fd) {
    termios settings{};
    uint32_t rate = 0;
    if (fd < 0 || tcgetattr(fd, &settings) != 0 || !SpeedRate(cfgetospeed(&settings), rate)) {
        return 0;
    }
    return rate;
}

bool SetLineBaudRate(int fd, unsigned baud) {
    speed_t speed = 0;
    termios settings{};
    if (!SpeedCode(baud, speed) || tcgetattr(fd, &settings) != 0) {
        return false;
    }
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

size_t BytesInFlight(int fd, bool slaveOfPseudoTerminal) {
    int count = 0;
    if (fd < 0 || ioctl(fd, slaveOfPseudoTerminal ? FIONREAD : TIOCOUTQ, &count) != 0) {
        return 0;
    }
    return count > 0 ? static_cast<size_t>(count) : 0;
}

bool IsSupportedBaudRate(unsigned baud) {
    speed_t speed = 0;
    return SpeedCode(baud, speed);
}
