// The library's millisecond tick count while the CLI inspects traffic: it follows the capture time of
// the frame being inspected, so that linked rules arm and expire as they did on the live traffic. The
// CLI hands it to the library through VorlaneHostTickCount. Each thread has its own (inspect -j runs
// captures on threads side by side).
#pragma once

#include <cstdint>

void SetReplayTime(int64_t seconds, uint32_t microseconds);
// Milliseconds of the current frame's capture time, wrapping at 2^32.
uint32_t ReplayTickCount();
