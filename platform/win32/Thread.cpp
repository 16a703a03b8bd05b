#include "platform/Thread.h"

#include <windows.h>

#include <atomic>
#include <memory>

namespace {

// What the new thread runs. It lives until the thread ends; the thread deletes it.
struct ThreadStart {
    std::function<void()> body;
    // Set by ~CThread on the thread itself: the reference on this code's file that the thread
    // lets go as its very last step, so that the file is not unloaded under it.
    HMODULE heldFile = nullptr;
};

DWORD WINAPI RunThread(void* parameter) {
    HMODULE heldFile = nullptr;
    {
        std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
        try {
            start->body();
        } catch (...) {
            // The bodies guard themselves; nothing may leave a thread.
        }
        heldFile = start->heldFile;
    }
    if (heldFile != nullptr) {
        FreeLibraryAndExitThread(heldFile, 0);
    }
    return 0;
}

HMODULE ReferenceOwnFile() {
    HMODULE file = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(&RunThread),
                       &file);
    return file;
}

} // namespace

struct CThread::State {
    HANDLE handle = nullptr;
    // What the running thread runs; owned and deleted by that thread.
    ThreadStart* start = nullptr;
    // The running thread's system id, set before the thread runs (it starts suspended).
    std::atomic<uint32_t> id{0};
};

CThread::CThread() : m_state(std::make_unique<State>()) {}

// A thread that destroys its own CThread cannot wait for its own end, and waiting for it
// in the file's unload handler would deadlock on the system's loader lock; it takes a reference
// on the file instead and lets it go as it ends.
CThread::~CThread() {
    if (m_state->handle == nullptr) {
        return;
    }
    if (IsCurrent()) {
        m_state->start->heldFile = ReferenceOwnFile();
    } else {
        WaitForSingleObject(m_state->handle, INFINITE);
    }
    CloseHandle(m_state->handle);
}

bool CThread::Start(std::function<void()> body) {
    if (m_state->handle != nullptr) {
        return false;
    }
    std::unique_ptr<ThreadStart> start;
    try {
        start.reset(new ThreadStart{std::move(body)});
    } catch (...) {
        return false;
    }
    DWORD id = 0;
    HANDLE handle = CreateThread(nullptr, 0, RunThread, start.get(), CREATE_SUSPENDED, &id);
    if (handle == nullptr) {
        return false;
    }
    m_state->start = start.release();
    m_state->id = id;
    m_state->handle = handle;
    ResumeThread(handle);
    return true;
}

bool CThread::IsRunning() const {
    return m_state->handle != nullptr;
}

bool CThread::IsCurrent() const {
    return m_state->id.load() == GetCurrentThreadId();
}

bool CThread::Join(uint32_t timeoutMs) {
    if (m_state->handle == nullptr) {
        return true;
    }
    if (IsCurrent() || WaitForSingleObject(m_state->handle, timeoutMs) != WAIT_OBJECT_0) {
        return false;
    }
    CloseHandle(m_state->handle);
    m_state->handle = nullptr;
    m_state->start = nullptr;
    m_state->id = 0;
    return true;
}
