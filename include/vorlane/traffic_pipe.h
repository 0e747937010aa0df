// The traffic pipe a host creates, and the entry points that create it and install output callbacks.
//
// Any number of pipes per process: each holds its own compiled rules (or shares them with others, see
// vorlane/shared_config.h), activation state and lock; pipes run in parallel on different threads.
// Threads: InspectPacket, CheckAddressChange and UseNewConfig may be called from different threads at
// once; the pipe's lock runs them one after the other (a configuration change never overlaps a packet).
// TavDeleteTrafficPipeEx_IDS does not take the lock: no other call may run while the pipe is deleted.
// IdsSetDebugOutput, IdsSetEventOutput and VorlaneHostTickCount (vorlane/host_clock.h) are process-wide:
// install them before the first pipe call and do not change them while pipes are in use. Ownership: the pipe
// belongs to the host and is freed with TavDeleteTrafficPipeEx_IDS only; it keeps the host's three interface
// pointers (see vorlane/host_interfaces.h) and never frees them.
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

// Directions of InspectPacket: 0 for a frame that the local host sends, any other value for one that it
// receives. ACTIVE signatures see only sent frames, PASSIVE ones only received frames.
enum : int32_t {
    IDS_DIRECTION_SENT = 0,
    IDS_DIRECTION_RECEIVED = 1,
};

class ITavTrafficPipeEx_IDS {
  public:
    virtual ~ITavTrafficPipeEx_IDS() = default;

    // Reserved: always -1.
    virtual int32_t ReservedOperation1(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) = 0;
    // Matches one link-layer frame (Ethernet II or 802.3 SNAP, frameLength bytes, never read beyond).
    // direction: IDS_DIRECTION_SENT (0) or any other value (received). Answers -1 when the pipe is not
    // configured or the matched rule has no signature, else 0 with *verdict set to IDS_VERDICT_PASS or
    // IDS_VERDICT_DROP (a match whose signature has no action leaves *verdict as it was); *matchMark is
    // set to 0 whenever a rule matched. A match is reported to the IOrvLog before the call returns.
    virtual int32_t InspectPacket(const char* appName, const uint8_t* frame, int32_t frameLength,
                                  int32_t direction, uint32_t hostValue1, uint32_t hostValue2,
                                  int32_t* verdict, int32_t* matchMark) = 0;
    // Reserved: always 0.
    virtual int32_t ReservedOperation3(int32_t) = 0;
    // Recompiles the rules when the host's addresses have changed.
    virtual void CheckAddressChange() = 0;
    // Compiles a new configuration. The pipe takes its own copy of the library: the caller keeps
    // ownership and may change or delete it once the call returns. Failures are thrown as CWexException*
    // allocated on the heap (catch the pointer, read its reason, then call Delete()); reasons:
    //   "Vorlane : UseNewConfig --- plib is NULL"              a null library, nothing changed
    //   "Vorlane : UseNewConfig -- Import() profile failed"    the copy failed; the cause went to the
    //                                                          debug output first
    //   "Vorlane : UseNewConfig -- IDS ,malloc memory failed,load profile failed"
    //   "Vorlane0 : UseNewConfig -- parser profile failed"     the rule text did not compile; the pipe then
    //                                                          holds no rules and passes every frame
    //   "Vorlane : Scan for Signature Links Error."            the links could not be tied to the rules
    //                                                          (e.g. a link target without expiration time)
    //   and the network-table failures of the local-address refresh.
    // The compiler's own message ("Error in word \"...\", In line N: ...") is sent to the debug output
    // (IdsSetDebugOutput) just before the compile failure is thrown; without a debug callback it is lost.
    virtual void UseNewConfig(IIdsSignatureLib* library) = 0;
};

// Debug lines (compiler messages, configuration summaries, failure causes): called on the thread of the
// pipe call that emits the line, under the pipe's lock; the text is valid for the call only. A null
// callback silences the debug output.
using IdsDebugCallback = void (*)(const char* text, void* context);
// Event records: installed for completeness, but no operation of the library raises an event through it,
// so the callback is never called. Matches reach the host through IOrvLog instead.
using IdsEventCallback = void (*)(KEV_EVENT_LOG event, void* context);

VORLANE_API ITavTrafficPipeEx_IDS* TavCreateTrafficPipeEx_IDS(char* unused, IOrvLog* log,
                                                              INetPortManager* netPortManager,
                                                              ICalvoroData* contextData);
VORLANE_API void TavDeleteTrafficPipeEx_IDS(ITavTrafficPipeEx_IDS* pipe);
VORLANE_API void IdsSetDebugOutput(IdsDebugCallback callback, void* context);
VORLANE_API void IdsSetEventOutput(IdsEventCallback callback, void* context);
