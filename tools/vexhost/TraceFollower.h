// Follows a wire trace file while the module writes it, decoding the records as they come; a
// file that was rotated (it became shorter) is followed from its new start.
#pragma once

#include "tools/vexhost/TraceDecoder.h"

#include <cstdint>
#include <string>

class CTraceFollower {
public:
    explicit CTraceFollower(std::string path) : m_path(std::move(path)) {}

    // The decoded text of the whole records added since the last call.
    std::string Poll();
    // Whatever still waits in the decoder: the end of the trace.
    std::string Finish() { return m_decoder.Finish(); }

private:
    std::string m_path;
    uint64_t m_offset = 0;
    std::string m_partial; // a record whose line end has not come yet
    CTraceDecoder m_decoder;
};
