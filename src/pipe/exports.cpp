// The library's entry points: the pipe's factory and deleter, the installers of the debug and event
// callbacks with their forwarders, and the handler that a call of a pure virtual operation reaches.
#include <new>

#include "core/debug_output.h"
#include "pipe/Vorlane.h"
#include "platform/platform.h"
#include "vorlane/traffic_pipe.h"

namespace {

const CInlineString s_empty("");

IdsDebugCallback s_debugCallback = nullptr;
void* s_debugContext = nullptr;
IdsEventCallback s_eventCallback = nullptr;

using IdsEventHook = void (*)(KEV_EVENT_LOG event, void* context);
IdsEventHook s_eventHook = nullptr;

void ForwardDebugLine(CInlineString* line) {
    IdsDebugCallback callback = s_debugCallback;
    if (callback != nullptr) callback(line->c_str(), s_debugContext);
}

void ForwardEvent(KEV_EVENT_LOG event, void* context) {
    IdsEventCallback callback = s_eventCallback;
    if (callback != nullptr) callback(event, context);
}

}  // namespace

// Reached by every call of a pure virtual operation of the library's interfaces.
int IdsPureCallHandler() {
    IdsEmitDebug(s_empty + "Vorlane: pure function exception.");
    platform::DebugBreak();
    return 0;
}

// The C++ runtime calls this for a pure virtual call; within the library it resolves to our handler.
extern "C" int __cxa_pure_virtual() {
    return IdsPureCallHandler();
}

ITavTrafficPipeEx_IDS* TavCreateTrafficPipeEx_IDS(char* /*unused*/, IOrvLog* log,
                                                  INetPortManager* netPortManager,
                                                  ICalvoroData* contextData) {
    try {
        return new CTrafficPipe(log, netPortManager, contextData);
    } catch (const std::bad_alloc&) {  // the pipe or its compile context: no pipe
        return nullptr;
    }
}

void TavDeleteTrafficPipeEx_IDS(ITavTrafficPipeEx_IDS* pipe) {
    delete pipe;
}

void IdsSetDebugOutput(IdsDebugCallback callback, void* context) {
    s_debugCallback = callback;
    s_debugContext = context;
    g_idsDebugHook = ForwardDebugLine;
}

void IdsSetEventOutput(IdsEventCallback callback, void* /*context*/) {
    s_eventCallback = callback;
    s_eventHook = ForwardEvent;
}
