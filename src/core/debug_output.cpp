// Emitting debug lines through the process-wide hook.
#include "core/debug_output.h"

// Appends a line end to each message and hands the installed hook a pointer to a local copy, which
// lives only until the hook returns.
IdsDebugHook g_idsDebugHook = nullptr;

void IdsEmitDebug(const CInlineString& message) {
    IdsDebugHook hook = g_idsDebugHook;
    if (hook == nullptr) return;
    CInlineString line = message + "\n";
    hook(&line);
}

void IdsEmitDebug(const char* message) {
    IdsEmitDebug(CInlineString(message));
}

bool IdsDebugHookInstalled() {
    return g_idsDebugHook != nullptr;
}
