#pragma once

// The message queue of the user-interface thread: posted messages and tasks
// (from any thread), timers, the quit request, and the count of outstanding
// work.
//
// Outstanding work is whatever can still deliver something to the loop
// although nothing is queued now: a download running on a worker, a socket
// being watched. Whoever starts such work holds a WorkToken until its result
// has been posted; a loop on a scripted clock may conclude that nothing can
// happen any more only while no token is held.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/types.h"

namespace platform {

class MessageQueue;

// Shared with every token, so a token released after the desktop is gone
// touches nothing that was freed.
struct WorkCounter {
    std::atomic<int> held{0};
    std::mutex lock;
    std::function<void()> wake; // cleared when the queue goes
};

// One unit of outstanding work; released when destroyed (any thread).
class WorkToken {
public:
    WorkToken() = default;
    WorkToken(WorkToken&& other) noexcept : counter_(std::move(other.counter_)) {}
    WorkToken& operator=(WorkToken&& other) noexcept;
    WorkToken(const WorkToken&) = delete;
    WorkToken& operator=(const WorkToken&) = delete;
    ~WorkToken() { Release(); }

    void Release();
    explicit operator bool() const { return counter_ != nullptr; }

private:
    friend class MessageQueue;
    explicit WorkToken(std::shared_ptr<WorkCounter> counter);
    std::shared_ptr<WorkCounter> counter_;
};

class MessageQueue {
public:
    struct Entry {
        WindowHandle target; // a message for this window, or
        UINT message = 0;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
        POINT pt;
        std::function<void()> task; // a task to run on the user-interface thread
    };

    // `wake` ends the backend's wait; it may be called from any thread.
    explicit MessageQueue(std::function<void()> wake);
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // --- any thread ---
    void Post(Entry entry);
    void PostQuit(int exitCode);
    bool QuitPosted() const { return quit_.load(); }
    int QuitCode() const { return quitCode_.load(); }
    WorkToken BeginWork();
    int OutstandingWork() const { return counter_->held.load(); }
    bool HasMessages() const;

    // --- user-interface thread ---
    bool Take(Entry* entry);

    struct Timer {
        WindowHandle window;
        UINT id;
        UINT elapse;
        uint64_t due;
    };
    void SetTimer(WindowHandle window, UINT id, UINT elapseMs, uint64_t now);
    bool KillTimer(WindowHandle window, UINT id);
    bool HasTimer(WindowHandle window, UINT id) const;
    void ForgetTimers(WindowHandle window);
    // The earliest due time, or UINT64_MAX without timers.
    uint64_t NextDue() const;
    // Takes the timer that is most overdue at `now` and schedules its next
    // firing; false when none is due.
    bool TakeDue(uint64_t now, Timer* fired);

private:
    std::function<void()> wake_;
    mutable std::mutex lock_;
    std::deque<Entry> entries_;
    std::atomic<bool> quit_{false};
    std::atomic<int> quitCode_{0};
    std::shared_ptr<WorkCounter> counter_;
    std::vector<Timer> timers_;
};

} // namespace platform
