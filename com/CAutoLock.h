// Scoped lock on a critical section; a pointer that fails IsReadable is not locked. The analysis
// takes it as holding the section for its whole scope; the readability test inside is left out
// of it, since a section that fails the test guards nothing.
#pragma once

#include "com/IsReadable.h"
#include "platform/CriticalSection.h"
#include "platform/ThreadAnnotations.h"

class VEX_SCOPED_CAPABILITY CAutoLock {
public:
    explicit CAutoLock(CComCriticalSection* section)
        VEX_ACQUIRE(section) VEX_NO_THREAD_SAFETY_ANALYSIS : m_section(section) {
        if (IsReadable(m_section)) {
            m_section->Lock();
        }
    }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;
    virtual ~CAutoLock() VEX_RELEASE() VEX_NO_THREAD_SAFETY_ANALYSIS {
        if (IsReadable(m_section)) {
            m_section->Unlock();
        }
    }

private:
    CComCriticalSection* m_section;
};
