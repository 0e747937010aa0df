// Placeholder until the packet matcher lands.
#include "engine/rules.h"

IDS_RULE* IdsMatchPacket(const char*, uint32_t, const uint8_t*, int32_t, int32_t) { return nullptr; }
