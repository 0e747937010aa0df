// The recorders of the matcher trace: each fills the step of the rule being tried with the test that
// failed and the values it compared. They run only while tracing is on.
#include "engine/match_trace.h"

#include "engine/link_activation.h"
#include "platform/platform.h"

void IdsTraceCompare(IDS_TRACE* trace, uint32_t test, uint32_t op, int32_t constant, int64_t value) {
    IDS_TRACE_STEP& step = trace->step;
    step.test = test;
    step.op = op;
    step.constant = constant;
    step.value = value;
}

void IdsTraceAddress(IDS_TRACE* trace, uint32_t test, const IDS_ADDR_MASK* list, uint32_t address) {
    IDS_TRACE_STEP& step = trace->step;
    step.test = test;
    step.value = address;
    step.entry = 0;  // no entry holds the address
    uint32_t k = 0;
    for (const IDS_ADDR_MASK* entry = list; entry != nullptr; entry = entry->next) {
        ++k;
        if ((address & entry->mask) == entry->address) {
            step.entry = k;  // the first entry that holds it excludes it
            return;
        }
    }
}

void IdsTraceActivation(IDS_MATCH_CONTEXT& match, uint32_t test, const IDS_RULE* rule) {
    IDS_TRACE_STEP& step = match.trace->step;
    step.test = test;
    step.activatedAt = IdsActivationOf(*match.activation, rule).activatedAt;
    step.activeDuration = rule->activeDuration;
    step.packetLimit = rule->packetLimit;
    step.now = platform::GetTickCount();
}

void IdsTraceRegex(IDS_TRACE* trace, uint32_t entry, uint32_t miss, int64_t windowStart, int64_t windowEnd) {
    IDS_TRACE_STEP& step = trace->step;
    step.test = IDS_TEST_REGEX;
    step.entry = entry;
    step.miss = miss;
    step.windowStart = windowStart;
    step.windowEnd = windowEnd;
}

void IdsTraceFound(IDS_TRACE* trace, const IDS_TRACE_FOUND& found) {
    if (trace->entryFound != nullptr) trace->entryFound(trace, found);
}
