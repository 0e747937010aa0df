// One row per rule clause: its keyword, the part of the rule it fills (and so the protocols that take
// it), its mask bit, the fields it writes, how the matcher compares it with a frame, how lint compares
// two of them, and the trace code and names that explain shows. The parser, the matcher's header tests,
// lint's shadowing check and the trace's names all read these rows; a new comparison clause is one row
// (and its fields in rules.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/match_trace.h"
#include "engine/packet.h"
#include "engine/rules.h"

// Where a clause's fields and mask bit live.
enum class IdsClausePart : uint8_t {
    kCommon,  // every protocol; fields of IDS_RULE outside the IP mask
    kIp,      // every protocol; IDS_RULE's IP fields, bits of ipMask
    kTcp,     // IDS_TCP_PART, bits of tcpMask
    kUdp,     // IDS_UDP_PART, bits of udpMask
    kIcmp,    // IDS_ICMP_PART, bits of icmpMask
};

// What the clause is, which decides how it is parsed, matched and compared by lint.
enum class IdsClauseKind : uint8_t {
    kMessage,      // msg = word: no test
    kApplication,  // app = word: the frame's application is in the list
    kHostType,     // host_type = word: against the frame's direction
    kAddressList,  // saddr/daddr = (entries): the first entry that holds the address decides
    kSourcePorts,  // source = (ports): the frame's source port is in the list
    kDestPorts,    // dest = (ports): applied by the port tables, not tested again
    kComparison,   // keyword operator number: IdsCompare(op, constant, the frame's field)
    kTcpFlags,     // tcp_flag operator flag | flag ...: a comparison whose constant is written as names
    kContent,      // content = "..." [modifiers] [(offset, depth)]
    kRegex,        // regexpcontent = "..." [(offset, depth)]
};

// The operator and constant a comparison clause keeps in its part of the rule.
struct IdsComparisonSlot {
    uint32_t* op;
    int32_t* value;
};
using IdsComparisonAccess = IdsComparisonSlot (*)(IDS_RULE& rule);
// The frame's value a comparison compares; null for a clause that is stored but never tested.
using IdsPacketField = int32_t (*)(const IDS_PACKET& packet);

struct IdsClause {
    const char* keyword;
    IdsClausePart part;
    IdsClauseKind kind;
    uint32_t bit = 0;                    // in the part's mask (0: the clause sets no bit)
    uint32_t traceTest = IDS_TEST_NONE;  // IDS_TEST_* when the matcher tests it
    const char* traceName = nullptr;     // the test's name in explain's JSON ("ttl", "application")
    // Comparisons only:
    IdsComparisonAccess fields = nullptr;
    IdsPacketField packetField = nullptr;   // null: stored, never tested
    const char* label = nullptr;            // explain's name of the field in text ("ICMP type")
    bool hex = false;                       // explain shows the values in hexadecimal
    const char* missingOperator = nullptr;  // parse errors (null: "Missing operator behind <keyword>!")
    const char* missingConstant = nullptr;
};

namespace ids_clause_detail {

constexpr int32_t kIpFlagBits = 0xE000;  // the flag bits of the IP header's flags/fragment word
constexpr const char* kIpMissingConstant = "Missing constant behind an operator!";

}  // namespace ids_clause_detail

// Every clause, by part: the matcher tests a part's rows in this order.
inline constexpr IdsClause kIdsClauses[] = {
    {.keyword = "msg", .part = IdsClausePart::kCommon, .kind = IdsClauseKind::kMessage},
    {.keyword = "app",
     .part = IdsClausePart::kCommon,
     .kind = IdsClauseKind::kApplication,
     .traceTest = IDS_TEST_APPLICATION,
     .traceName = "application"},
    {.keyword = "host_type",
     .part = IdsClausePart::kCommon,
     .kind = IdsClauseKind::kHostType,
     .traceTest = IDS_TEST_HOST_TYPE,
     .traceName = "host-type"},

    {.keyword = "saddr",
     .part = IdsClausePart::kIp,
     .kind = IdsClauseKind::kAddressList,
     .bit = IDS_IP_SADDR,
     .traceTest = IDS_TEST_SADDR,
     .traceName = "saddr"},
    {.keyword = "daddr",
     .part = IdsClausePart::kIp,
     .kind = IdsClauseKind::kAddressList,
     .bit = IDS_IP_DADDR,
     .traceTest = IDS_TEST_DADDR,
     .traceName = "daddr"},
    {.keyword = "tos",
     .part = IdsClausePart::kIp,
     .kind = IdsClauseKind::kComparison,
     .bit = IDS_IP_TOS,
     .traceTest = IDS_TEST_TOS,
     .traceName = "tos",
     .fields =
         [](IDS_RULE& r) {
             return IdsComparisonSlot{&r.tosOp, &r.tosValue};
         },
     .packetField = [](const IDS_PACKET& p) { return int32_t{p.ipHeader[1]}; },
     .label = "tos",
     .missingConstant = ids_clause_detail::kIpMissingConstant},
    {.keyword = "tot_len",
     .part = IdsClausePart::kIp,
     .kind = IdsClauseKind::kComparison,
     .bit = IDS_IP_TOT_LEN,
     .traceTest = IDS_TEST_TOT_LEN,
     .traceName = "tot_len",
     .fields =
         [](IDS_RULE& r) {
             return IdsComparisonSlot{&r.totLenOp, &r.totLenValue};
         },
     .packetField = [](const IDS_PACKET& p) { return static_cast<int32_t>(p.ipTotalLength); },
     .label = "tot_len",
     .missingConstant = ids_clause_detail::kIpMissingConstant},
    {.keyword = "ttl",
     .part = IdsClausePart::kIp,
     .kind = IdsClauseKind::kComparison,
     .bit = IDS_IP_TTL,
     .traceTest = IDS_TEST_TTL,
     .traceName = "ttl",
     .fields =
         [](IDS_RULE& r) {
             return IdsComparisonSlot{&r.ttlOp, &r.ttlValue};
         },
     .packetField = [](const IDS_PACKET& p) { return int32_t{p.ipHeader[8]}; },
     .label = "ttl",
     .missingConstant = ids_clause_detail::kIpMissingConstant},
    {.keyword = "ip_options",  // stored, never tested
     .part = IdsClausePart::kIp,
     .kind = IdsClauseKind::kComparison,
     .bit = IDS_IP_OPTIONS,
     .fields =
         [](IDS_RULE& r) {
             return IdsComparisonSlot{&r.ipOptionsOp, &r.ipOptionsValue};
         },
     .missingConstant = ids_clause_detail::kIpMissingConstant},
    {.keyword = "ip_flag",
     .part = IdsClausePart::kIp,
     .kind = IdsClauseKind::kComparison,
     .bit = IDS_IP_FLAG,
     .traceTest = IDS_TEST_IP_FLAG,
     .traceName = "ip_flag",
     .fields =
         [](IDS_RULE& r) {
             return IdsComparisonSlot{&r.ipFlagOp, &r.ipFlagValue};
         },
     .packetField =
         [](const IDS_PACKET& p) {
             return int32_t{IdsReadBigEndian16(p.ipHeader + 6)} & ids_clause_detail::kIpFlagBits;
         },
     .label = "ip_flag",
     .hex = true,
     .missingConstant = ids_clause_detail::kIpMissingConstant},

    {.keyword = "source",
     .part = IdsClausePart::kTcp,
     .kind = IdsClauseKind::kSourcePorts,
     .bit = IDS_TCP_SOURCE,
     .traceTest = IDS_TEST_SOURCE_PORT,
     .traceName = "source"},
    {.keyword = "dest", .part = IdsClausePart::kTcp, .kind = IdsClauseKind::kDestPorts, .bit = IDS_TCP_DEST},
    {.keyword = "tcp_flag",
     .part = IdsClausePart::kTcp,
     .kind = IdsClauseKind::kTcpFlags,
     .bit = IDS_TCP_FLAG,
     .traceTest = IDS_TEST_TCP_FLAG,
     .traceName = "tcp_flag",
     .fields =
         [](IDS_RULE& r) {
             return IdsComparisonSlot{&r.tcp.tcpFlagOp, &r.tcp.tcpFlagBits};
         },
     .packetField = [](const IDS_PACKET& p) { return int32_t{p.transportHeader[13]}; },
     .label = "tcp_flag",
     .hex = true,
     .missingOperator = "Missing operator behind \"tcp_flag\"!"},
    {.keyword = "tcp_options",  // stored, never tested
     .part = IdsClausePart::kTcp,
     .kind = IdsClauseKind::kComparison,
     .bit = IDS_TCP_OPTIONS,
     .fields =
         [](IDS_RULE& r) {
             return IdsComparisonSlot{&r.tcp.tcpOptionsOp, &r.tcp.tcpOptionsValue};
         },
     .missingOperator = "Missing operator behind \"tcp_options\"!",
     .missingConstant = "Missing constant behind operator!"},
    {.keyword = "window",
     .part = IdsClausePart::kTcp,
     .kind = IdsClauseKind::kComparison,
     .bit = IDS_TCP_WINDOW,
     .traceTest = IDS_TEST_WINDOW,
     .traceName = "window",
     .fields =
         [](IDS_RULE& r) {
             return IdsComparisonSlot{&r.tcp.windowOp, &r.tcp.windowValue};
         },
     .packetField = [](const IDS_PACKET& p) { return int32_t{IdsReadBigEndian16(p.transportHeader + 14)}; },
     .label = "window",
     .missingOperator = "Missing operator behind \"window\"!",
     .missingConstant = "Missing constant behind operator!"},
    {.keyword = "content",
     .part = IdsClausePart::kTcp,
     .kind = IdsClauseKind::kContent,
     .bit = IDS_TCP_CONTENT,
     .traceTest = IDS_TEST_CONTENT,
     .traceName = "content"},
    {.keyword = "regexpcontent",
     .part = IdsClausePart::kTcp,
     .kind = IdsClauseKind::kRegex,
     .bit = IDS_TCP_REGEX,
     .traceTest = IDS_TEST_REGEX,
     .traceName = "regexpcontent"},

    {.keyword = "source",
     .part = IdsClausePart::kUdp,
     .kind = IdsClauseKind::kSourcePorts,
     .bit = IDS_UDP_SOURCE,
     .traceTest = IDS_TEST_SOURCE_PORT,
     .traceName = "source"},
    {.keyword = "dest", .part = IdsClausePart::kUdp, .kind = IdsClauseKind::kDestPorts, .bit = IDS_UDP_DEST},
    {.keyword = "content",
     .part = IdsClausePart::kUdp,
     .kind = IdsClauseKind::kContent,
     .bit = IDS_UDP_CONTENT,
     .traceTest = IDS_TEST_CONTENT,
     .traceName = "content"},
    {.keyword = "regexpcontent",
     .part = IdsClausePart::kUdp,
     .kind = IdsClauseKind::kRegex,
     .bit = IDS_UDP_REGEX,
     .traceTest = IDS_TEST_REGEX,
     .traceName = "regexpcontent"},

    {.keyword = "type",
     .part = IdsClausePart::kIcmp,
     .kind = IdsClauseKind::kComparison,
     .bit = IDS_ICMP_TYPE,
     .traceTest = IDS_TEST_ICMP_TYPE,
     .traceName = "type",
     .fields =
         [](IDS_RULE& r) {
             return IdsComparisonSlot{&r.icmp.typeOp, &r.icmp.typeValue};
         },
     .packetField = [](const IDS_PACKET& p) { return int32_t{p.transportHeader[0]}; },
     .label = "ICMP type",
     .missingOperator = "Missing operator behind \"type\"!",
     .missingConstant = "Missing constant behind constant!"},
    {.keyword = "code",
     .part = IdsClausePart::kIcmp,
     .kind = IdsClauseKind::kComparison,
     .bit = IDS_ICMP_CODE,
     .traceTest = IDS_TEST_ICMP_CODE,
     .traceName = "code",
     .fields =
         [](IDS_RULE& r) {
             return IdsComparisonSlot{&r.icmp.codeOp, &r.icmp.codeValue};
         },
     .packetField = [](const IDS_PACKET& p) { return int32_t{p.transportHeader[1]}; },
     .label = "ICMP code",
     .missingOperator = "Missing operator behind \"code\"!",
     .missingConstant = "Missing constant behind operator!"},
    {.keyword = "content",
     .part = IdsClausePart::kIcmp,
     .kind = IdsClauseKind::kContent,
     .bit = IDS_ICMP_CONTENT,
     .traceTest = IDS_TEST_CONTENT,
     .traceName = "content"},
    {.keyword = "regexpcontent",
     .part = IdsClausePart::kIcmp,
     .kind = IdsClauseKind::kRegex,
     .bit = IDS_ICMP_REGEX,
     .traceTest = IDS_TEST_REGEX,
     .traceName = "regexpcontent"},
};

// The rows of one part, in table order.
constexpr std::span<const IdsClause> IdsClausesOf(IdsClausePart part) {
    size_t first = 0;
    while (first < std::size(kIdsClauses) && kIdsClauses[first].part != part) ++first;
    size_t last = first;
    while (last < std::size(kIdsClauses) && kIdsClauses[last].part == part) ++last;
    return std::span<const IdsClause>(kIdsClauses + first, last - first);
}

// The part that holds a protocol's own clauses (IDS_PROTO_*).
constexpr IdsClausePart IdsProtocolPart(uint32_t protocol) {
    return protocol == IDS_PROTO_TCP   ? IdsClausePart::kTcp
           : protocol == IDS_PROTO_UDP ? IdsClausePart::kUdp
                                       : IdsClausePart::kIcmp;
}

// The matcher tests a row exactly when it has a trace code (a comparison then also has its packetField;
// stored-only clauses and dest have neither). Constant expressions ask this, never the pointer.
constexpr bool IdsIsTested(const IdsClause& clause) {
    return clause.traceTest != IDS_TEST_NONE;
}

constexpr bool IdsIsComparison(const IdsClause& clause) {
    return clause.kind == IdsClauseKind::kComparison || clause.kind == IdsClauseKind::kTcpFlags;
}

// The mask bits of a part's comparisons that the matcher tests (a rule without any skips them all).
constexpr uint32_t IdsTestedComparisonBits(IdsClausePart part) {
    uint32_t bits = 0;
    for (const IdsClause& clause : IdsClausesOf(part)) {
        if (IdsIsComparison(clause) && IdsIsTested(clause)) bits |= clause.bit;
    }
    return bits;
}

// The mask word of a part in a rule (0 for the common part, which has none).
inline uint32_t IdsPartMask(const IDS_RULE& rule, IdsClausePart part) {
    switch (part) {
        case IdsClausePart::kIp:
            return rule.ipMask;
        case IdsClausePart::kTcp:
            return rule.tcp.tcpMask;
        case IdsClausePart::kUdp:
            return rule.udp.udpMask;
        case IdsClausePart::kIcmp:
            return rule.icmp.icmpMask;
        default:
            return 0;
    }
}

// The port list a source or dest row fills, and the list a content or regexpcontent row fills (Rule is
// IDS_RULE or const IDS_RULE).
template <class Rule>
auto& IdsPortListOf(Rule& rule, const IdsClause& clause) {
    const bool source = clause.kind == IdsClauseKind::kSourcePorts;
    if (clause.part == IdsClausePart::kUdp) return source ? rule.udp.srcPorts : rule.udp.dstPorts;
    return source ? rule.tcp.srcPorts : rule.tcp.dstPorts;
}
template <class Rule>
auto& IdsContentListOf(Rule& rule, const IdsClause& clause) {
    const bool regex = clause.kind == IdsClauseKind::kRegex;
    if (clause.part == IdsClausePart::kUdp) return regex ? rule.udp.regexList : rule.udp.contentList;
    if (clause.part == IdsClausePart::kIcmp) return regex ? rule.icmp.regexList : rule.icmp.contentList;
    return regex ? rule.tcp.regexList : rule.tcp.contentList;
}
template <class Rule>
auto& IdsAddressListOf(Rule& rule, const IdsClause& clause) {
    return clause.bit == IDS_IP_SADDR ? rule.srcAddrList : rule.dstAddrList;
}
// The same clause's IPv6 entries (IPv6 on).
template <class Rule>
auto& IdsAddress6ListOf(Rule& rule, const IdsClause& clause) {
    return clause.bit == IDS_IP_SADDR ? rule.srcAddr6List : rule.dstAddr6List;
}

// Position of a part's first row in kIdsClauses.
constexpr size_t IdsFirstRowOf(IdsClausePart part) {
    return static_cast<size_t>(IdsClausesOf(part).data() - kIdsClauses);
}

// A comparison clause's operator and constant in a rule (read only).
struct IdsComparisonValue {
    uint32_t op;
    int32_t value;
};
inline IdsComparisonValue IdsReadComparison(const IdsClause& clause, const IDS_RULE& rule) {
    IdsComparisonSlot slot = clause.fields(const_cast<IDS_RULE&>(rule));  // the accessor only reads here
    return {*slot.op, *slot.value};
}

// Whether some clause reports the trace code (compares codes only, so constant expressions may ask it).
constexpr bool IdsSomeClauseReports(uint32_t test) {
    for (const IdsClause& clause : kIdsClauses) {
        if (test != IDS_TEST_NONE && clause.traceTest == test) return true;
    }
    return false;
}

// The row of a trace code (IDS_TEST_*) that a clause reports, or null for the walk's own codes
// (dormant, expired, prefiltered) and for codes no clause has. Rows of the same code (content of each
// protocol) share names, so the first is as good as any.
constexpr const IdsClause* IdsClauseOfTest(uint32_t test) {
    if (test == IDS_TEST_NONE) return nullptr;
    for (const IdsClause& clause : kIdsClauses) {
        if (clause.traceTest == test) return &clause;
    }
    return nullptr;
}
