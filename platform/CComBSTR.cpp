#include "platform/CComBSTR.h"

#include "vexrsmm/OleRuntime.h"

#include <utility>

namespace {

[[noreturn]] void ThrowOutOfMemory() {
    throw CComBSTRException{E_OUTOFMEMORY};
}

BSTR AllocOrThrow(const OLECHAR* text, size_t length) {
    BSTR result = SysAllocStringLen(text, static_cast<uint32_t>(length));
    if (result == nullptr) {
        ThrowOutOfMemory();
    }
    return result;
}

// Does not check cp; WideToUtf8 has replaced lone surrogates before it calls. U+20AC takes the
// three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr char16_t kReplacement = 0xFFFD;

// Length of the UTF-8 sequence a lead byte starts, 0 for a byte that cannot start one.
size_t SequenceLength(uint8_t lead) {
    if (lead < 0x80) {
        return 1;
    }
    // C0 and C1 could only start overlong forms of ASCII, so they are refused here.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    return lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
}

// Decodes the sequence at text[0..length); false when it is malformed, overlong, a surrogate
// or beyond U+10FFFF.
bool DecodeSequence(const uint8_t* text, size_t length, char32_t& cp) {
    // The smallest code point that needs each length, indexed by that length. E0 80 80 decodes to
    // 0, below 0x800, and is refused as overlong.
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    constexpr uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    // length indexes both tables, so it must be 1 to 4, the non-zero results of SequenceLength.
    cp = text[0] & kLeadMask[length];
    for (size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80) {
            return false;
        }
        cp = (cp << 6) | (text[i] & 0x3F);
    }
    return cp >= kSmallest[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
        return;
    }
    // U+1F600 leaves 0xF600 here: the upper ten bits give D83D, the lower ten DE00.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
}

} // namespace

std::u16string Utf8ToWide(const char* text, size_t length) {
    std::u16string wide;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    for (size_t i = 0; i < length;) {
        const size_t sequence = SequenceLength(bytes[i]);
        char32_t cp = 0;
        // The bounds test must precede the decode, which reads all the bytes that the lead byte
        // promises.
        if (sequence != 0 && i + sequence <= length && DecodeSequence(bytes + i, sequence, cp)) {
            AppendUtf16(wide, cp);
            i += sequence;
        } else {
            wide += kReplacement;
            // Skips one byte only, so a valid character behind a bad lead survives: E2 41 gives
            // U+FFFD and then "A".
            ++i;
        }
    }
    return wide;
}

std::string WideToUtf8(const OLECHAR* text, size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        char32_t cp = text[i];
        const bool highSurrogate = cp >= 0xD800 && cp <= 0xDBFF;
        // A high surrogate in the last position has no partner and falls through to the
        // replacement.
        if (highSurrogate && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

BSTR CopyBstr(BSTR source) {
    if (source == nullptr) {
        return nullptr;
    }
    // Copying by byte length keeps embedded nulls and an odd last byte.
    BSTR result =
        SysAllocStringByteLen(reinterpret_cast<const char*>(source), SysStringByteLen(source));
    if (result == nullptr) {
        ThrowOutOfMemory();
    }
    return result;
}

CComBSTR::CComBSTR(const OLECHAR* text) {
    if (text != nullptr) {
        m_str = SysAllocString(text);
        if (m_str == nullptr) {
            ThrowOutOfMemory();
        }
    }
}

CComBSTR::CComBSTR(const char* ansiText) : CComBSTR(ansiText, ansiText ? strlen(ansiText) : 0) {
    // The delegated constructor has made a string of length 0 for null; dropping it leaves m_str
    // null, while "" keeps an allocated empty string.
    if (ansiText == nullptr) {
        Empty();
    }
}

CComBSTR::CComBSTR(const char* ansiText, size_t length) {
    const std::u16string wide = AnsiToWide(ansiText, length);
    m_str = AllocOrThrow(wide.data(), wide.size());
}

CComBSTR::CComBSTR(const CComBSTR& other) : m_str(CopyBstr(other.m_str)) {}

CComBSTR::CComBSTR(CComBSTR&& other) noexcept : m_str(std::exchange(other.m_str, nullptr)) {}

CComBSTR& CComBSTR::operator=(const CComBSTR& other) {
    if (this != &other) {
        AssignCopy(other.m_str);
    }
    return *this;
}

CComBSTR& CComBSTR::operator=(CComBSTR&& other) noexcept {
    if (this != &other) {
        // The source is cleared before Attach takes the string, so the two objects never own it
        // together.
        Attach(std::exchange(other.m_str, nullptr));
    }
    return *this;
}

CComBSTR::~CComBSTR() {
    SysFreeString(m_str);
}

uint32_t CComBSTR::Length() const {
    return SysStringLen(m_str);
}

uint32_t CComBSTR::ByteLength() const {
    return SysStringByteLen(m_str);
}

BSTR CComBSTR::Copy() const {
    return CopyBstr(m_str);
}

void CComBSTR::Attach(BSTR text) {
    // Attaching the string already held must do nothing, or it would be freed and still kept.
    if (text != m_str) {
        SysFreeString(m_str);
        m_str = text;
    }
}

// The caller becomes the owner and must free the string.
BSTR CComBSTR::Detach() {
    return std::exchange(m_str, nullptr);
}

void CComBSTR::Empty() {
    Attach(nullptr);
}

void CComBSTR::Append(const OLECHAR* text) {
    if (text == nullptr) {
        return;
    }
    // The held part is taken by length, embedded nulls included, and text up to its terminator. As
    // both are copied before Attach frees the old string, text may point into it.
    std::u16string joined(m_str ? m_str : u"", Length());
    joined += text;
    Attach(AllocOrThrow(joined.data(), joined.size()));
}

std::string CComBSTR::ToUtf8() const {
    return WideToUtf8(m_str, Length());
}

void CComBSTR::AssignCopy(BSTR text) {
    Attach(CopyBstr(text));
}
