// The two critical-section locks and their scoped guards. Both are recursive
// for the owning thread and local to the process.
//   LockHelper + LockHelperGuard : the log's lock.
//   MyLock::CMutex + MyLock::MutexGuard : the HTTP task manager's locks.
#pragma once

#include <windows.h>

// Holds a lock for one scope: Lock when constructed, Unlock when destroyed
// (through the lock's table where its Lock and Unlock are virtual).
template <class TLock>
class ScopedLock {
public:
    explicit ScopedLock(TLock* pLock) : m_pLock(pLock) { m_pLock->Lock(); }
    ~ScopedLock() { m_pLock->Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    TLock* m_pLock;
};

class LockHelper {
public:
    LockHelper() { InitializeCriticalSection(&m_cs); }
    virtual ~LockHelper() { DeleteCriticalSection(&m_cs); }
    LockHelper(const LockHelper&) = delete;
    LockHelper& operator=(const LockHelper&) = delete;

    void Lock() { EnterCriticalSection(&m_cs); }
    void Unlock() { LeaveCriticalSection(&m_cs); }

private:
    CRITICAL_SECTION m_cs;
};

using LockHelperGuard = ScopedLock<LockHelper>;

namespace MyLock {

class CMutex {
public:
    CMutex() { InitializeCriticalSection(&m_cs); }
    ~CMutex() { DeleteCriticalSection(&m_cs); }
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    virtual void Lock() { EnterCriticalSection(&m_cs); }
    virtual void Unlock() { LeaveCriticalSection(&m_cs); }

private:
    CRITICAL_SECTION m_cs;
};

using MutexGuard = ScopedLock<CMutex>;

}  // namespace MyLock
