// Matcher trace: an optional record of each candidate rule tried for a packet, of the first test it
// failed and of where its content and regex entries were found, and of each candidate the prefilter
// left out. Off (the match context's trace null) the matcher only tests that pointer where a rule
// fails and once per packet; on, IdsMatchPacket takes the same walk (prefiltered, or plain when the
// trace asks) with a report per candidate to the trace's callbacks.
#pragma once

#include <cstdint>

#include "engine/rules.h"

// The test a rule failed; IDS_TEST_NONE for a rule that matched.
enum : uint32_t {
    IDS_TEST_NONE = 0,
    IDS_TEST_DORMANT = 1,  // a link target that is not armed
    IDS_TEST_EXPIRED = 2,  // a link target whose armed time ran out at this packet
    IDS_TEST_HOST_TYPE = 3,
    IDS_TEST_SADDR = 4,
    IDS_TEST_DADDR = 5,
    IDS_TEST_TOS = 6,
    IDS_TEST_TOT_LEN = 7,
    IDS_TEST_TTL = 8,
    IDS_TEST_IP_FLAG = 9,
    IDS_TEST_APPLICATION = 10,
    IDS_TEST_SOURCE_PORT = 11,
    IDS_TEST_TCP_FLAG = 12,
    IDS_TEST_WINDOW = 13,
    IDS_TEST_ICMP_TYPE = 14,
    IDS_TEST_ICMP_CODE = 15,
    IDS_TEST_CONTENT = 16,
    IDS_TEST_REGEX = 17,
    IDS_TEST_PREFILTERED = 18,  // not tried: the prefilter left it out (its key entry occurs nowhere)
};

// Why a content or regex entry failed.
enum : uint32_t {
    IDS_MISS_NONE = 0,
    IDS_MISS_NOT_FOUND = 1,         // nowhere in the searched form
    IDS_MISS_OUTSIDE_WINDOW = 2,    // found, but not wholly inside the window
    IDS_MISS_BEFORE_START = 3,      // found only before the window's (carried) start
    IDS_MISS_WINDOW_TOO_SHORT = 4,  // the window (cut to the form) is shorter than the pattern
    IDS_MISS_NO_PAYLOAD = 5,
    IDS_MISS_NO_FORM = 6,            // the payload form could not be made (no memory)
    IDS_MISS_NO_REGEX_MATCH = 7,     // the expression does not match the whole window
    IDS_MISS_WINDOW_BEHIND_END = 8,  // the window starts at or behind the end of the payload form
    IDS_MISS_REGEX_OVER_BUDGET = 9,  // an expression with back references ran out of its step budget
};

// The first failed test of the rule being tried, with the values it compared.
struct IDS_TRACE_STEP {
    uint32_t test;     // IDS_TEST_*
    uint32_t entry;    // 1-based content or regex entry; an address entry's place in the written list
                       // (IPv4 and IPv6 entries counted), 0 when no address entry decided
    uint32_t op;       // the rule's comparison (IDS_OP_*), host type, or 0
    int32_t constant;  // the rule's value
    int64_t value;     // the packet's value: header field, source port, direction, IPv4 address (0 for
                       // an IPv6 one: the packet holds it)
    uint32_t miss;     // IDS_MISS_* for content and regex entries
    uint32_t form;     // IDS_FORM_* searched by a content entry
    int64_t foundAt;   // content: where the pattern was found outside its window, -1 when not
    int64_t windowStart;
    int64_t windowEnd;     // behind the window's last byte
    uint32_t activatedAt;  // link targets: tick of the last arming, its duration and limit, and now
    uint32_t activeDuration;
    uint32_t packetLimit;
    uint32_t now;
};

// A content entry found, or a regex entry that matched, while a rule was tried.
struct IDS_TRACE_FOUND {
    uint32_t test;   // IDS_TEST_CONTENT or IDS_TEST_REGEX
    uint32_t entry;  // 1-based in its list
    uint32_t form;   // IDS_FORM_* the entry was searched in (a regex: IDS_FORM_RAW)
    int64_t start;   // content: the occurrence [start, end); regex: the window it matched
    int64_t end;
    const uint8_t* bytes;  // the form, valid until the packet's walk ends
    int64_t length;
};

struct IDS_TRACE {
    // Called after each rule tried, in trial order; `matched` ends the walk.
    void (*ruleTried)(IDS_TRACE* trace, const IDS_RULE* rule, bool matched);
    // Called, in slot order among the tried rules, for each candidate the prefilter left out.
    void (*ruleSkipped)(IDS_TRACE* trace, const IDS_RULE* rule);
    // Called while a rule is tried, for each of its entries found (before ruleTried of that rule).
    void (*entryFound)(IDS_TRACE* trace, const IDS_TRACE_FOUND& found);
    void* context;
    // Set by the owner: walk every candidate instead of the prefiltered slots.
    bool plainWalk;
    // Set by IdsMatchPacket for the packet: false when the frame was not examined.
    bool examined;
    // The port's candidate array (TCP and UDP) or null (ICMP, or no table for the protocol).
    IDS_RULE* const* candidates;
    // The walk stopped at the appOnly rules: the packet's application is named by none of them.
    bool appOnlySkipped;
    IDS_TRACE_STEP step;  // cleared before each rule
};

// IDS_MATCH_CONTEXT::trace is null while tracing is off; the pipe sets and clears it around one
// IdsMatchPacket.

// Recorders of a failed test, called only while tracing is on.
void IdsTraceCompare(IDS_TRACE* trace, uint32_t test, uint32_t op, int32_t constant, int64_t value);
// An address that the clause's list lets not pass: list6 holds the clause's IPv6 entries, which the
// places of the entries count.
void IdsTraceAddress(IDS_TRACE* trace, uint32_t test, const IDS_ADDR_MASK* list, const IDS_ADDR6_MASK* list6,
                     uint32_t address);
void IdsTraceAddress6(IDS_TRACE* trace, uint32_t test, const IDS_ADDR6_MASK* list6,
                      const uint8_t address[16]);
void IdsTraceActivation(IDS_MATCH_CONTEXT& match, uint32_t test, const IDS_RULE* rule);
void IdsTraceRegex(IDS_TRACE* trace, uint32_t entry, uint32_t miss, int64_t windowStart, int64_t windowEnd);
// Reports a found entry to the trace's entryFound, when it has one.
void IdsTraceFound(IDS_TRACE* trace, const IDS_TRACE_FOUND& found);

// The failure sites of the matcher: each records its test when tracing is on and returns false.
inline bool IdsFailCompare(IDS_MATCH_CONTEXT& match, uint32_t test, uint32_t op, int32_t constant,
                           int64_t value) {
    if (match.trace != nullptr) [[unlikely]]
        IdsTraceCompare(match.trace, test, op, constant, value);
    return false;
}
inline bool IdsFailAddress(IDS_MATCH_CONTEXT& match, uint32_t test, const IDS_ADDR_MASK* list,
                           const IDS_ADDR6_MASK* list6, uint32_t address) {
    if (match.trace != nullptr) [[unlikely]]
        IdsTraceAddress(match.trace, test, list, list6, address);
    return false;
}
inline bool IdsFailAddress6(IDS_MATCH_CONTEXT& match, uint32_t test, const IDS_ADDR6_MASK* list6,
                            const uint8_t address[16]) {
    if (match.trace != nullptr) [[unlikely]]
        IdsTraceAddress6(match.trace, test, list6, address);
    return false;
}
inline bool IdsFailActivation(IDS_MATCH_CONTEXT& match, uint32_t test, const IDS_RULE* rule) {
    if (match.trace != nullptr) [[unlikely]]
        IdsTraceActivation(match, test, rule);
    return false;
}
inline bool IdsFailRegex(IDS_MATCH_CONTEXT& match, uint32_t entry, uint32_t miss, int64_t windowStart,
                         int64_t windowEnd) {
    if (match.trace != nullptr) [[unlikely]]
        IdsTraceRegex(match.trace, entry, miss, windowStart, windowEnd);
    return false;
}

// The traced walk of the packet decoded into match.packet (called by IdsMatchPacket when tracing is on).
IDS_RULE* IdsMatchTraced(IDS_MATCH_CONTEXT& match, int32_t direction);
