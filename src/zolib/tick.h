#pragma once

#include <cstdint>

namespace zolib {

// Milliseconds since the process started, never going back. Every time-out,
// interval and log stamp of the resource server and the HTTP client uses it.
uint64_t GetTick64();

// The 32-bit millisecond source GetTick64 extends: the monotonic clock cut to
// 32 bits, so it wraps every 49.7 days.
using Tick32Source = uint32_t (*)();
uint32_t MonotonicTick32();

// Replaces the source (null restores the monotonic clock); the clock goes
// on from its present value. For tests.
void SetTick32Source(Tick32Source source);

} // namespace zolib
