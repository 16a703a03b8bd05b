// The serial device asks the driver for low latency at the open and puts the driver's flags
// back at the close. A pseudo-terminal has no such mode, so this needs a real UART: /dev/ttyS0,
// where the machine has one that this user may open and set; otherwise the test says why it
// was skipped.
#include "platform/SerialDevice.h"
#include "platform/SystemFailure.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr const char* kUart = "/dev/ttyS0";

// A second descriptor on the UART, to read and set its flags beside the device under test.
class CUartFlags {
public:
    CUartFlags() : m_fd(open(kUart, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    CUartFlags(const CUartFlags&) = delete;
    CUartFlags& operator=(const CUartFlags&) = delete;
    ~CUartFlags() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }

    bool IsOpen() const { return m_fd >= 0; }
    bool Read(serial_struct& serial) const { return ioctl(m_fd, TIOCGSERIAL, &serial) == 0; }
    bool Write(const serial_struct& serial) const {
        serial_struct copy = serial;
        return ioctl(m_fd, TIOCSSERIAL, &copy) == 0;
    }

private:
    int m_fd;
};

} // namespace

TEST(SerialLowLatency, TheOpenAsksForItAndTheCloseRestoresTheDriversFlags) {
    CUartFlags uart;
    if (!uart.IsOpen()) {
        GTEST_SKIP() << kUart
                     << " cannot be opened here: " << FailureText(LastSystemFailure("open"));
    }
    serial_struct original{};
    if (!uart.Read(original)) {
        GTEST_SKIP() << kUart << " answers no TIOCGSERIAL: "
                     << FailureText(LastSystemFailure("ioctl TIOCGSERIAL"));
    }
    // The open must find the flag off, so that it has something to ask for and to put back.
    serial_struct off = original;
    off.flags &= ~ASYNC_LOW_LATENCY;
    if (!uart.Write(off)) {
        GTEST_SKIP() << kUart << " takes no TIOCSSERIAL from this user: "
                     << FailureText(LastSystemFailure("ioctl TIOCSSERIAL"));
    }
    CSerialDevice device;
    if (!device.Open(kUart, nullptr)) {
        uart.Write(original);
        GTEST_SKIP() << kUart << " does not open (no UART behind it?): "
                     << FailureText(device.LastFailure());
    }
    serial_struct open{};
    ASSERT_TRUE(uart.Read(open));
    EXPECT_NE(open.flags & ASYNC_LOW_LATENCY, 0) << "the open did not ask for low latency";
    EXPECT_EQ(open.flags & ~ASYNC_LOW_LATENCY, off.flags) << "the open changed other flags";
    EXPECT_EQ(device.OpenNote(), "");
    device.Close();
    serial_struct closed{};
    ASSERT_TRUE(uart.Read(closed));
    EXPECT_EQ(closed.flags, off.flags) << "the close did not put the flags back";
    uart.Write(original);
}
