// Rule profiling for hosts: how often each rule was tested and the time spent testing it. Off until a
// host turns it on; while off the matcher pays one null-pointer test per rule tried.
#pragma once

#include <cstdint>

#include "vorlane/export.h"

class ITavTrafficPipeEx_IDS;

struct VorlaneRuleProfile {
    uint64_t tried;        // times the rule's conditions were tested on a frame
    uint64_t nanoseconds;  // steady-clock time spent in those tests
    char signatureId[33];  // the rule's signature, as in VorlaneMatchInfo
    char signatureName[256];
    char groupName[256];
};

// Turns profiling on (enable != 0, counters start at 0) or off for the pipe. Every pipe has counters
// of its own, so any number of pipes may be profiled at once; a new configuration restarts them.
// Answers 0, or -1 for a pipe the library did not create.
VORLANE_API int32_t VorlaneProfileRules(ITavTrafficPipeEx_IDS* pipe, int32_t enable);
// Copies the counters of rule ruleNumber (1-based, as VorlaneMatchInfo::ruleNumber) and its
// signature's identity into *out. Answers 0, 1 when profiling is off or there is no such rule (*out
// zeroed), -1 for a null argument. Rules are numbered without gaps: a host reads 1, 2, ... until 1.
VORLANE_API int32_t VorlaneRuleProfileOf(ITavTrafficPipeEx_IDS* pipe, uint32_t ruleNumber,
                                         VorlaneRuleProfile* out);
