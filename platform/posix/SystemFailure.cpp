#include "platform/SystemFailure.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kTextBytes = 256;
constexpr const char* kUnknownCode = "unknown error";

// strerror_r comes in two forms: the GNU one returns the text, which may be a static string
// rather than the buffer; the XSI one fills the buffer and returns 0 on success.
[[maybe_unused]] const char* TextOf(const char* result, const char* /*buffer*/) {
    return result != nullptr ? result : kUnknownCode;
}

[[maybe_unused]] const char* TextOf(int result, const char* buffer) {
    return result == 0 ? buffer : kUnknownCode;
}

} // namespace

SystemFailure LastSystemFailure(const char* call) {
    return SystemFailure{call, errno};
}

std::string SystemCodeText(int code) {
    char buffer[kTextBytes] = {};
    return TextOf(strerror_r(code, buffer, sizeof buffer), buffer);
}

OpenFailureKind KindOfOpenFailure(const SystemFailure& failure) {
    switch (failure.code) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return OpenFailureKind::Missing;
    case EBUSY:
    case EWOULDBLOCK:
        return OpenFailureKind::Busy;
    case EACCES:
    case EPERM:
        return OpenFailureKind::Denied;
    default:
        return OpenFailureKind::Other;
    }
}

int FileTooLargeCode() {
    return EFBIG;
}
