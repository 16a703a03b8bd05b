// Collects the log entries the toolkit writes while it lives, through the toolkit's log sink,
// for tests that expect exactly one entry or none.
#pragma once

#include "toolkit/VexTools.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

class CLogCapture {
public:
    CLogCapture() { VexSetLogSink(&CLogCapture::Collect, this); }
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;
    ~CLogCapture() { VexSetLogSink(nullptr, nullptr); }

    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    size_t Count() const { return Lines().size(); }
    // Entries that contain the text.
    size_t CountContaining(const std::string& text) const {
        const std::vector<std::string> lines = Lines();
        return static_cast<size_t>(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.clear();
    }

private:
    static void Collect(void* context, const char* line) {
        auto* self = static_cast<CLogCapture*>(context);
        std::lock_guard<std::mutex> guard(self->m_lock);
        self->m_lines.emplace_back(line);
    }

    mutable std::mutex m_lock; // guards m_lines
    std::vector<std::string> m_lines;
};
