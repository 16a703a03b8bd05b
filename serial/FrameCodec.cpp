#include "serial/FrameCodec.h"

#include "platform/Assert.h"

#include <cstring>

namespace frame {

void WriteHeader(uint8_t* frame, uint8_t destination, uint8_t source, uint8_t type,
                 uint16_t lengthField) {
    frame[0] = kStartByte;
    frame[1] = destination;
    frame[2] = source;
    frame[3] = type;
    frame[4] = static_cast<uint8_t>(lengthField >> 8);
    frame[5] = static_cast<uint8_t>(lengthField & 0xFF);
}

size_t AppendChecksums(uint8_t* frame, size_t length) {
    // Padding to an even length puts each checksum at an index of its own parity. With 3 data
    // bytes, 6 + 3 + 2 = 11 is padded to 12, the checksums go to 12 and 13, and 14 is returned.
    if ((length & 1) != 0) {
        frame[length++] = 0x00;
    }
    uint8_t even = 0;
    uint8_t odd = 0;
    for (size_t i = 0; i < length; ++i) {
        ((i & 1) == 0 ? even : odd) ^= frame[i];
    }
    frame[length] = even;
    frame[length + 1] = odd;
    return length + 2;
}

size_t BuildDataFrame(uint8_t* out, uint8_t destination, uint8_t source, uint8_t type,
                      const uint8_t* data, size_t dataBytes, uint8_t fragmentCount,
                      uint8_t sequence) {
    const size_t lengthField = LengthField(dataBytes);
    VEX_ASSERT(DataFrameBytes(lengthField) <= kBufferBytes);
    WriteHeader(out, destination, source, type, static_cast<uint16_t>(lengthField));
    if (dataBytes != 0) {
        std::memcpy(out + kHeaderBytes, data, dataBytes);
    }
    out[kHeaderBytes + dataBytes] = fragmentCount;
    out[kHeaderBytes + dataBytes + 1] = sequence;
    return AppendChecksums(out, kHeaderBytes + dataBytes + 2);
}

size_t BuildAckFrame(uint8_t* out, uint8_t destination, uint8_t source, uint8_t ackedType,
                     uint8_t ackedSequence) {
    WriteHeader(out, destination, source, kAckType, 2);
    out[6] = ackedType;
    out[7] = ackedSequence;
    return AppendChecksums(out, 8);
}

} // namespace frame
