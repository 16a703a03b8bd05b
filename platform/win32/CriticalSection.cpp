#include "platform/CriticalSection.h"

#include <windows.h>

static_assert(sizeof(CRITICAL_SECTION) <= CComCriticalSection::kStorageBytes,
              "critical section storage");
static_assert(alignof(CRITICAL_SECTION) <= alignof(void*), "critical section alignment");

namespace {

CRITICAL_SECTION* Section(unsigned char* storage) {
    return reinterpret_cast<CRITICAL_SECTION*>(storage);
}

} // namespace

CComCriticalSection::CComCriticalSection() {
    InitializeCriticalSection(Section(m_storage));
}

CComCriticalSection::~CComCriticalSection() {
    DeleteCriticalSection(Section(m_storage));
}

void CComCriticalSection::Lock() {
    EnterCriticalSection(Section(m_storage));
}

void CComCriticalSection::Unlock() {
    LeaveCriticalSection(Section(m_storage));
}

// Does not block; it also succeeds for the owning thread, and each success needs its own Unlock.
bool CComCriticalSection::TryLock() {
    return TryEnterCriticalSection(Section(m_storage)) != FALSE;
}
