#include "platform/SystemFailure.h"

std::string FailureText(const SystemFailure& failure) {
    const std::string code =
        "error " + std::to_string(failure.code) + ": " + SystemCodeText(failure.code);
    return failure.call != nullptr ? std::string(failure.call) + " failed: " + code : code;
}
