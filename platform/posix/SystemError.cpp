#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>

int LastSystemError() {
    return errno;
}

std::string SystemErrorText(int error) {
    return std::strerror(error);
}

int FileTooLargeError() {
    return EFBIG;
}
