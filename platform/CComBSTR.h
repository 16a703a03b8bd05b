// Owning wrapper of a BSTR. A failed allocation throws CComBSTRException (E_OUTOFMEMORY); it is
// deliberately not an HRESULT, so a method guard reports it as an unexpected exception.
#pragma once

#include "vexrsmm/ComTypes.h"

#include <string>

struct CComBSTRException {
    HRESULT hr;
};

// Narrow text is taken as Windows-1252, the Western ANSI code page, on every build.
std::u16string AnsiToWide(const char* text, size_t length);
std::string WideToUtf8(const OLECHAR* text, size_t length);
// For text that is UTF-8 by nature (file paths): a malformed sequence becomes U+FFFD.
std::u16string Utf8ToWide(const char* text, size_t length);

class CComBSTR {
public:
    CComBSTR() = default;
    explicit CComBSTR(const OLECHAR* text);
    explicit CComBSTR(const char* ansiText);
    CComBSTR(const char* ansiText, size_t length);
    CComBSTR(const CComBSTR& other);
    CComBSTR(CComBSTR&& other) noexcept;
    CComBSTR& operator=(const CComBSTR& other);
    CComBSTR& operator=(CComBSTR&& other) noexcept;
    ~CComBSTR();

    BSTR m_str = nullptr;

    operator BSTR() const { return m_str; } // NOLINT(google-explicit-constructor)
    uint32_t Length() const;
    uint32_t ByteLength() const;
    bool IsEmpty() const { return Length() == 0; }

    // A fresh copy the receiver owns; a copy of nothing is null.
    BSTR Copy() const;
    // Takes ownership of text, freeing what was held.
    void Attach(BSTR text);
    BSTR Detach();
    void Empty();
    void Append(const OLECHAR* text);
    std::string ToUtf8() const;

private:
    void AssignCopy(BSTR text);
};

// Allocates a BSTR with the same byte length as source; throws CComBSTRException on failure.
BSTR CopyBstr(BSTR source);
