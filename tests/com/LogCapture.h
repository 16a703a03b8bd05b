// Collects the module's log entries while it lives, through the toolkit's log sink.
#pragma once

#include "toolkit/VexTools.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

class CLogCapture {
public:
    CLogCapture() {
        // Entries go to standard error rather than into the user's store.
        setenv("VEX_LOG", "stderr", 0);
        VexSetLogSink(&CLogCapture::Collect, this);
    }
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;
    ~CLogCapture() { VexSetLogSink(nullptr, nullptr); }

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_lines;
    }

private:
    static void Collect(void* context, const char* line) {
        auto* self = static_cast<CLogCapture*>(context);
        std::lock_guard<std::mutex> hold(self->m_mutex);
        self->m_lines.emplace_back(line);
    }

    std::mutex m_mutex; // guards m_lines
    std::vector<std::string> m_lines;
};
