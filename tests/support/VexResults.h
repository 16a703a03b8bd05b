// The module's failure results by name, as the tests and tools that check them expect them.
#pragma once

#include "vexrsmm/VexErrors.h"

// Turns the VEX_ERR_ codes into HRESULT constants at compile time by passing each through
// VexHResult, so a check can compare a returned HRESULT directly. Being inline constexpr, they can
// stand in a header that several source files include without clashing at link time.
inline constexpr HRESULT kInvalidArg = VexHResult(VEX_ERR_INVALID_ARG);
inline constexpr HRESULT kAlreadyStarted = VexHResult(VEX_ERR_ALREADY_STARTED);
inline constexpr HRESULT kNotStarted = VexHResult(VEX_ERR_NOT_STARTED);
inline constexpr HRESULT kThreadStart = VexHResult(VEX_ERR_THREAD_START);
inline constexpr HRESULT kDeviceNotFound = VexHResult(VEX_ERR_DEVICE_NOT_FOUND);
inline constexpr HRESULT kUnavailable = VexHResult(VEX_ERR_UNAVAILABLE);
inline constexpr HRESULT kNoDataCallback = VexHResult(VEX_ERR_NO_DATA_CALLBACK);
inline constexpr HRESULT kDataCallbackSet = VexHResult(VEX_ERR_DATA_CALLBACK_SET);
inline constexpr HRESULT kSendFailed = VexHResult(VEX_ERR_SEND_FAILED);
inline constexpr HRESULT kPortClosed = VexHResult(VEX_ERR_PORT_CLOSED);
inline constexpr HRESULT kPortSetup = VexHResult(VEX_ERR_PORT_SETUP);
