#include "platform/Thread.h"

#include <system_error>

CThread::~CThread() {
    if (m_thread.joinable() && !IsCurrent()) {
        m_thread.join();
    }
}

bool CThread::Start(std::function<void()> body) {
    if (m_thread.joinable()) {
        return false;
    }
    m_ended.Reset();
    try {
        m_thread = std::thread([this, body = std::move(body)] {
            body();
            m_ended.Set();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool CThread::Join(uint32_t timeoutMs) {
    if (!m_thread.joinable()) {
        return true;
    }
    if (IsCurrent() || !WaitForEvent(m_ended, timeoutMs)) {
        return false;
    }
    m_thread.join();
    return true;
}
