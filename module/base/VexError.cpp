#include "module/base/VexError.h"

#include "module/base/ModuleInfo.h"

#include <cstdio>

namespace {
constexpr const char* kUnexpectedText = "Exception catched!";
constexpr const char* kPureCallText = "Pure virtual function call!";
constexpr size_t kPureCallBufferBytes = 1024;
} // namespace

void ThrowVexError(VexErrorCode code) {
    ThrowHResult(VexHResult(code), 0);
}

void ThrowHResult(HRESULT hr, uint32_t context) {
    VexLogDump(ModuleInfo, hr, context);
    ThrowQuietly(hr);
}

void ThrowQuietly(HRESULT hr) {
    throw static_cast<long>(hr);
}

int32_t PureVirtualCall() {
    char text[kPureCallBufferBytes];
    std::snprintf(text, sizeof text, "%s", kPureCallText);
    VexLogDump(ModuleInfo, text);
    return 0;
}

void detail::LogUnexpectedException() {
    VexLogDump(ModuleInfo, kUnexpectedText);
}
