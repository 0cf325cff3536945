/*
 * Keeps the user-interface thread's queue. Post and PostQuit may run on any thread: they append
 * under lock_ or set the atomic quit fields, then call wake_ so the backend's wait ends, and Take
 * drains entries under the same lock. Outstanding work is counted in a WorkCounter that the queue
 * shares with each WorkToken, so a token released after the queue is gone still touches live
 * memory. The destructor clears the counter's wake under its lock, so such a token then wakes
 * nothing. Timers sit in a plain vector with no lock, so the timer methods belong to the
 * user-interface thread.
 */
#include "platform/message_queue.h"

#include <algorithm>

namespace platform {

WorkToken::WorkToken(std::shared_ptr<WorkCounter> counter) : counter_(std::move(counter)) {
    // The count rises once per token made here. Moves hand the pointer over without changing the
    // count, and Release nulls it, so each count falls once.
    counter_->held.fetch_add(1);
}

WorkToken& WorkToken::operator=(WorkToken&& other) noexcept {
    if (this != &other) {
        // Drops the count this token held before taking over the other's; without it the old count
        // would never fall.
        Release();
        counter_ = std::move(other.counter_);
    }
    return *this;
}

// The count drops before the loop is woken, so the woken loop sees it.
void WorkToken::Release() {
    std::shared_ptr<WorkCounter> counter = std::move(counter_);
    if (!counter)
        return;
    counter->held.fetch_sub(1);
    // Wake runs under the counter's lock, so the queue's destructor, which clears wake under the
    // same lock, cannot finish during a call.
    std::lock_guard<std::mutex> guard(counter->lock);
    if (counter->wake)
        counter->wake();
}

MessageQueue::MessageQueue(std::function<void()> wake)
    : wake_(std::move(wake)), counter_(std::make_shared<WorkCounter>()) {
    counter_->wake = wake_;
}

MessageQueue::~MessageQueue() {
    std::lock_guard<std::mutex> guard(counter_->lock);
    counter_->wake = nullptr;
}

void MessageQueue::Post(Entry entry) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        entries_.push_back(std::move(entry));
    }
    wake_();
}

void MessageQueue::PostQuit(int exitCode) {
    quitCode_.store(exitCode);
    quit_.store(true);
    wake_();
}

WorkToken MessageQueue::BeginWork() {
    return WorkToken(counter_);
}

bool MessageQueue::HasMessages() const {
    std::lock_guard<std::mutex> guard(lock_);
    return !entries_.empty();
}

bool MessageQueue::Take(Entry* entry) {
    std::lock_guard<std::mutex> guard(lock_);
    if (entries_.empty())
        return false;
    *entry = std::move(entries_.front());
    entries_.pop_front();
    return true;
}

void MessageQueue::SetTimer(WindowHandle window, UINT id, UINT elapseMs, uint64_t now) {
    // Example: now 1000 and elapseMs 250 give due 1250. Setting an existing window and id pair
    // again only reschedules it, so no pair is listed twice.
    uint64_t due = now + elapseMs;
    for (Timer& t : timers_)
        if (t.window == window && t.id == id) {
            t.elapse = elapseMs;
            t.due = due;
            return;
        }
    timers_.push_back(Timer{window, id, elapseMs, due});
}

bool MessageQueue::KillTimer(WindowHandle window, UINT id) {
    auto it = std::find_if(timers_.begin(), timers_.end(),
                           [&](const Timer& t) { return t.window == window && t.id == id; });
    if (it == timers_.end())
        return false;
    timers_.erase(it);
    return true;
}

bool MessageQueue::HasTimer(WindowHandle window, UINT id) const {
    return std::any_of(timers_.begin(), timers_.end(),
                       [&](const Timer& t) { return t.window == window && t.id == id; });
}

void MessageQueue::ForgetTimers(WindowHandle window) {
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [&](const Timer& t) { return t.window == window; }),
                  timers_.end());
}

uint64_t MessageQueue::NextDue() const {
    uint64_t next = UINT64_MAX;
    for (const Timer& t : timers_)
        next = std::min(next, t.due);
    return next;
}

bool MessageQueue::TakeDue(uint64_t now, Timer* fired) {
    Timer* due = nullptr;
    // Picks the earliest due time at or before now; on a tie the first in the vector wins.
    for (Timer& t : timers_)
        if (t.due <= now && (!due || t.due < due->due))
            due = &t;
    if (!due)
        return false;
    // Reschedules from now, not from the old due time, so a timer late by several periods fires
    // once instead of catching up. An elapse of 0 becomes 1, so the same timer is not due again at
    // the same now.
    due->due = now + (due->elapse > 0 ? due->elapse : 1);
    *fired = *due;
    return true;
}

} // namespace platform
