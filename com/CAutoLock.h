// Scoped lock on a critical section; a pointer that fails IsReadable is not locked.
#pragma once

#include "com/IsReadable.h"
#include "platform/CriticalSection.h"

class CAutoLock {
public:
    explicit CAutoLock(CComCriticalSection* section) : m_section(section) {
        if (IsReadable(m_section)) {
            m_section->Lock();
        }
    }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;
    virtual ~CAutoLock() {
        if (IsReadable(m_section)) {
            m_section->Unlock();
        }
    }

private:
    CComCriticalSection* m_section;
};
