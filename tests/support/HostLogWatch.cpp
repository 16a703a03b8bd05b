#include "support/HostLogWatch.h"

#include "toolkit/VexTools.h"

#include <chrono>
#include <cstdio>

CHostLogWatch::CHostLogWatch() {
    VexSetLogSink(&CHostLogWatch::Collect, this);
}

CHostLogWatch::~CHostLogWatch() {
    VexSetLogSink(nullptr, nullptr);
}

int CHostLogWatch::Collect(void* context, const char* line) {
    auto* self = static_cast<CHostLogWatch*>(context);
    std::lock_guard<std::mutex> guard(self->m_lock);
    self->m_lines.emplace_back(line);
    self->m_changed.notify_all();
    return 0;
}

std::vector<std::string> CHostLogWatch::Lines() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
}

size_t CHostLogWatch::Count() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines.size();
}

size_t CHostLogWatch::CountContaining(const std::string& text) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return CountContainingLocked(text);
}

size_t CHostLogWatch::CountContainingLocked(const std::string& text) const {
    size_t count = 0;
    for (const std::string& line : m_lines) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

bool CHostLogWatch::WaitForContaining(const std::string& text, size_t count, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return CountContainingLocked(text) >= count; });
}

std::string LoggedResult(HRESULT hr, uint32_t context) {
    char text[48];
    std::snprintf(text, sizeof text, "hr 0x%08X context %u", static_cast<uint32_t>(hr), context);
    return text;
}
