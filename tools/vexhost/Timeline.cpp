#include "tools/vexhost/Timeline.h"

#include "platform/Tick.h"
#include "tools/platform/Descriptor.h"
#include "tools/platform/TerminalText.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kSourceWidth = 6;

} // namespace

CTimeline::CTimeline() : m_start(GetTickCount()) {}

uint32_t CTimeline::Elapsed() const {
    // Unsigned subtraction stays right when the tick wraps past zero once.
    return GetTickCount() - m_start;
}

void CTimeline::Line(const std::string& source, const std::string& text) {
    char stamp[32];
    const uint32_t ms = Elapsed();
    std::snprintf(stamp, sizeof stamp, "%4u.%03u  ", ms / 1000, ms % 1000);
    std::string padded = source;
    padded.resize(std::max<size_t>(padded.size(), kSourceWidth), ' ');
    std::lock_guard<std::mutex> lock(m_lock);
    WriteAll(kStandardOutput, stamp + padded + " " + TerminalText(text) + "\n");
}

void CTimeline::Heading(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_lock);
    WriteAll(kStandardOutput, "\n== " + TerminalText(text) + "\n");
}
