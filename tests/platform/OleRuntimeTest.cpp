// The BSTR and task-memory runtime: layout at the host boundary.
#include "vexrsmm/OleRuntime.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Checks the memory layout of BSTRs and the edge cases of the allocation calls. PrefixOf reads the
// four bytes before the text directly, so the length functions are compared with what is really
// stored, and BytesOf gives a view by bytes for odd lengths. The tests free every string they get.
uint32_t PrefixOf(BSTR text) {
    uint32_t prefix = 0;
    std::memcpy(&prefix, reinterpret_cast<const uint8_t*>(text) - sizeof prefix, sizeof prefix);
    return prefix;
}

const uint8_t* BytesOf(BSTR text) {
    return reinterpret_cast<const uint8_t*>(text);
}

TEST(OleRuntime, ABstrHasAByteLengthPrefixAndAWideZeroAfterTheText) {
    BSTR text = SysAllocString(u"abc");
    ASSERT_NE(text, nullptr);
    // Three characters of 2 bytes make 6; the terminator is not counted.
    EXPECT_EQ(PrefixOf(text), 6u);
    EXPECT_EQ(SysStringByteLen(text), 6u);
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(std::u16string(text, 3), u"abc");
    EXPECT_EQ(text[3], u'\0');
    SysFreeString(text);
}

TEST(OleRuntime, LengthGivenAllocationsKeepEmbeddedZerosAndZeroFillWithoutSource) {
    BSTR cut = SysAllocStringLen(u"abcdef", 3);
    EXPECT_EQ(std::u16string(cut, SysStringLen(cut)), u"abc");
    EXPECT_EQ(cut[3], u'\0');
    BSTR embedded = SysAllocStringLen(u"a\0b", 3);
    EXPECT_EQ(SysStringLen(embedded), 3u);
    EXPECT_EQ(embedded[2], u'b');
    BSTR zeros = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(SysStringLen(zeros), 4u);
    // Index 4 is the terminator, so the loop deliberately goes one past the length.
    for (uint32_t i = 0; i <= 4; ++i) {
        EXPECT_EQ(zeros[i], u'\0');
    }
    BSTR empty = SysAllocString(u"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    EXPECT_EQ(empty[0], u'\0');
    for (BSTR text : {cut, embedded, zeros, empty}) {
        SysFreeString(text);
    }
}

TEST(OleRuntime, OddByteLengthsKeepTheirLengthAndAWholeTerminator) {
    for (uint32_t length : {1u, 3u, 5u}) {
        SCOPED_TRACE(length);
        BSTR bytes = SysAllocStringByteLen("abcde", length);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(PrefixOf(bytes), length);
        EXPECT_EQ(SysStringByteLen(bytes), length);
        // The length in characters rounds down: 3 bytes count as 1 character, and the odd byte
        // shows only in the byte length.
        EXPECT_EQ(SysStringLen(bytes), length / 2);
        EXPECT_EQ(std::memcmp(bytes, "abcde", length), 0);
        // With 3 bytes the zeros belong at offsets 3 and 4. A terminator placed by character count
        // would start at offset 2 and overwrite the last byte.
        EXPECT_EQ(BytesOf(bytes)[length], 0);
        EXPECT_EQ(BytesOf(bytes)[length + 1], 0) << "the 16-bit zero after the text is whole";
        SysFreeString(bytes);
    }
    BSTR zeros = SysAllocStringByteLen(nullptr, 5);
    ASSERT_NE(zeros, nullptr);
    // Five bytes of text and two of terminator make seven.
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(BytesOf(zeros)[i], 0);
    }
    SysFreeString(zeros);
}

TEST(OleRuntime, NullAndImpossibleRequests) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
    // Doubled in 32 bits, this count would wrap to 0 and yield a tiny block.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr)
        << "2^32 bytes do not fit the prefix";
    // This length fits the prefix, but the 4 bytes of prefix and 2 of terminator push the total
    // over 2^32; a 32-bit sum would wrap to 5.
    EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(OleRuntime, TaskMemoryOfZeroBytesIsStillABlock) {
    void* block = CoTaskMemAlloc(0);
    // Null would look like a failed allocation to the caller.
    EXPECT_NE(block, nullptr);
    CoTaskMemFree(block);
    CoTaskMemFree(nullptr);
}

} // namespace
