#pragma once

#include <mutex>

namespace zolib::sync::lock {

// The abstract lock every list and connection of the library takes.
class CBaseLock {
public:
    virtual void Lock() = 0;
    // Non-zero when the lock was taken.
    virtual int TryLock() = 0;
    virtual void Unlock() = 0;
    virtual ~CBaseLock() = default;
};

// A re-entrant lock: the owning thread may take it again, as with a critical section.
class CCSLock : public CBaseLock {
public:
    CCSLock() = default;
    CCSLock(const CCSLock&) = delete;
    CCSLock& operator=(const CCSLock&) = delete;

    void Lock() override;
    int TryLock() override;
    void Unlock() override;

private:
    std::recursive_mutex mutex_;
};

// Holds a lock for one scope; a null lock is not taken.
class CScopedLock {
public:
    explicit CScopedLock(CBaseLock* lock) : lock_(lock) {
        if (lock_)
            lock_->Lock();
    }
    explicit CScopedLock(CBaseLock& lock) : CScopedLock(&lock) {}
    ~CScopedLock() {
        if (lock_)
            lock_->Unlock();
    }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

private:
    CBaseLock* lock_;
};

} // namespace zolib::sync::lock
