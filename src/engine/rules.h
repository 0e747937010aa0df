// The compiled rule set: the records that the rule compiler builds, the port tables index, the
// matcher reads and the pipe maintains (the activation fields), and the process-wide lists that hold
// them. One compile's state is process-wide; the pipe serializes every access with its lock.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"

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
};

struct IDS_RULE {
    uint32_t ruleId;    // 1-based in statement order of its compile
    uint32_t protocol;  // IDS_PROTO_TCP, IDS_PROTO_UDP or IDS_PROTO_ICMP
    char* msg;
    IDS_APP_NAME* appList;
    IDS_ADDR_MASK* srcAddrList;
    IDS_ADDR_MASK* dstAddrList;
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
    // Activation, maintained by the pipe and the matcher. links and linkActive are allocated with new[]
    // (value-initialised: new IDS_RULE*[n](), new uint32_t[n]()); IdsFreeRuleList releases them with
    // delete[]. Every other pointer of the record is owned by the compiler.
    uint32_t activeState;
    uint32_t linkCount;
    IDS_RULE** links;
    uint32_t activeDuration;
    uint32_t activatedAt;
    uint32_t packetLimit;
    uint32_t sessionPackets;
    uint32_t activeLinks;
    uint32_t* linkActive;
    uint32_t activationRefs;
    uint32_t sessionSrcAddr;
    uint32_t sessionDstAddr;
    uint16_t sessionSrcPort;
    uint16_t sessionDstPort;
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

// The process-wide lists (g_idsTcpRules, g_idsUdpRules, g_idsIcmpRules, g_idsVariables), the rules that
// have links (g_idsLinkedRules) and g_idsFoldTable live in the engine-state object (engine_state.h).

// ---- Storage (compiler) -------------------------------------------------------------------------------
// Compiles a zero-terminated rule text; 1 on success, 0 on failure (everything then released). Running
// out of memory anywhere in the compile, port tables included, is a failure too.
int IdsCompileRules(const char* text);
// True when the last IdsCompileRules failed because memory ran out.
bool IdsCompileRanOutOfMemory();
// First rule with that number: TCP list, then UDP, then ICMP; null if none.
IDS_RULE* IdsFindRuleById(uint32_t id);
void IdsFreeRuleList(IDS_RULE* head);
void IdsFreeVariableList(IDS_VARIABLE* head);
// A new variable with new[]-allocated copies of name and value (either may be null), next null. The
// pipe sets g_idsVariables = IdsNewVariable("LOCALHOST", "(a.b.c.d/32,...)") before a compile.
IDS_VARIABLE* IdsNewVariable(const char* name, const char* value);
// Releases port tables, the three rule lists and the variables; heads set to null.
void IdsResetEngine();
// The composed text of the compiler's first error since load ("" when none was composed).
const char* IdsLastErrorText();
// 32-bit hash of an application name; 0 for null or "".
uint32_t IdsHashAppName(const char* name);

// ---- Port tables ---------------------------------------------------------------------------------------
// Builds both port tables (and the prefilter); false, with the tables released, when memory for a
// table of a protocol that has rules could not be had.
bool IdsBuildPortTables();
// Releases both port tables and g_idsLinkedRules.
void IdsFreePortTables();

// ---- Matcher ---------------------------------------------------------------------------------------------
// Per-rule test counters, indexed by rule number and set by the pipe when a host asks for them; null
// (the default) keeps the matcher's walk free of clock reads. Rule numbers not below the count are not
// counted.
struct IDS_RULE_COUNTER {
    uint64_t tried;
    uint64_t nanoseconds;
};
// g_idsRuleCounters and g_idsRuleCounterCount are part of the engine-state object (engine_state.h).
IDS_RULE* IdsMatchPacket(const char* appName, uint32_t appHash, const uint8_t* frame, int32_t frameLength,
                         int32_t direction);
// Releases the scratch buffers of the content search.
void IdsFreeMatchBuffers();
