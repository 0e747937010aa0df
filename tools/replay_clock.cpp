// The replay clock: one tick value per thread, set before every frame that thread inspects (the
// library reads it on the thread that inspects).
#include "tools/replay_clock.h"

namespace {
thread_local uint32_t t_replayTicks = 0;
}  // namespace

void SetReplayTime(int64_t seconds, uint32_t microseconds) {
    uint64_t milliseconds = static_cast<uint64_t>(seconds) * 1000u + microseconds / 1000u;
    t_replayTicks = static_cast<uint32_t>(milliseconds);
}

uint32_t ReplayTickCount() {
    return t_replayTicks;
}
