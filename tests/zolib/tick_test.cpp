/*
 * Tests the 64-bit tick counter built on a replaceable 32-bit source. A fake source reading an
 * atomic lets each test set the 32-bit value by hand. The tests check that GetTick64 carries the
 * count across wraps, keeps going when the source changes, never goes back for any one thread
 * under concurrent callers, and follows the real clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zolib/tick.h"

namespace {
std::atomic<uint32_t> g_now;
uint32_t FakeTick() {
    return g_now.load();
}

// Installs FakeTick for its scope and clears the source with nullptr when destroyed, so each
// test's fake clock ends with that test.
struct FakeClock {
    explicit FakeClock(uint32_t start) {
        g_now = start;
        zolib::SetTick32Source(&FakeTick);
    }
    ~FakeClock() { zolib::SetTick32Source(nullptr); }
};
} // namespace

TEST(Tick, KeepsCountingAcrossThe32BitWrap) {
    FakeClock clock(0xFFFFFF00u);
    uint64_t base = zolib::GetTick64();
    auto since = [&] { return zolib::GetTick64() - base; };
    EXPECT_EQ(since(), 0u);
    g_now = 0xFFFFFFF0u;
    EXPECT_EQ(since(), 0xF0u);
    g_now = 0x10u; // wrapped
    // From 0xFFFFFF00 it takes 0x100 ticks to reach the wrap and 0x10 more follow, so the count is
    // 0x110.
    EXPECT_EQ(since(), 0x110u);
    g_now = 0x1000u;
    EXPECT_EQ(since(), 0x1100u);
    g_now = 0xFFFE0000u; // nearly a second wrap
    EXPECT_EQ(since(), 0xFFFE0100u);
    g_now = 0x10u;
    // A second wrap puts the count at 2^32 plus 0x110 past base, and each step between readings
    // here stays under one wrap.
    EXPECT_EQ(since(), 0x100000110u);
}

TEST(Tick, ChangingTheSourceKeepsTheClockGoing) {
    uint64_t before = zolib::GetTick64();
    {
        FakeClock clock(12345u);
        EXPECT_GE(zolib::GetTick64(), before);
        // Switching to a source that starts at 12345 must not make the 64-bit count jump; the 50
        // ticks allow for time passing.
        EXPECT_LE(zolib::GetTick64(), before + 50);
        g_now += 1000;
        EXPECT_GE(zolib::GetTick64(), before + 1000);
    }
    EXPECT_GE(zolib::GetTick64(), before + 1000);
}

TEST(Tick, ConcurrentCallersCountOneWrapOnceAndNeverGoBack) {
    // From 0xFFFFF000 the wrap comes after 0x1000 steps, well within the 20000 that thread 0
    // makes.
    FakeClock clock(0xFFFFF000u);
    uint64_t base = zolib::GetTick64();
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            uint64_t last = 0;
            for (int i = 0; i < 20000; ++i) {
                if (t == 0)
                    g_now.fetch_add(1);
                uint64_t now = zolib::GetTick64();
                // A caller may hold an older 32-bit reading than another
                // thread already stored, but its own results never go back.
                if (now < last)
                    failed = true;
                last = now;
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_FALSE(failed);
    g_now.fetch_add(1);
    // 20001 steps from 0xFFFFF000 crossed the wrap exactly once.
    EXPECT_EQ(zolib::GetTick64() - base, 20001u);
}

TEST(Tick, RealClockAdvances) {
    uint64_t a = zolib::GetTick64();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(zolib::GetTick64(), a + 5);
}
