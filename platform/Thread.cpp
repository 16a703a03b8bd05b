#include "platform/Thread.h"

#include <system_error>

CThread::~CThread() {
    if (!m_thread.joinable()) {
        return;
    }
    if (IsCurrent()) {
        m_thread.detach();
    } else {
        m_thread.join();
    }
}

bool CThread::Start(std::function<void()> body) {
    if (m_thread.joinable()) {
        return false;
    }
    try {
        auto ended = std::make_shared<CEvent>();
        m_thread = std::thread([this, ended, body = std::move(body)] {
            m_id = std::this_thread::get_id();
            body();
            ended->Set();
        });
        m_ended = std::move(ended);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool CThread::Join(uint32_t timeoutMs) {
    if (!m_thread.joinable()) {
        return true;
    }
    if (IsCurrent() || !WaitForEvent(*m_ended, timeoutMs)) {
        return false;
    }
    m_thread.join();
    m_id = std::thread::id();
    return true;
}
