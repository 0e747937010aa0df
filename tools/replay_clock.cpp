// The replay clock: one process-wide tick value, set before every frame.
#include "tools/replay_clock.h"

#include <atomic>

namespace {
std::atomic<uint32_t> s_replayTicks{0};
}  // namespace

void SetReplayTime(int64_t seconds, uint32_t microseconds) {
    uint64_t milliseconds = static_cast<uint64_t>(seconds) * 1000u + microseconds / 1000u;
    s_replayTicks.store(static_cast<uint32_t>(milliseconds), std::memory_order_relaxed);
}

uint32_t ReplayTickCount() {
    return s_replayTicks.load(std::memory_order_relaxed);
}
