// Joins the data frames of a message: fragment counts run n, n - 1, ..., 1 and the fragment with
// count 1 completes the message. A fragment whose count does not follow on starts a new message
// (the one being gathered is abandoned), so a lost fragment never glues two messages together.
// Since counts only fall, a message holds at most 255 fragments of 120 bytes.
#pragma once

#include "tools/vexphone/FrameScanner.h"

#include <cstdint>
#include <vector>

struct AssembledMessage {
    // The header of the first frame as received, then the data of every frame in order.
    std::vector<uint8_t> bytes;
    size_t fragments = 0;

    uint8_t Type() const { return bytes[3]; }
    const uint8_t* Body() const { return bytes.data() + frame::kHeaderBytes; }
    size_t BodyBytes() const { return bytes.size() - frame::kHeaderBytes; }
};

enum class AssemblyResult {
    Gathering, // more fragments to come
    Complete,  // Message() holds a whole message until the next Add
    Refused,   // a fragment count of 0: the frame is no fragment of anything
};

class CMessageAssembler {
public:
    AssemblyResult Add(const ScannedFrame& fragment);
    const AssembledMessage& Message() const { return m_message; }
    // Fragments of the message given up by the last Add (0 when none was).
    size_t AbandonedFragments() const { return m_abandoned; }
    void Reset();

private:
    void Start(const ScannedFrame& fragment);

    AssembledMessage m_message;
    uint8_t m_expectedCount = 0; // 0: no message being gathered
    size_t m_abandoned = 0;
};
