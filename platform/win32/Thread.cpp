#include "platform/Thread.h"

#include <windows.h>

#include <memory>

namespace {

// What the new thread runs, and the reference on this code's file that it lets go last.
struct ThreadStart {
    std::function<void()> body;
    HMODULE module;
};

HMODULE ReferenceOwnFile() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCSTR>(&ReferenceOwnFile), &module);
    return module;
}

DWORD WINAPI RunThread(void* parameter) {
    HMODULE module = nullptr;
    {
        std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
        module = start->module;
        try {
            start->body();
        } catch (...) {
            // The bodies guard themselves; nothing may leave a thread.
        }
    }
    if (module != nullptr) {
        FreeLibraryAndExitThread(module, 0);
    }
    return 0;
}

} // namespace

CThread::~CThread() {
    if (m_handle == nullptr) {
        return;
    }
    if (!IsCurrent()) {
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
        start.reset(new ThreadStart{std::move(body), ReferenceOwnFile()});
    } catch (...) {
        return false;
    }
    DWORD id = 0;
    HANDLE handle = CreateThread(nullptr, 0, RunThread, start.get(), CREATE_SUSPENDED, &id);
    if (handle == nullptr) {
        if (start->module != nullptr) {
            FreeLibrary(start->module);
        }
        return false;
    }
    start.release();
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
    m_id = 0;
    return true;
}
