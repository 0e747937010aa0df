// The traffic pipe a host creates, and the entry points that create it and install output callbacks.
#pragma once

#include <cstdint>

#include "vorlane/export.h"
#include "vorlane/host_interfaces.h"

class IIdsSignatureLib;

// Verdicts written by InspectPacket.
enum : int32_t {
    IDS_VERDICT_PASS = 2,
    IDS_VERDICT_DROP = 3,
};

class ITavTrafficPipeEx_IDS {
  public:
    virtual ~ITavTrafficPipeEx_IDS() = default;

    // Reserved: always -1.
    virtual int32_t ReservedOperation1(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) = 0;
    // Matches one link-layer frame. direction is 0 when the local host sends it. Answers -1 when the
    // pipe is not configured or the matched rule has no signature, else 0 with *verdict set to
    // IDS_VERDICT_PASS or IDS_VERDICT_DROP; *matchMark is set to 0 whenever a rule matched.
    virtual int32_t InspectPacket(const char* appName, const uint8_t* frame, int32_t frameLength,
                                  int32_t direction, uint32_t hostValue1, uint32_t hostValue2,
                                  int32_t* verdict, int32_t* matchMark) = 0;
    // Reserved: always 0.
    virtual int32_t ReservedOperation3(int32_t) = 0;
    // Recompiles the rules when the host's addresses have changed.
    virtual void CheckAddressChange() = 0;
    // Compiles a new configuration; failures are thrown as CWexException*.
    virtual void UseNewConfig(IIdsSignatureLib* library) = 0;
};

using IdsDebugCallback = void (*)(const char* text, void* context);
using IdsEventCallback = void (*)(KEV_EVENT_LOG event, void* context);

VORLANE_API ITavTrafficPipeEx_IDS* TavCreateTrafficPipeEx_IDS(char* unused, IOrvLog* log,
                                                              INetPortManager* netPortManager,
                                                              ICalvoroData* contextData);
VORLANE_API void TavDeleteTrafficPipeEx_IDS(ITavTrafficPipeEx_IDS* pipe);
VORLANE_API void IdsSetDebugOutput(IdsDebugCallback callback, void* context);
VORLANE_API void IdsSetEventOutput(IdsEventCallback callback, void* context);
