// The module's own error codes; the HRESULT of a code is 0x80040000 OR the code.
#pragma once

#include "vexrsmm/ComTypes.h"

enum VexErrorCode : uint16_t {
    VEX_ERR_FAILED = 0x3000,
    VEX_ERR_UNEXPECTED = 0x3001,
    VEX_ERR_INVALID_ARG = 0x3002,
    VEX_ERR_OUT_OF_MEMORY = 0x3003,
    VEX_ERR_ALREADY_STARTED = 0x3600,
    VEX_ERR_NOT_STARTED = 0x3601,
    VEX_ERR_THREAD_START = 0x3602,
    VEX_ERR_DEVICE_NOT_FOUND = 0x3604,
    VEX_ERR_UNAVAILABLE = 0x3605,
    VEX_ERR_NO_DATA_CALLBACK = 0x3608,
    VEX_ERR_DATA_CALLBACK_SET = 0x3609,
    VEX_ERR_SEND_FAILED = 0x360A,
    VEX_ERR_PORT_CLOSED = 0x360B,
    VEX_ERR_PORT_SETUP = 0x360E,
};

constexpr uint32_t kVexFacilityBits = 0x80040000u;

constexpr HRESULT VexHResult(VexErrorCode code) {
    return static_cast<HRESULT>(kVexFacilityBits | code);
}

constexpr uint16_t LowWord(HRESULT hr) {
    return static_cast<uint16_t>(hr & 0xFFFF);
}
