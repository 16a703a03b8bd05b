#include "platform/posix/TermiosLine.h"

#include <cerrno>

namespace {

struct BaudCode {
    uint32_t rate;
    speed_t code;
};

constexpr BaudCode kBaudCodes[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400},   {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
    {500000, B500000}, {576000, B576000}, {921600, B921600}};

} // namespace

bool SpeedCode(uint32_t rate, speed_t& code) {
    for (const BaudCode& entry : kBaudCodes) {
        if (entry.rate == rate) {
            code = entry.code;
            return true;
        }
    }
    errno = EINVAL;
    return false;
}

bool SpeedRate(speed_t code, uint32_t& rate) {
    for (const BaudCode& entry : kBaudCodes) {
        if (entry.code == code) {
            rate = entry.rate;
            return true;
        }
    }
    return false;
}

void MakeRaw(termios& settings) {
    settings.c_iflag &=
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | INPCK | IXON | IXOFF | IXANY);
    settings.c_oflag &= ~OPOST;
    settings.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
}
