// The host side of the library's clock: libvorlane.so takes its tick count from this function when the
// host program defines it, so the tests can move time.
#include "vorlane/host_clock.h"

#include <cstdint>

#include "e2e_support.h"

extern "C" __attribute__((visibility("default"))) uint32_t VorlaneHostTickCount(void) {
    return g_hostTicks.load();
}
