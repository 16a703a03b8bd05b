#include "tools/platform/DeviceErrors.h"

#include <windows.h>

namespace {
// A device name's target fits easily; the answer only tells whether there is one.
constexpr DWORD kTargetChars = 1024;
} // namespace

bool IsBusyDeviceError(int error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

bool IsMissingDeviceError(int error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_BAD_UNIT || error == ERROR_DEV_NOT_EXIST;
}

bool DeviceNameExists(const char* name) {
    char target[kTargetChars];
    return QueryDosDeviceA(name, target, kTargetChars) != 0;
}
