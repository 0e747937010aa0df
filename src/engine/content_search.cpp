// Placeholder until the content search lands.
#include "engine/rules.h"

uint8_t g_idsFoldTable[256];

void IdsFreeMatchBuffers() {}
