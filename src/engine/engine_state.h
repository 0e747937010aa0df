// The rule engine's state, as four objects that the callers own and pass down:
// - IDS_RULE_SET: what one compile builds (rule lists, variables, port tables with their
//   application-hash sets, the rules that have links, the fold table, the prefilter's databases).
//   Read-only while frames are matched, so pipes configured from the same rule text may share one.
// - IDS_ACTIVATION: the link activation of one pipe (arming, expiry, session packet counts), indexed by
//   rule, with the list of the rules whose activation check changes state.
// - IDS_MATCH_CONTEXT: one matcher's per-packet state (packet context, payload forms and their index
//   buffers, prefilter scratch, trace and rule counters) and the rule set and activation it matches with.
// - IDS_COMPILE_CONTEXT: one compiler's scratch and its error record.
// Nothing here locks: whoever owns an object serializes its use (the pipe with its lock).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/lexer.h"
#include "engine/packet.h"
#include "engine/value_set.h"

struct IDS_RULE;
struct IDS_VARIABLE;
struct IDS_RULE_COUNTER;
struct IDS_TRACE;
struct IDS_PREFILTER;          // prefilter.cpp: the databases of a rule set
struct IDS_PREFILTER_SCRATCH;  // prefilter.cpp: a matcher's scan scratch
class ICompileObserver;

// Size of the buffer that holds a rendered initializer: at most kIdsInitializerMax - 1 characters.
constexpr uint32_t kIdsInitializerMax = 512;

// A growable scratch buffer: data holds capacity bytes, of which size are in use.
struct IDS_SCRATCH {
    uint8_t* data;
    uint32_t size;
    uint32_t capacity;
};

// One protocol's port-to-rule table with what belongs to it.
struct IDS_PORT_INDEX {
    IDS_RULE*** table = nullptr;              // 65536 candidate arrays, or null while none is built
    uint32_t ruleCount = 0;                   // rules counted by the last build
    IdsValueSet<IDS_RULE**> candidateArrays;  // the distinct arrays, in order of their first port
    IdsValueSet<uint32_t> appHashes;          // hashes of the appOnly rules' application names
};

// The rules that have links, with the length of this array (not the import's count of linked
// signatures, which is the model's business).
struct IDS_LINKED_RULES {
    IDS_RULE** rules = nullptr;  // new[]-allocated; released with the port tables
    uint32_t count = 0;          // entries in use
    uint32_t capacity = 0;       // entries allocated
};

// ---- Compiled rule set ----------------------------------------------------------------------------

struct IDS_RULE_SET {
    // Compiled rules, by protocol, in statement order; and the variables the text defined.
    IDS_RULE* tcpRules = nullptr;
    IDS_RULE* udpRules = nullptr;
    IDS_RULE* icmpRules = nullptr;
    IDS_VARIABLE* variables = nullptr;

    IDS_PORT_INDEX tcpPorts;
    IDS_PORT_INDEX udpPorts;
    IDS_PREFILTER* prefilter = nullptr;  // built and released with the port tables
    IDS_LINKED_RULES linked;
    // The rules that take part in link activation (sources, targets, dormant rules), by their
    // activationIndex - 1; filled by the link scan, released with the rules.
    std::vector<IDS_RULE*> activated;

    uint8_t foldTable[256] = {};  // every byte to its ASCII upper-case form; filled before every compile
    // IPv6 frames are examined (the compile read its rules with IPv6 on): see engine/ipv6.h.
    bool ipv6 = false;

    IDS_RULE_SET() = default;
    IDS_RULE_SET(const IDS_RULE_SET&) = delete;
    IDS_RULE_SET& operator=(const IDS_RULE_SET&) = delete;
    ~IDS_RULE_SET();
};

// ---- Activation state -------------------------------------------------------------------------------

// The activation of one rule that takes part in link activation.
struct IDS_RULE_ACTIVATION {
    uint32_t activeState;     // IDS_RULE_INACTIVE, IDS_RULE_ALWAYS_ACTIVE or the ACTIVATED flags
    uint32_t activatedAt;     // tick of the last arming
    uint32_t sessionPackets;  // packets of the recorded session since the rule armed its targets
    uint32_t activeLinks;     // links of this rule that count session packets
    uint32_t activationRefs;  // counting links that hold this rule armed
    uint32_t sessionSrcAddr;  // the session recorded at the arming, network order
    uint32_t sessionDstAddr;
    uint16_t sessionSrcPort;
    uint16_t sessionDstPort;
    uint32_t firstLink;     // this rule's links in IDS_ACTIVATION::linkActive: [firstLink, + linkCount)
    uint32_t livePosition;  // 1-based position in IDS_ACTIVATION::live, 0 while not listed
};

struct IDS_ACTIVATION {
    std::vector<IDS_RULE_ACTIVATION> rules;  // by activationIndex; entry 0 unused
    std::vector<uint32_t> linkActive;        // per link of every source: 1 while it counts packets
    // Activation indexes of the rules whose activation check changes state: sources that count
    // session packets and targets in a timed activation. Unordered; kept by arming, counting and expiry.
    std::vector<uint32_t> live;
};

// ---- Match context ----------------------------------------------------------------------------------

struct IDS_MATCH_CONTEXT {
    // What this matcher matches with (not owned).
    const IDS_RULE_SET* rules = nullptr;
    IDS_ACTIVATION* activation = nullptr;

    // Matcher instruments the owner may install (not owned): per-rule counters and the trace of one walk.
    IDS_RULE_COUNTER* ruleCounters = nullptr;
    uint32_t ruleCounterCount = 0;
    IDS_TRACE* trace = nullptr;

    // The packet being matched and its payload forms.
    IDS_PACKET packet = {};
    IDS_SCRATCH formBytes[IDS_FORM_COUNT] = {};  // slot IDS_FORM_RAW unused: the raw form is the payload
    IDS_SCRATCH nextPositions[IDS_FORM_COUNT] = {};
    IDS_PREFILTER_SCRATCH* prefilterScratch = nullptr;  // made and fitted by the prefilter (prefilter.h)
    // IPv6 frames not examined because their extension chain is longer than the bound, or ends (or
    // its transport header does) behind the frame or the payload length.
    uint64_t ipv6ChainTooLong = 0;
    uint64_t ipv6Truncated = 0;
    bool plainWalk = false;  // set by the owner: every candidate tried, no prefilter (tests, benchmarks)

    IDS_MATCH_CONTEXT() = default;
    IDS_MATCH_CONTEXT(const IDS_MATCH_CONTEXT&) = delete;
    IDS_MATCH_CONTEXT& operator=(const IDS_MATCH_CONTEXT&) = delete;
    ~IDS_MATCH_CONTEXT();
};

// ---- Compile context --------------------------------------------------------------------------------

// Longest token text an error record keeps; the composed text is cut shorter anyway.
constexpr uint32_t kIdsErrorTokenMax = kIdsErrorMax;

// The first error a compiler reported, as fields, and the text composed from them.
struct IDS_ERROR_RECORD {
    bool recorded = false;  // a report took the record (one with line 0 composes nothing)
    bool composed = false;  // the fields and text below are set
    int32_t line = 0;       // rule-text line (-1: a predefined variable)
    uint32_t rule = 0;      // number of the rule statement being read, 0 outside any rule
    IDS_TOKEN token = {};   // type, value and line of the offending token (type 0: none); text unused
    char tokenText[kIdsErrorTokenMax] = {};  // a word token's text, cut
    char message[kIdsErrorMax] = {};
    char text[kIdsErrorMax] = {};  // "Error in word \"<token>\", In line <line>: <message>", cut to 127
};

struct IDS_COMPILE_CONTEXT {
    // Scratch: the string read last and the rendered initializer.
    char stringBuffer[kIdsStringMax] = {};
    char initializerBuffer[kIdsInitializerMax] = {};
    // The first error since this context was made (what the described error text reports), and the
    // first error of the last compile (what a host reads as the configuration's result).
    IDS_ERROR_RECORD error;
    IDS_ERROR_RECORD compileError;
    bool outOfMemory = false;  // the last compile stopped because memory ran out
    uint32_t currentRule = 0;  // the rule statement being read (for the error record)
    // IPv6 on: address lists take IPv6 entries, `rule icmp6` is known, the rule set examines IPv6.
    bool ipv6 = false;
    // Watches the compile (the lint); it also takes the errors, leaving both records untouched.
    ICompileObserver* observer = nullptr;
};
