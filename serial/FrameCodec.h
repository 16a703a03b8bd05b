// The framed link protocol on the wire: constants, the one checksum routine and the one frame
// builder, shared by the PC's frame link layer and the phone simulator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace frame {

constexpr uint8_t kStartByte = 0x1E;
constexpr uint8_t kPcAddress = 0x10;
constexpr uint8_t kPhoneAddress = 0x00;
constexpr uint8_t kAckType = 0x7F;
constexpr size_t kMaxFragmentData = 120;
constexpr size_t kMaxFragments = 255;
constexpr size_t kHeaderBytes = 6;
constexpr size_t kAckFrameBytes = 10;
constexpr size_t kBufferBytes = 512;
// The 8-bit data counter of the receiver ends a data part after 256 bytes at most, and the
// fragment counts fall within a message (from 0 they go on at 255): no received message is
// larger than 256 such fragments.
constexpr size_t kMaxReceivedDataPart = 256;
constexpr size_t kMaxReceivedFragments = 256;
constexpr size_t kMaxMessageBytes = kHeaderBytes + kMaxReceivedFragments * kMaxReceivedDataPart;
constexpr uint8_t kWakeUpByte = 0x55;
constexpr size_t kWakeUpBurstBytes = 8;

// Sequence byte flags.
constexpr uint8_t kSeqNumberMask = 0x07;
constexpr uint8_t kSeqFirstFragment = 0x40;
constexpr uint8_t kSeqReset = 0x20;
constexpr uint8_t kSeqNoAckOrNegative = 0x80;
constexpr uint8_t kSeqResetMarker = 0xFF;

// Length field value: data bytes + 2.
constexpr size_t LengthField(size_t dataBytes) {
    return dataBytes + 2;
}
// Whole data frame: L + 8 bytes for an even L, L + 9 for an odd one (the padding byte).
constexpr size_t DataFrameBytes(size_t lengthField) {
    return lengthField + 8 + (lengthField & 1);
}

// Writes the 6 header bytes: start, destination, source, type, L high, L low.
void WriteHeader(uint8_t* frame, uint8_t destination, uint8_t source, uint8_t type,
                 uint16_t lengthField);

// Appends the padding byte (odd k only) and the even and odd checksums to a frame of k bytes;
// returns the new length. Each checksum makes the XOR of its parity class zero.
size_t AppendChecksums(uint8_t* frame, size_t length);

// Builds a whole data frame into out (at least kBufferBytes); returns its length.
size_t BuildDataFrame(uint8_t* out, uint8_t destination, uint8_t source, uint8_t type,
                      const uint8_t* data, size_t dataBytes, uint8_t fragmentCount,
                      uint8_t sequence);

// Builds a 10-byte acknowledgement frame; returns kAckFrameBytes.
size_t BuildAckFrame(uint8_t* out, uint8_t destination, uint8_t source, uint8_t ackedType,
                     uint8_t ackedSequence);

} // namespace frame
