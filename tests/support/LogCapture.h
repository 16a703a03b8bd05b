// Collects the log entries the toolkit writes while it lives, through the toolkit's log sink,
// for tests that expect exactly one entry or none.
#pragma once

#include "toolkit/VexTools.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

class CLogCapture {
public:
    // Without a store of the test's own, entries go to standard error rather than into the
    // user's store.
    CLogCapture() {
        if (std::getenv("VEX_HOME") == nullptr) {
            setenv("VEX_LOG", "stderr", 1);
        }
        VexSetLogSink(&CLogCapture::Collect, this);
    }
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
    // Entries that carry the HRESULT, written as the log writes it ("0x80043002").
    size_t CountResult(uint32_t hr) const {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", hr);
        return CountContaining(text);
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.clear();
    }

private:
    static int Collect(void* context, const char* line) {
        auto* self = static_cast<CLogCapture*>(context);
        std::lock_guard<std::mutex> guard(self->m_lock);
        self->m_lines.emplace_back(line);
        return 0;
    }

    mutable std::mutex m_lock; // guards m_lines
    std::vector<std::string> m_lines;
};
