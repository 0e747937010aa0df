// Match trace: for tools that explain a profile, the decode of each inspected frame and every candidate
// rule tried for it, in trial order, with the first test that rule failed and where its content and
// regex entries were found, and each candidate the prefilter left out untried. The trace is installed on
// a pipe and called from InspectPacket under the pipe's lock; while none is installed the pipe matches
// exactly as without this extension. The traced walk is the pipe's fast one (prefiltered) unless
// VorlaneSetMatchTraceWalk asks for the plain one; both give the same match and leave the same state. Rules
// are named by their rule number (1-based position of the signature among the enabled signatures of the
// pipe's configuration); VorlaneGetRuleSignature turns a number into the signature's Id, name and message.
#pragma once

#include <cstdint>

#include "vorlane/export.h"
#include "vorlane/inline_string.h"
#include "vorlane/traffic_pipe.h"

// The test a rule failed (VorlaneRuleTrial::failedTest); VORLANE_TEST_MATCHED when it matched.
enum : uint32_t {
    VORLANE_TEST_MATCHED = 0,
    VORLANE_TEST_DORMANT = 1,  // a link target that is not armed (never, expired before, or limit reached)
    VORLANE_TEST_EXPIRED = 2,  // a link target whose armed time ran out at this frame
    VORLANE_TEST_HOST_TYPE = 3,
    VORLANE_TEST_SOURCE_ADDRESS = 4,
    VORLANE_TEST_DESTINATION_ADDRESS = 5,
    VORLANE_TEST_TOS = 6,
    VORLANE_TEST_TOT_LEN = 7,
    VORLANE_TEST_TTL = 8,
    VORLANE_TEST_IP_FLAG = 9,
    VORLANE_TEST_APPLICATION = 10,
    VORLANE_TEST_SOURCE_PORT = 11,
    VORLANE_TEST_TCP_FLAG = 12,
    VORLANE_TEST_WINDOW = 13,
    VORLANE_TEST_ICMP_TYPE = 14,
    VORLANE_TEST_ICMP_CODE = 15,
    VORLANE_TEST_CONTENT = 16,
    VORLANE_TEST_REGEX = 17,
    // Not tried: the prefilter left the rule out because its key content entry (`entry`, searched in
    // `form`) occurs nowhere in that form, so its content test could not pass.
    VORLANE_TEST_PREFILTERED = 18,
};

// What kind of test a code is (VorlaneTestInfo::kind), for a tool that words a failed test.
enum : uint32_t {
    VORLANE_TEST_KIND_WALK = 0,         // matched, dormant, expired, prefiltered: the walk's own codes
    VORLANE_TEST_KIND_HOST_TYPE = 1,    // op: the rule's host type; value: the frame's direction
    VORLANE_TEST_KIND_ADDRESS = 2,      // value: the frame's IPv4 address (0 for IPv6: vorlane/ipv6.h);
                                        // entry: the deciding entry
    VORLANE_TEST_KIND_APPLICATION = 3,  // the frame's application is in no entry of the rule's list
    VORLANE_TEST_KIND_SOURCE_PORT = 4,  // value: the frame's source port
    VORLANE_TEST_KIND_COMPARISON = 5,   // value (the frame's field) against op and constant
    VORLANE_TEST_KIND_TCP_FLAGS = 6,    // a comparison of TCP flag bits
    VORLANE_TEST_KIND_CONTENT = 7,      // a content entry (miss, form, window)
    VORLANE_TEST_KIND_REGEX = 8,        // a regexpcontent entry (miss, window)
};

// A test code described: the library's own table of its clauses answers, so a tool names every test
// the library has, new ones included.
struct VorlaneTestInfo {
    const char* name;   // stable short name: "matched", "dormant", "ttl", "application", "content", ...
    const char* label;  // the field's name in a sentence ("ICMP type"); the name where there is none
    uint32_t kind;      // VORLANE_TEST_KIND_*
    uint32_t hex;       // 1: the compared values read best in hexadecimal
};

// Fills *info for a test code (VorlaneRuleTrial::failedTest) and answers 0; -1 for an unknown code or
// a null pointer.
VORLANE_API int32_t VorlaneGetTestInfo(uint32_t test, VorlaneTestInfo* info);

// Why a content or regex entry failed (VorlaneRuleTrial::miss).
enum : uint32_t {
    VORLANE_MISS_NONE = 0,
    VORLANE_MISS_NOT_FOUND = 1,         // nowhere in the searched payload form
    VORLANE_MISS_OUTSIDE_WINDOW = 2,    // found at foundAt, not wholly inside the window
    VORLANE_MISS_BEFORE_START = 3,      // found at foundAt, before the window's start
    VORLANE_MISS_WINDOW_TOO_SHORT = 4,  // the window, cut to the form, is shorter than the pattern
    VORLANE_MISS_NO_PAYLOAD = 5,
    VORLANE_MISS_NO_FORM = 6,            // the payload form could not be made (out of memory)
    VORLANE_MISS_NO_REGEX_MATCH = 7,     // the expression does not match the whole window
    VORLANE_MISS_WINDOW_BEHIND_END = 8,  // the window starts at or behind the end of the form
    VORLANE_MISS_REGEX_OVER_BUDGET = 9,  // an expression with back references ran out of its budget
};

// Payload forms (VorlaneRuleTrial::form, and as bits 1 << form in VorlanePacketTrace::formsBuilt).
enum : uint32_t {
    VORLANE_FORM_RAW = 0,             // as it is ("C")
    VORLANE_FORM_FOLDED = 1,          // upper-cased (the default)
    VORLANE_FORM_DECODED = 2,         // %XX-decoded request ("C" and "H")
    VORLANE_FORM_DECODED_FOLDED = 3,  // decoded and upper-cased ("H")
};

// Link layer of an examined frame.
enum : uint32_t {
    VORLANE_LINK_NONE = 0,
    VORLANE_LINK_ETHERNET_II = 1,
    VORLANE_LINK_SNAP = 2,  // IEEE 802.3 with LLC and SNAP
};

// A content entry found, or a regex entry that matched, while a rule was tried.
struct VorlaneEntryFound {
    uint32_t test;   // VORLANE_TEST_CONTENT or VORLANE_TEST_REGEX
    uint32_t entry;  // 1-based in its list
    uint32_t form;   // VORLANE_FORM_* searched; a regex matches the payload as it is (VORLANE_FORM_RAW)
    int64_t start;   // content: the occurrence [start, end) in the form; regex: the window it matched
    int64_t end;
    const uint8_t* formBytes;  // the form, formLength bytes; valid during RuleTried only
    int64_t formLength;
};

// One candidate rule tried (or left out by the prefilter) for a frame.
struct VorlaneRuleTrial {
    uint32_t ruleNumber;
    uint32_t failedTest;  // VORLANE_TEST_*
    // Address tests: the 1-based entry that excludes the address, 0 when no entry holds it (its place in
    // the list as written: IPv4 and IPv6 entries counted; only the entries of the frame's IP version
    // can hold its address). Content and regex tests: the 1-based entry that failed.
    uint32_t entry;
    uint32_t op;          // comparisons: the rule's operator (1 <, 2 >, 4 <=, 8 >=, 16 =, 32 all bits);
                          // host type: the rule's (1 ACTIVE, 2 PASSIVE)
    int32_t constant;     // comparisons: the rule's value
    int64_t value;        // the frame's value (header field, source port, IPv4 address in network order
                          // or 0 for an IPv6 frame, direction for the host type)
    uint32_t miss;        // VORLANE_MISS_* for content and regex entries
    uint32_t form;        // content: the VORLANE_FORM_* searched
    int64_t foundAt;      // content: where the pattern was found instead, -1 when nowhere
    int64_t windowStart;  // content and regex: the entry's window in the form, [start, end)
    int64_t windowEnd;
    // Link targets: millisecond ticks of the last arming and of this frame, the armed time and the
    // packet limit of the target.
    uint32_t activatedAt;
    uint32_t activeDuration;
    uint32_t packetLimit;
    uint32_t now;
    // The rule's content entries found and regex entries matched, in test order: all of them for a
    // rule that matched, those before the failed entry for one that failed. Valid during RuleTried only.
    const VorlaneEntryFound* found;
    uint32_t foundCount;
};

// The frame as the matcher saw it, after its candidates were tried.
struct VorlanePacketTrace {
    uint32_t examined;            // 0: not IPv4 TCP, UDP or ICMP that the frame holds (or a later fragment)
    uint32_t linkType;            // VORLANE_LINK_*
    uint32_t protocol;            // 6 TCP, 17 UDP, 1 ICMP
    uint32_t sourceAddress;       // network byte order
    uint32_t destinationAddress;  // network byte order
    uint16_t sourcePort;          // host byte order; 0 for ICMP
    uint16_t destinationPort;
    int32_t direction;       // as the host passed it: 0 outgoing, else incoming
    const char* appName;     // as the host passed it; may be null
    int32_t payloadLength;   // bytes the frame holds behind the transport header
    uint32_t decodedLength;  // of the decoded form, when it was built
    uint32_t formsBuilt;     // bit (1 << VORLANE_FORM_*) per payload form the tests built
    // TCP and UDP: the destination port's candidate rules in trial order; ICMP: every ICMP rule. Valid
    // during PacketTraced only.
    const uint32_t* candidates;
    uint32_t candidateCount;
    uint32_t noPortTable;     // 1 when the protocol has no rules at all
    uint32_t appOnlySkipped;  // 1 when the walk stopped before the application-only rules: the frame's
                              // application is named by none of them
    uint32_t matchedRule;     // 0 when no rule matched
};

class IVorlaneMatchTrace {
  public:
    // Each candidate rule as it is tried, in trial order.
    virtual void RuleTried(const VorlaneRuleTrial& trial) = 0;
    // Once per InspectPacket that reached the matcher, after its rules were tried.
    virtual void PacketTraced(const VorlanePacketTrace& packet) = 0;

  protected:
    ~IVorlaneMatchTrace() = default;
};

// Installs the trace on a pipe made by TavCreateTrafficPipeEx_IDS (null removes it). 0, or -1 for a
// null or foreign pipe.
VORLANE_API int32_t VorlaneSetMatchTrace(ITavTrafficPipeEx_IDS* pipe, IVorlaneMatchTrace* trace);

// The walk a traced frame takes (VorlaneSetMatchTraceWalk).
enum : uint32_t {
    VORLANE_TRACE_WALK_FAST = 0,   // the prefiltered walk, as without a trace (the default)
    VORLANE_TRACE_WALK_PLAIN = 1,  // every candidate tried in trial order
};

// Chooses the walk of the traced frames of a pipe made by TavCreateTrafficPipeEx_IDS. 0, or -1 for a
// null or foreign pipe or an unknown walk.
VORLANE_API int32_t VorlaneSetMatchTraceWalk(ITavTrafficPipeEx_IDS* pipe, uint32_t walk);

// The signature of a rule number of the pipe's current configuration: id receives its 32-character
// Id (at least 33 bytes; "" when it has none), name its name, message the rule's msg text, protocol
// 6, 17 or 1. Any out-pointer may be null. 0, or -1 when the number names no rule.
VORLANE_API int32_t VorlaneGetRuleSignature(ITavTrafficPipeEx_IDS* pipe, uint32_t ruleNumber, char* id,
                                            CInlineString* name, CInlineString* message, uint32_t* protocol);
