/*
 * Tests the zolib list containers: the growable pointer array's capacity steps, explicit capacity
 * changes, removal and clearing, and the queue list. In the queue list, Append puts items in a
 * pending array and Flush moves them behind the consumer's own items. The queue list is built over
 * a caller-owned lock so producers on other threads can append while the consumer flushes.
 * Elements are addresses inside one static array, so each one can be traced back to its index.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "zolib/list.h"

using zolib::container::CBaseList;
using zolib::container::CLockList;
using zolib::container::CQueueList;
using zolib::sync::lock::CCSLock;

namespace {
// The 200 slots give distinct pointer values, and `queue[i] - g_values` recovers the index. Item
// does no range check, so callers keep i below 200.
int g_values[200];
int* Item(int i) {
    return &g_values[i];
}
} // namespace

// The first append allocates 16 slots, and the 17th, 33rd and 65th appends double that to 32, 64
// and 128, giving exactly four recorded capacities for 65 items.
TEST(List, GrowsTo16ThenDoubles) {
    CLockList<int*> list;
    std::vector<int> seen;
    for (int i = 0; i < 65; ++i) {
        list.Append(Item(i));
        // A capacity is recorded only when it differs from the last one, so each step appears
        // once.
        if (seen.empty() || seen.back() != list.capacity)
            seen.push_back(list.capacity);
    }
    EXPECT_EQ(seen, (std::vector<int>{16, 32, 64, 128}));
    for (int i = 0; i < 65; ++i)
        ASSERT_EQ(list[i], Item(i));
}

TEST(List, SetCapacityIgnoresValuesThatWouldDropElementsOrChangeNothing) {
    CLockList<int*> list;
    for (int i = 0; i < 5; ++i)
        list.Append(Item(i));
    // The array address is kept to show that the rejected calls below reallocate nothing.
    int* const* before = list.items;
    list.SetCapacity(5); // not above count
    list.SetCapacity(3);
    list.SetCapacity(16); // equal to capacity
    EXPECT_EQ(list.capacity, 16);
    EXPECT_EQ(list.items, before);
    // 6 is above count 5 and differs from 16, so this call moves the five items into a smaller
    // array in their original order.
    list.SetCapacity(6); // shrinks down towards count
    EXPECT_EQ(list.capacity, 6);
    EXPECT_EQ(list.count, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(list[i], Item(i));
}

TEST(List, RemoveAtShiftsLaterElementsDown) {
    CLockList<int*> list;
    for (int i = 0; i < 4; ++i)
        list.Append(Item(i));
    // On [0,1,2,3], removing index 1 moves items 2 and 3 down one slot, giving [0,2,3].
    list.RemoveAt(1);
    ASSERT_EQ(list.count, 3);
    EXPECT_EQ(list[0], Item(0));
    EXPECT_EQ(list[1], Item(2));
    EXPECT_EQ(list[2], Item(3));
    list.RemoveAt(7); // out of range: nothing
    EXPECT_EQ(list.count, 3);
    // Removing while walking goes from the last index to the first.
    for (int i = list.count - 1; i >= 0; --i)
        list.RemoveAt(i);
    EXPECT_EQ(list.count, 0);
}

// Clear releases the array itself, not just the count, so items, capacity and count all go back to
// their empty values.
TEST(List, ClearFreesTheArray) {
    CBaseList<int*> list;
    list.AppendUnlocked(Item(0));
    list.Clear();
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.capacity, 0);
    EXPECT_EQ(list.count, 0);
}

// A Flush with nothing pending must not allocate a consumer array. The second half shows that a
// repeated Flush after the pending items were taken reallocates nothing and keeps the count.
TEST(QueueList, FlushWithNothingPendingLeavesConsumerUntouched) {
    CCSLock lock;
    CQueueList<int*> queue(&lock);
    queue.Flush();
    EXPECT_EQ(queue.items, nullptr);
    EXPECT_EQ(queue.capacity, 0);

    queue.Append(Item(0));
    queue.Flush();
    int* const* items = queue.items;
    int capacity = queue.capacity;
    queue.Flush();
    EXPECT_EQ(queue.items, items);
    EXPECT_EQ(queue.capacity, capacity);
    EXPECT_EQ(queue.count, 1);
}

TEST(QueueList, FlushAppendsPendingInOrderBehindExisting) {
    CCSLock lock;
    CQueueList<int*> queue(&lock);
    queue.Append(Item(0));
    queue.Append(Item(1));
    // Appended items wait in the pending array, so the consumer's count stays 0 until Flush.
    EXPECT_EQ(queue.count, 0);
    EXPECT_EQ(queue.PendingCount(), 2);
    queue.Flush();
    EXPECT_EQ(queue.capacity, 2); // raised to exactly what was needed
    for (int i = 2; i < 5; ++i)
        queue.Append(Item(i));
    // This address is compared after Flush, which empties the pending array by count without
    // freeing it.
    int* const* pendingArray = queue.pending.items;
    queue.Flush();
    ASSERT_EQ(queue.count, 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(queue[i], Item(i));
    EXPECT_EQ(queue.PendingCount(), 0);
    EXPECT_EQ(queue.pending.items, pendingArray); // kept for reuse
}

// Four producers append 50 distinct items each while the consumer keeps flushing until it holds
// all 200. Every index must then be marked at least once.
TEST(QueueList, ProducersOnOtherThreadsLoseNothing) {
    CCSLock lock;
    CQueueList<int*> queue(&lock);
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([&queue, t] {
            for (int i = 0; i < 50; ++i)
                queue.Append(Item(t * 50 + i));
        });
    int taken = 0;
    // This polls without waiting, so it spins until the producers' last items have reached the
    // pending array.
    while (taken < 200) {
        queue.Flush();
        taken = queue.count;
    }
    for (auto& p : producers)
        p.join();
    std::vector<bool> found(200);
    for (int i = 0; i < queue.count; ++i)
        found[static_cast<size_t>(queue[i] - g_values)] = true;
    for (bool f : found)
        EXPECT_TRUE(f);
}
