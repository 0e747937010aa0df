// The recorders of the matcher trace: each fills the step of the rule being tried with the test that
// failed and the values it compared. They run only while tracing is on.
#include "engine/match_trace.h"

#include "engine/ipv6.h"
#include "engine/link_activation.h"
#include "platform/platform.h"

void IdsTraceCompare(IDS_TRACE* trace, uint32_t test, uint32_t op, int32_t constant, int64_t value) {
    IDS_TRACE_STEP& step = trace->step;
    step.test = test;
    step.op = op;
    step.constant = constant;
    step.value = value;
}

namespace {

// The place in the written list of its k-th IPv4 entry: the IPv6 entries written before it come first.
uint32_t WrittenPlace(uint32_t k, const IDS_ADDR6_MASK* list6) {
    uint32_t place = k;
    for (const IDS_ADDR6_MASK* entry = list6; entry != nullptr && entry->position <= place;
         entry = entry->next)
        ++place;
    return place;
}

}  // namespace

void IdsTraceAddress(IDS_TRACE* trace, uint32_t test, const IDS_ADDR_MASK* list, const IDS_ADDR6_MASK* list6,
                     uint32_t address) {
    IDS_TRACE_STEP& step = trace->step;
    step.test = test;
    step.value = address;
    step.entry = 0;  // no entry holds the address
    uint32_t k = 0;
    for (const IDS_ADDR_MASK* entry = list; entry != nullptr; entry = entry->next) {
        ++k;
        if ((address & entry->mask) == entry->address) {
            step.entry = WrittenPlace(k, list6);  // the first entry that holds it excludes it
            return;
        }
    }
}

void IdsTraceAddress6(IDS_TRACE* trace, uint32_t test, const IDS_ADDR6_MASK* list6,
                      const uint8_t address[16]) {
    IDS_TRACE_STEP& step = trace->step;
    step.test = test;
    step.value = 0;  // the packet holds the address
    step.entry = 0;
    for (const IDS_ADDR6_MASK* entry = list6; entry != nullptr; entry = entry->next) {
        if (IdsPrefixHolds(entry->address, entry->prefixBits, address)) {
            step.entry = entry->position;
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
