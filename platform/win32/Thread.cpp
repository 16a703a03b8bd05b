#include "platform/Thread.h"

#include <windows.h>

#include <memory>

// What the new thread runs. It lives until the thread ends; the thread deletes it.
struct CThread::ThreadStart {
    std::function<void()> body;
    // Set by ~CThread on the thread itself: the reference on this code's file that the thread
    // lets go as its very last step, so that the file is not unloaded under it.
    HMODULE heldFile = nullptr;
};

namespace {

DWORD WINAPI RunThread(void* parameter) {
    HMODULE heldFile = nullptr;
    {
        std::unique_ptr<CThread::ThreadStart> start(static_cast<CThread::ThreadStart*>(parameter));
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

// A thread that destroys its own CThread cannot wait for its own end, and waiting for it
// in the file's unload handler would deadlock on the system's loader lock; it takes a reference
// on the file instead and lets it go as it ends.
CThread::~CThread() {
    if (m_handle == nullptr) {
        return;
    }
    if (IsCurrent()) {
        m_start->heldFile = ReferenceOwnFile();
    } else {
        WaitForSingleObject(m_handle, INFINITE);
    }
    CloseHandle(m_handle);
}

bool CThread::Start(std::function<void()> body) {
    if (m_handle != nullptr) {
        return false;
    }
    std::unique_ptr<ThreadStart> start;
    try {
        start.reset(new CThread::ThreadStart{std::move(body)});
    } catch (...) {
        return false;
    }
    DWORD id = 0;
    HANDLE handle = CreateThread(nullptr, 0, RunThread, start.get(), CREATE_SUSPENDED, &id);
    if (handle == nullptr) {
        return false;
    }
    m_start = start.release();
    m_id = id;
    m_handle = handle;
    ResumeThread(handle);
    return true;
}

bool CThread::IsCurrent() const {
    return m_id.load() == GetCurrentThreadId();
}

bool CThread::Join(uint32_t timeoutMs) {
    if (m_handle == nullptr) {
        return true;
    }
    if (IsCurrent() || WaitForSingleObject(m_handle, timeoutMs) != WAIT_OBJECT_0) {
        return false;
    }
    CloseHandle(m_handle);
    m_handle = nullptr;
    m_start = nullptr;
    m_id = 0;
    return true;
}
