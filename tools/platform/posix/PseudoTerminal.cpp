#include "tools/platform/posix/PseudoTerminal.h"

#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct BaudName {
    speed_t code;
    unsigned rate;
};

constexpr BaudName kBaudNames[] = {{B9600, 9600},     {B19200, 19200},   {B38400, 38400},
                                   {B57600, 57600},   {B115200, 115200}, {B230400, 230400},
                                   {B460800, 460800}, {B921600, 921600}};

} // namespace

CPseudoTerminal::~CPseudoTerminal() {
    CloseMaster();
}

bool CPseudoTerminal::Create() {
    CloseMaster();
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0) {
        return false;
    }
    const char* name =
        (grantpt(m_master) == 0 && unlockpt(m_master) == 0) ? ptsname(m_master) : nullptr;
    if (name == nullptr) {
        CloseMaster();
        return false;
    }
    m_slavePath = name;
    termios settings{};
    if (tcgetattr(m_master, &settings) == 0) {
        cfmakeraw(&settings);
        tcsetattr(m_master, TCSANOW, &settings);
    }
    return true;
}

void CPseudoTerminal::CloseMaster() {
    if (m_master >= 0) {
        close(m_master);
        m_master = -1;
    }
}

unsigned CPseudoTerminal::SlaveBaudRate() const {
    termios settings{};
    if (m_master < 0 || tcgetattr(m_master, &settings) != 0) {
        return 0;
    }
    const speed_t code = cfgetospeed(&settings);
    for (const BaudName& entry : kBaudNames) {
        if (entry.code == code) {
            return entry.rate;
        }
    }
    return 0;
}
