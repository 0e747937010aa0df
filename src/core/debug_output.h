// The process-wide debug hook. Components build a message and call IdsEmitDebug; while a hook is
// installed it receives a copy of the message followed by "\n", otherwise the message is dropped.
#pragma once

#include "vorlane/inline_string.h"

using IdsDebugHook = void (*)(CInlineString* line);

// Installed by the library's IdsSetDebugOutput export; null until then.
extern IdsDebugHook g_idsDebugHook;

void IdsEmitDebug(const CInlineString& message);
void IdsEmitDebug(const char* message);
bool IdsDebugHookInstalled();
