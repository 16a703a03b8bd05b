#include "vexrsmm/OleRuntime.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr size_t kPrefixBytes = sizeof(uint32_t);
constexpr size_t kTerminatorBytes = sizeof(OLECHAR);
// The byte length must fit the 32-bit prefix together with the prefix and the terminator.
constexpr uint64_t kMaxByteLength = std::numeric_limits<uint32_t>::max() - 16;

// One allocation: prefix, text, a 16-bit zero (and one byte more for odd byte lengths, so the
// terminator is whole).
BSTR AllocateBytes(const void* source, uint64_t byteLength) {
    if (byteLength > kMaxByteLength) {
        return nullptr;
    }
    const size_t total = kPrefixBytes + static_cast<size_t>(byteLength) + kTerminatorBytes + 1;
    auto* block = static_cast<uint8_t*>(std::malloc(total));
    if (block == nullptr) {
        return nullptr;
    }
    const auto length = static_cast<uint32_t>(byteLength);
    std::memcpy(block, &length, kPrefixBytes);
    uint8_t* text = block + kPrefixBytes;
    if (source != nullptr) {
        std::memcpy(text, source, length);
    } else {
        std::memset(text, 0, length);
    }
    std::memset(text + length, 0, kTerminatorBytes + 1);
    return reinterpret_cast<BSTR>(text);
}

uint8_t* BlockOf(BSTR text) {
    return reinterpret_cast<uint8_t*>(text) - kPrefixBytes;
}

} // namespace

BSTR VEXAPI SysAllocString(const OLECHAR* text) {
    if (text == nullptr) {
        return nullptr;
    }
    uint64_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return AllocateBytes(text, length * sizeof(OLECHAR));
}

BSTR VEXAPI SysAllocStringLen(const OLECHAR* text, uint32_t length) {
    return AllocateBytes(text, static_cast<uint64_t>(length) * sizeof(OLECHAR));
}

BSTR VEXAPI SysAllocStringByteLen(const char* bytes, uint32_t byteLength) {
    return AllocateBytes(bytes, byteLength);
}

uint32_t VEXAPI SysStringByteLen(BSTR text) {
    if (text == nullptr) {
        return 0;
    }
    uint32_t length = 0;
    std::memcpy(&length, BlockOf(text), kPrefixBytes);
    return length;
}

uint32_t VEXAPI SysStringLen(BSTR text) {
    return SysStringByteLen(text) / static_cast<uint32_t>(sizeof(OLECHAR));
}

void VEXAPI SysFreeString(BSTR text) {
    if (text != nullptr) {
        std::free(BlockOf(text));
    }
}

void* VEXAPI CoTaskMemAlloc(size_t size) {
    return std::malloc(size == 0 ? 1 : size);
}

void VEXAPI CoTaskMemFree(void* block) {
    std::free(block);
}
