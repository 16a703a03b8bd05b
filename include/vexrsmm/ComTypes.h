// Base types of the host boundary: results, identifiers, strings and IUnknown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(_WIN32) && !defined(_WIN64)
#define VEXAPI __stdcall
#else
#define VEXAPI
#endif

#if defined(_WIN32)
// The DLL's .def file names its exports, undecorated.
#define VEX_EXPORT extern "C"
#else
#define VEX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using HRESULT = int32_t;
using ULONG = uint32_t;
using BOOL = int32_t;
using OLECHAR = char16_t;
using BSTR = OLECHAR*;
using HINSTANCE = void*;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");

using IID = GUID;
using REFIID = const GUID&;
using REFGUID = const GUID&;

// Identifiers are compared byte for byte.
inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator==(REFGUID a, REFGUID b) {
    return IsEqualGUID(a, b);
}
inline bool operator!=(REFGUID a, REFGUID b) {
    return !IsEqualGUID(a, b);
}

constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The interface tables the host sees: no virtual destructor, IUnknown's three methods first.
struct IUnknown {
    virtual HRESULT VEXAPI QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG VEXAPI AddRef() = 0;
    virtual ULONG VEXAPI Release() = 0;

protected:
    IUnknown() = default;
    IUnknown(const IUnknown&) = default;
    IUnknown& operator=(const IUnknown&) = default;
    ~IUnknown() = default;
};
