// No exception leaves the toolkit: a failure inside a call becomes the call's failure result.
#pragma once

#include "platform/CComBSTR.h"

#include <new>

namespace vextools {

template <class Body> int32_t ToolkitGuard(Body&& body) noexcept {
    try {
        return body();
    } catch (const CComBSTRException& failure) {
        return failure.hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

// For calls without a result: the failure is dropped.
template <class Body> void ToolkitGuardDrop(Body&& body) noexcept {
    ToolkitGuard([&body] {
        body();
        return S_OK;
    });
}

} // namespace vextools
