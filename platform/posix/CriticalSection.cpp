#include "platform/CriticalSection.h"

#include <mutex>
#include <new>

static_assert(sizeof(std::recursive_mutex) <= CComCriticalSection::kStorageBytes,
              "critical section storage");
static_assert(alignof(std::recursive_mutex) <= alignof(void*), "critical section alignment");

namespace {

std::recursive_mutex* Section(unsigned char* storage) {
    return std::launder(reinterpret_cast<std::recursive_mutex*>(storage));
}

} // namespace

CComCriticalSection::CComCriticalSection() {
    new (m_storage) std::recursive_mutex();
}

CComCriticalSection::~CComCriticalSection() {
    Section(m_storage)->~recursive_mutex();
}

void CComCriticalSection::Lock() {
    Section(m_storage)->lock();
}

void CComCriticalSection::Unlock() {
    Section(m_storage)->unlock();
}

bool CComCriticalSection::TryLock() {
    return Section(m_storage)->try_lock();
}
