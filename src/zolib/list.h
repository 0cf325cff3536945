#pragma once

// Pointer lists of the runtime library. They store raw pointers only and never
// delete what they point to: whoever removes an element owns it.
//
//   CBaseList   one contiguous array: items[0 .. count) used, capacity slots allocated
//   CLockList   the same, with appends and removals taken under an optional lock
//   CQueueList  a consumer list plus a pending list that producers fill under the
//               lock; the consumer walks its own list without the lock and calls
//               Flush to take over what the producers added.

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "zolib/cs_lock.h"

namespace zolib::container {

template <typename T>
class CBaseList {
    static_assert(std::is_pointer_v<T>, "lists hold pointers");

public:
    CBaseList() = default;
    CBaseList(const CBaseList&) = delete;
    CBaseList& operator=(const CBaseList&) = delete;
    virtual ~CBaseList() { std::free(items); }

    // Frees the array; the pointed-to objects are left alone.
    virtual void Clear() {
        std::free(items);
        items = nullptr;
        capacity = 0;
        count = 0;
    }

    // Reallocates to exactly n slots. Nothing happens when n would drop
    // elements (n <= count) or equals the present capacity.
    virtual void SetCapacity(int n) {
        if (n <= count || n == capacity)
            return;
        void* grown = std::realloc(items, static_cast<size_t>(n) * sizeof(T));
        if (!grown)
            throw std::bad_alloc();
        items = static_cast<T*>(grown);
        capacity = n;
    }

    int Count() const { return count; }
    T operator[](int i) const { return items[i]; }
    T& operator[](int i) { return items[i]; }

    // Appends without any lock; the owner of the list decides who may call it.
    void AppendUnlocked(T item) {
        if (count >= capacity)
            SetCapacity(capacity <= 0 ? 16 : capacity * 2);
        items[count++] = item;
    }

    void RemoveAtUnlocked(int i) {
        if (i < 0 || i >= count)
            return;
        std::memmove(items + i, items + i + 1, static_cast<size_t>(count - i - 1) * sizeof(T));
        --count;
    }

    // Forgets every element but keeps the array for reuse.
    void Truncate() { count = 0; }

    T* items = nullptr;
    int capacity = 0;
    int count = 0;
};

template <typename T>
class CLockList : public CBaseList<T> {
public:
    CLockList() = default;
    explicit CLockList(sync::lock::CBaseLock* listLock) : lock(listLock) {}

    void Append(T item) {
        sync::lock::CScopedLock guard(lock);
        this->AppendUnlocked(item);
    }

    void RemoveAt(int i) {
        sync::lock::CScopedLock guard(lock);
        this->RemoveAtUnlocked(i);
    }

    // Removes and returns the last element, or null when the list is empty.
    T Pop() {
        sync::lock::CScopedLock guard(lock);
        if (this->count == 0)
            return nullptr;
        return this->items[--this->count];
    }

    // Not owned.
    sync::lock::CBaseLock* lock = nullptr;
};

template <typename T>
class CQueueList : public CLockList<T> {
public:
    CQueueList() = default;
    explicit CQueueList(sync::lock::CBaseLock* listLock) : CLockList<T>(listLock) {}

    // Producers: adds to the pending list under the lock.
    void Append(T item) {
        sync::lock::CScopedLock guard(this->lock);
        pending.AppendUnlocked(item);
    }

    // Consumer: moves the pending elements, in their order, behind its own.
    void Flush() {
        sync::lock::CScopedLock guard(this->lock);
        if (pending.count <= 0)
            return;
        int needed = this->count + pending.count;
        if (this->capacity < needed)
            this->SetCapacity(needed);
        std::memcpy(this->items + this->count, pending.items,
                    static_cast<size_t>(pending.count) * sizeof(T));
        this->count = needed;
        pending.count = 0;
    }

    int PendingCount() const { return pending.count; }

    CBaseList<T> pending;
};

} // namespace zolib::container
