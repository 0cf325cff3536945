#include "zolib/tick.h"

#include <atomic>
#include <chrono>

namespace zolib {
namespace {

std::atomic<Tick32Source> g_source{&MonotonicTick32};
std::atomic<uint64_t> g_startTick{MonotonicTick32()};
// The last 32-bit reading extended to 64 bits: the low word is the reading,
// the high word counts the wraps seen. Keeping both in one word lets the
// caller whose compare-exchange wins account for a wrap without any other
// caller ever seeing the new reading paired with the old wrap count.
std::atomic<uint64_t> g_lastTick64{g_startTick.load()};

// A reading up to this far behind the stored one is late, not a wrap: it
// came from a caller that was overtaken between reading the source and
// storing. Gaps between calls may thus be up to 49.7 days less 65 s.
constexpr uint32_t kStaleWindow = 0xFFFF0000u;

} // namespace

uint32_t MonotonicTick32() {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

uint64_t GetTick64() {
    uint32_t now = g_source.load(std::memory_order_relaxed)();
    uint64_t last = g_lastTick64.load(std::memory_order_acquire);
    for (;;) {
        // Distance from the last reading, modulo 2^32. now < prev with a
        // distance below the stale window means the counter wrapped; the
        // addition then carries into the high word.
        uint32_t delta = now - static_cast<uint32_t>(last);
        if (delta >= kStaleWindow) {
            // This caller read the source just before another thread stored a
            // newer reading; it answers with its own, slightly older time
            // rather than counting a wrap or moving the clock back.
            return last - (0x100000000ull - delta) - g_startTick.load();
        }
        uint64_t next = last + delta;
        if (g_lastTick64.compare_exchange_weak(last, next, std::memory_order_acq_rel))
            return next - g_startTick.load();
    }
}

void SetTick32Source(Tick32Source source) {
    if (!source)
        source = &MonotonicTick32;
    // The clock goes on from where it stands: only its source changes.
    uint64_t current = GetTick64();
    uint64_t reading = source();
    g_source.store(source);
    g_lastTick64.store(reading);
    g_startTick.store(reading - current);
}

} // namespace zolib
