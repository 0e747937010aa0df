// The pipe's lock: ILock, the critical-section lock CCriticalSectionLock, and the scoped CAutoLock.
#pragma once

#include "platform/platform.h"

class ILock {
  public:
    virtual ~ILock() = default;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

class CCriticalSectionLock : public ILock {
  public:
    CCriticalSectionLock() { platform::InitializeCriticalSection(&m_section); }
    ~CCriticalSectionLock() override { platform::DeleteCriticalSection(&m_section); }
    CCriticalSectionLock(const CCriticalSectionLock&) = delete;
    CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

    void Lock() override { platform::EnterCriticalSection(&m_section); }
    void Unlock() override { platform::LeaveCriticalSection(&m_section); }

  private:
    platform::CRITICAL_SECTION m_section;
};

// Takes the lock for its scope; releases it once, also when unwinding through an exception.
class CAutoLock {
  public:
    explicit CAutoLock(ILock* lock) : m_lock(lock) {
        if (m_lock != nullptr) m_lock->Lock();
    }
    ~CAutoLock() { Release(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

    void Release() {
        ILock* lock = m_lock;
        m_lock = nullptr;
        if (lock != nullptr) lock->Unlock();
    }

  private:
    ILock* m_lock;
};
