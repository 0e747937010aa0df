// The pipe's side of the match trace: one traced match, with the engine's records turned into the
// public ones of vorlane/match_trace.h.
#pragma once

#include <cstdint>

struct IDS_RULE;
struct IDS_MATCH_CONTEXT;
class IVorlaneMatchTrace;

// IdsMatchPacket with the engine trace on for this frame, reporting to `trace`; the walk is the
// prefiltered one unless `plainWalk`.
IDS_RULE* IdsMatchPacketTraced(IDS_MATCH_CONTEXT& match, IVorlaneMatchTrace* trace, bool plainWalk,
                               const char* appName, const uint8_t* frame, int32_t frameLength,
                               int32_t direction);
