// The compiled rule set: the records that the rule compiler builds, the port tables index and the
// matcher reads, and the functions that build, search and release an IDS_RULE_SET (engine_state.h).
// A rule set is read-only once built and linked: what changes while frames are matched lives in the
// matcher's IDS_MATCH_CONTEXT and its pipe's IDS_ACTIVATION.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"
#include "engine/ipv6.h"

// ---- Comparison operators (stored in rules, evaluated by the matcher) ----------------------------
enum : uint32_t {
    IDS_OP_LT = 1,
    IDS_OP_GT = 2,
    IDS_OP_LE = 4,
    IDS_OP_GE = 8,
    IDS_OP_EQ = 16,
    IDS_OP_AND = 32,
};

// ---- Protocol numbers ------------------------------------------------------------------------------
enum : uint32_t {
    IDS_PROTO_ICMP = 1,
    IDS_PROTO_TCP = 6,
    IDS_PROTO_UDP = 17,
};

// ---- Clause masks ----------------------------------------------------------------------------------
enum : uint32_t {
    IDS_IP_SADDR = 1,
    IDS_IP_DADDR = 2,
    IDS_IP_TOS = 4,
    IDS_IP_TOT_LEN = 8,
    IDS_IP_TTL = 16,
    IDS_IP_OPTIONS = 32,
    IDS_IP_FLAG = 64,
};
enum : uint32_t {
    IDS_TCP_SOURCE = 1,
    IDS_TCP_DEST = 2,
    IDS_TCP_FLAG = 4,
    IDS_TCP_OPTIONS = 8,
    IDS_TCP_WINDOW = 16,
    IDS_TCP_CONTENT = 32,
    IDS_TCP_REGEX = 64,
};
enum : uint32_t {
    IDS_UDP_SOURCE = 1,
    IDS_UDP_DEST = 2,
    IDS_UDP_CONTENT = 4,
    IDS_UDP_REGEX = 8,
};
enum : uint32_t {
    IDS_ICMP_TYPE = 1,
    IDS_ICMP_CODE = 2,
    IDS_ICMP_CONTENT = 4,
    IDS_ICMP_REGEX = 8,
};

// ---- Content flags ---------------------------------------------------------------------------------
enum : uint32_t {
    IDS_CONTENT_CASE = 1,  // "C": compare as written
    IDS_CONTENT_HTTP = 2,  // "H": search the URL-decoded request
};
enum : uint32_t {
    IDS_WINDOW_OFFSET = 1,
    IDS_WINDOW_DEPTH = 2,
};

// ---- Host types and activation states ----------------------------------------------------------------
enum : uint32_t {
    IDS_HOST_ANY = 0,
    IDS_HOST_ACTIVE = 1,
    IDS_HOST_PASSIVE = 2,
};
enum : uint32_t {
    IDS_RULE_INACTIVE = 0,
    IDS_RULE_ALWAYS_ACTIVE = 1,
    IDS_RULE_ACTIVATED = 2,             // flag: active for activeDuration ms after activatedAt
    IDS_RULE_ACTIVATED_WITH_LIMIT = 4,  // flag: activated by a link with a packet limit
};

struct IDS_ADDR_MASK {
    uint32_t address;  // network byte order, as written
    uint32_t mask;     // network byte order
    uint32_t exclude;  // 1 when written with a leading '-'
    IDS_ADDR_MASK* next;
};

enum : uint32_t {
    IDS_PORT_SINGLE = 1,
    IDS_PORT_RANGE_KIND = 2,
};
struct IDS_PORT_RANGE {
    uint16_t low;
    uint16_t high;  // not read for a single port
    uint32_t kind;  // IDS_PORT_SINGLE or IDS_PORT_RANGE_KIND
    IDS_PORT_RANGE* next;
};

struct IDS_APP_NAME {
    char* name;
    uint32_t hash;  // IdsHashAppName(name)
    IDS_APP_NAME* next;
};

struct IDS_CONTENT {
    uint8_t* pattern;      // length bytes plus one zero byte: the string or the compiled program
    uint32_t length;       // pattern bytes without the extra zero
    uint32_t flags;        // IDS_CONTENT_CASE, IDS_CONTENT_HTTP
    uint32_t offset;       // first payload byte of the window
    uint32_t depth;        // window length
    uint32_t windowFlags;  // IDS_WINDOW_OFFSET, IDS_WINDOW_DEPTH
    IDS_CONTENT* next;
};

struct IDS_TCP_PART {
    IDS_PORT_RANGE* srcPorts;
    IDS_PORT_RANGE* dstPorts;
    uint32_t tcpFlagOp;
    int32_t tcpFlagBits;
    uint32_t tcpOptionsOp;
    int32_t tcpOptionsValue;
    uint32_t windowOp;
    int32_t windowValue;
    IDS_CONTENT* contentList;
    IDS_CONTENT* regexList;
    uint32_t tcpMask;
};

struct IDS_UDP_PART {
    IDS_PORT_RANGE* srcPorts;
    IDS_PORT_RANGE* dstPorts;
    IDS_CONTENT* contentList;
    IDS_CONTENT* regexList;
    uint32_t udpMask;
};

struct IDS_ICMP_PART {
    uint32_t typeOp;
    int32_t typeValue;
    uint32_t codeOp;
    int32_t codeValue;
    IDS_CONTENT* contentList;
    IDS_CONTENT* regexList;
    uint32_t icmpMask;
    uint32_t icmpv6;  // 1: a `rule icmp6` (ICMPv6 packets only); 0: ICMP of IPv4 only
};

struct IDS_RULE {
    uint32_t ruleId;    // 1-based in statement order of its compile
    uint32_t protocol;  // IDS_PROTO_TCP, IDS_PROTO_UDP or IDS_PROTO_ICMP
    char* msg;
    IDS_APP_NAME* appList;
    IDS_ADDR_MASK* srcAddrList;
    IDS_ADDR_MASK* dstAddrList;
    // The IPv6 entries of the same lists (rule sets that inspect IPv6 only): an IPv4 entry never holds
    // an IPv6 address, nor an IPv6 entry an IPv4 one.
    IDS_ADDR6_MASK* srcAddr6List;
    IDS_ADDR6_MASK* dstAddr6List;
    uint32_t tosOp;
    int32_t tosValue;
    uint32_t totLenOp;
    int32_t totLenValue;
    uint32_t ttlOp;
    int32_t ttlValue;
    uint32_t ipOptionsOp;
    int32_t ipOptionsValue;
    uint32_t ipFlagOp;
    int32_t ipFlagValue;
    uint32_t ipMask;
    union {
        IDS_TCP_PART tcp;
        IDS_UDP_PART udp;
        IDS_ICMP_PART icmp;
    };
    IDS_RULE* next;
    uint32_t appOnly;   // application list and no destination-port list (TCP and UDP)
    uint32_t hostType;  // IDS_HOST_ANY, IDS_HOST_ACTIVE, IDS_HOST_PASSIVE
    // Link activation, set by the pipe's link scan before the rule set is shared. links is allocated
    // with new[] (value-initialised: new IDS_RULE*[n]()); IdsFreeRuleList releases it with delete[].
    // Every other pointer of the record is owned by the compiler. What changes while frames are
    // matched (arming, expiry, session counts) is the pipe's IDS_ACTIVATION, at activationIndex.
    uint32_t initialState;     // IDS_RULE_ALWAYS_ACTIVE, or IDS_RULE_INACTIVE for a link target
    uint32_t activationIndex;  // 1-based entry in the activation state; 0: takes no part in links
    uint32_t linkCount;
    IDS_RULE** links;
    uint32_t activeDuration;
    uint32_t packetLimit;
};

// The content and regular-expression lists of a rule, from the part of its protocol.
inline IDS_CONTENT* IdsRuleContents(const IDS_RULE* rule) {
    switch (rule->protocol) {
        case IDS_PROTO_TCP:
            return rule->tcp.contentList;
        case IDS_PROTO_UDP:
            return rule->udp.contentList;
        default:
            return rule->icmp.contentList;
    }
}
inline IDS_CONTENT* IdsRuleRegexes(const IDS_RULE* rule) {
    switch (rule->protocol) {
        case IDS_PROTO_TCP:
            return rule->tcp.regexList;
        case IDS_PROTO_UDP:
            return rule->udp.regexList;
        default:
            return rule->icmp.regexList;
    }
}

// Name and value are new[]-allocated texts (IdsNewVariable makes them); IdsFreeVariableList releases
// them with delete[].
struct IDS_VARIABLE {
    char* name;
    char* value;  // initializer text in the rule language
    IDS_VARIABLE* next;
};

// ---- Storage (compiler) -------------------------------------------------------------------------------
// Compiles a zero-terminated rule text into `rules` (which holds at most the predefined variables);
// 1 on success, 0 on failure (everything of `rules` then released). Running out of memory anywhere in
// the compile, port tables included, is a failure too (compile.outOfMemory is then set).
int IdsCompileRules(IDS_COMPILE_CONTEXT& compile, IDS_RULE_SET& rules, const char* text);
// First rule with that number: TCP list, then UDP, then ICMP; null if none.
IDS_RULE* IdsFindRuleById(const IDS_RULE_SET& rules, uint32_t id);
void IdsFreeRuleList(IDS_RULE* head);
void IdsFreeVariableList(IDS_VARIABLE* head);
// A new variable with new[]-allocated copies of name and value (either may be null), next null. The
// pipe sets rules.variables = IdsNewVariable("LOCALHOST", "(a.b.c.d/32,...)") before a compile.
IDS_VARIABLE* IdsNewVariable(const char* name, const char* value);
// Releases everything of the rule set: port tables (with the prefilter and the linked rules), the three
// rule lists and the variables; heads set to null. The fold table stays.
void IdsFreeRuleSet(IDS_RULE_SET& rules);
// The composed text of the context's first error ("" when none was composed).
const char* IdsLastErrorText(const IDS_COMPILE_CONTEXT& compile);
// 32-bit hash of an application name; 0 for null or "".
uint32_t IdsHashAppName(const char* name);
// Fills the fold table: every byte to its ASCII upper-case form.
void IdsFillFoldTable(IDS_RULE_SET& rules);

// ---- Port tables ---------------------------------------------------------------------------------------
// Builds both port tables (and the prefilter); false, with the tables released, when memory for a
// table of a protocol that has rules could not be had.
bool IdsBuildPortTables(IDS_RULE_SET& rules);
// Releases both port tables and the linked rules.
void IdsFreePortTables(IDS_RULE_SET& rules);

// ---- Matcher ---------------------------------------------------------------------------------------------
// Per-rule test counters, indexed by rule number and set by the pipe when a host asks for them; null
// (the default) keeps the matcher's walk free of clock reads. Rule numbers not below the count are not
// counted.
struct IDS_RULE_COUNTER {
    uint64_t tried;
    uint64_t nanoseconds;
};
// Decodes the frame into match.packet and returns the first rule of match.rules that matches it, with
// match.activation as the link activation; null when none does.
IDS_RULE* IdsMatchPacket(IDS_MATCH_CONTEXT& match, const char* appName, uint32_t appHash,
                         const uint8_t* frame, int32_t frameLength, int32_t direction);
// Releases the scratch buffers of the content search.
void IdsFreeMatchBuffers(IDS_MATCH_CONTEXT& match);
