// VorlaneHostTickCount: the host's clock for the library, an optional hook.
//
// The library's clock counts milliseconds (wrapping at 2^32) and times the expiry of linked rules. A host
// that wants its own clock (a capture replay follows the capture's timestamps) defines this function in
// its executable, exported with default visibility:
//     extern "C" __attribute__((visibility("default"))) uint32_t VorlaneHostTickCount(void) { ... }
// and links the executable with exported symbols (CMake: ENABLE_EXPORTS ON; else -rdynamic). The library
// looks the function up as a weak symbol and, when it is there, calls it on the thread of the pipe call
// under the pipe's lock; it must not call back into the pipe. Without it the library reads a monotonic
// system clock.
#pragma once

#include <cstdint>

extern "C" uint32_t VorlaneHostTickCount(void);
