/*
 * Forwards each call to a recursive mutex, with TryLock giving 1 or 0.
 */
#include "zolib/cs_lock.h"

namespace zolib::sync::lock {

void CCSLock::Lock() {
    mutex_.lock();
}

int CCSLock::TryLock() {
    return mutex_.try_lock() ? 1 : 0;
}

void CCSLock::Unlock() {
    mutex_.unlock();
}

} // namespace zolib::sync::lock
