// The library's clock in the CLI's tests, as the vorlane binary supplies it: the capture time of the
// frame a replay offers, so that an in-process replay arms and expires links as inspect does.
#include <cstdint>

#include "tools/replay_clock.h"

extern "C" __attribute__((visibility("default"))) uint32_t VorlaneHostTickCount(void) {
    return ReplayTickCount();
}
