// Reads one link frame from the line as the port delivers it: a 6-byte header realigned on its
// start byte, then exactly the rest of the frame that the header announces. Input that cannot
// be read as a frame is dropped; only a frame body that comes short purges the input.
//
// The source offers the port's read (bool Read(uint8_t* buffer, uint32_t& count), count in/out,
// under the port's time-outs) and void PurgeInput().
#pragma once

#include "serial/FrameCodec.h"

#include <cstdint>
#include <cstring>

namespace frame {

// The largest data length a header may announce, and the room a frame needs in the buffer:
// header, data, padding and the two checksums.
constexpr uint32_t kMaxAnnouncedLength = 512;
constexpr size_t kReadBufferBytes = kHeaderBytes + kMaxAnnouncedLength + 3;

// Reads a whole header into buffer, realigned on its start byte: bytes before the start byte
// are dropped, and so is a header that does not come whole. Adds the dropped bytes to skipped.
template <class Source> bool ReadFrameHeader(Source& source, uint8_t* buffer, uint32_t& skipped) {
    uint32_t count = kHeaderBytes;
    if (!source.Read(buffer, count)) {
        return false;
    }
    const void* start = std::memchr(buffer, kStartByte, count);
    if (start == nullptr) {
        skipped += count;
        return false;
    }
    const auto kept = static_cast<uint32_t>(count - (static_cast<const uint8_t*>(start) - buffer));
    skipped += count - kept;
    std::memmove(buffer, start, kept);
    const uint32_t missing = static_cast<uint32_t>(kHeaderBytes) - kept;
    if (missing == 0) {
        return true;
    }
    uint32_t got = missing;
    if (source.Read(buffer + kept, got) && got == missing) {
        return true;
    }
    skipped += kept + got;
    return false;
}

// Reads one frame into buffer (kReadBufferBytes at least); its length, or 0 when nothing that
// can be parsed came. The bytes read and dropped are added to skipped; purged input is not
// counted, since it was never read.
template <class Source> uint32_t ReadFrame(Source& source, uint8_t* buffer, uint32_t& skipped) {
    if (!ReadFrameHeader(source, buffer, skipped)) {
        return 0;
    }
    const uint32_t announced = buffer[4] * 256u + buffer[5];
    if (announced == 0 || announced > kMaxAnnouncedLength) {
        skipped += static_cast<uint32_t>(kHeaderBytes);
        return 0;
    }
    // The data bytes, the padding byte of an odd length, the two checksums.
    const uint32_t rest = announced + 2 + (announced & 1);
    uint32_t got = rest;
    if (!source.Read(buffer + kHeaderBytes, got) || got < rest) {
        skipped += static_cast<uint32_t>(kHeaderBytes) + got;
        source.PurgeInput();
        return 0;
    }
    return static_cast<uint32_t>(kHeaderBytes) + rest;
}

template <class Source> uint32_t ReadFrame(Source& source, uint8_t* buffer) {
    uint32_t skipped = 0;
    return ReadFrame(source, buffer, skipped);
}

} // namespace frame
