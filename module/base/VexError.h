// The failure convention: errors travel as exceptions whose value is an HRESULT (type long),
// are logged once where they are raised, and a method guard at every boundary turns them back
// into a result.
#pragma once

#include "vexrsmm/VexErrors.h"

#include <type_traits>

// Logs hr = 0x80040000 | code with context 0, then throws it.
[[noreturn]] void ThrowVexError(VexErrorCode code);
// Logs a failure HRESULT the module received, with its context value, then throws it.
[[noreturn]] void ThrowHResult(HRESULT hr, uint32_t context = 0);
// Throws an HRESULT without a log line, for the few checks whose own guard reports it.
[[noreturn]] void ThrowQuietly(HRESULT hr);

// The placeholder in the slot of a pure operation: logs "Pure virtual function call!".
int32_t PureVirtualCall();

namespace detail {
void LogUnexpectedException();
}

// The three clauses of the method guard. onFailure maps the caught HRESULT to the result.
template <class Result, class Body, class OnFailure>
Result RunGuarded(Body&& body, OnFailure&& onFailure) noexcept {
    try {
        return body();
    } catch (long code) {
        return onFailure(static_cast<HRESULT>(code));
    } catch (unsigned long code) {
        return onFailure(static_cast<HRESULT>(code));
    } catch (...) {
        detail::LogUnexpectedException();
        return onFailure(VexHResult(VEX_ERR_UNEXPECTED));
    }
}

// For operations that return an HRESULT: a caught code is the result.
template <class Body> HRESULT MethodGuard(Body&& body) noexcept {
    return RunGuarded<HRESULT>(body, [](HRESULT hr) { return hr; });
}

// For operations with another result type: a caught failure gives failureValue.
template <class Result, class Body>
Result MethodGuardOr(Result failureValue, Body&& body) noexcept {
    return RunGuarded<Result>(body, [failureValue](HRESULT) { return failureValue; });
}

// For operations whose result nobody reads (hooks, thread bodies, destructors).
template <class Body> void MethodGuardDrop(Body&& body) noexcept {
    RunGuarded<void>([&body] { static_cast<void>(body()); }, [](HRESULT) {});
}
