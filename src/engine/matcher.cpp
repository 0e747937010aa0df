// Packet matcher (IdsMatchPacket): frame decode into the match context's packet, candidate selection, the
// per-rule tests in their fixed order, and the activation bookkeeping of linked rules. Every read of the
// frame is guarded by the lengths checked during the decode; a frame that does not hold its headers matches
// nothing.
#include "engine/matcher.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "core/shared_state.h"
#include "engine/clause_table.h"
#include "engine/content_search.h"
#include "engine/match_trace.h"
#include "engine/port_tables.h"
#include "engine/prefilter.h"
#include "platform/platform.h"
#include "regex/regex.h"

namespace {

constexpr uint32_t kEthernetHeader = 14;
constexpr uint32_t kSnapHeader = 22;
constexpr uint32_t kMinIpHeader = 20;
constexpr uint32_t kMinTcpHeader = 20;
constexpr uint32_t kUdpHeader = 8;
constexpr uint32_t kIcmpHeader = 8;
constexpr uint16_t kFragmentOffsetBits = 0x1FFF;

// The bytes are kept in frame order, so the address can be masked directly against rule entries
// stored in network order. memcpy is needed because an IP header 14 bytes into a frame need not be
// aligned for a 32-bit read.
uint32_t ReadNetworkOrder32(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, sizeof(value));
    return value;
}

bool IsIpv4Type(const uint8_t* typeField) {
    return typeField[0] == 0x08 && typeField[1] == 0x00;
}

// Offset of the IPv4 header in the frame, 0 when the frame carries no IPv4.
uint32_t IpHeaderOffset(const uint8_t* frame, uint32_t length) {
    // 0 can stand for "no IPv4" because a real offset is either 14 or 22. A frame whose type is
    // neither IPv4 nor a SNAP length, such as one with a VLAN tag (0x8100), ends here as not
    // examined.
    if (length < kEthernetHeader) return 0;
    if (IsIpv4Type(frame + 12)) return kEthernetHeader;
    // The test for 22 bytes covers the read at offsets 20 and 21; IdsIsSnapFrame itself asks for
    // just 16.
    if (length >= kSnapHeader && IdsIsSnapFrame(frame, length) && IsIpv4Type(frame + 20)) return kSnapHeader;
    return 0;
}

// Returns 0 for a header that cannot be measured. For UDP and ICMP the fixed 8 is returned without
// looking at `available`; DecodeIp checks afterwards that the header fits.
uint32_t TransportHeaderLength(uint8_t protocol, const uint8_t* transport, uint32_t available) {
    switch (protocol) {
        case IDS_PROTO_TCP:
            if (available < kMinTcpHeader) return 0;
            // The upper four bits of byte 12 count 32-bit words: 5 gives 20 bytes, 15 gives the
            // maximum of 60.
            return (transport[12] >> 4) * 4u;  // below 20 is refused by the caller
        case IDS_PROTO_UDP:
            return kUdpHeader;
        case IDS_PROTO_ICMP:
            return kIcmpHeader;
        default:
            return 0;
    }
}

// Fills the packet from the IPv4 header on; false when the packet is not examined. A frame shorter
// than the IP total length is examined with its payload cut to the frame.
bool DecodeIp(IDS_PACKET& packet, const uint8_t* ip, uint32_t available) {
    if (available < kMinIpHeader) return false;
    uint32_t ipHeaderLength = (ip[0] & 0x0Fu) * 4;
    if (ipHeaderLength < kMinIpHeader || ipHeaderLength > available) return false;
    uint8_t protocol = ip[9];
    if (protocol != IDS_PROTO_TCP && protocol != IDS_PROTO_UDP && protocol != IDS_PROTO_ICMP) return false;
    if ((IdsReadBigEndian16(ip + 6) & kFragmentOffsetBits) != 0) return false;
    uint32_t totalLength = IdsReadBigEndian16(ip + 2);
    uint32_t ipEnd = totalLength < available ? totalLength : available;
    if (ipEnd < ipHeaderLength) return false;
    const uint8_t* transport = ip + ipHeaderLength;
    uint32_t transportLength = TransportHeaderLength(protocol, transport, ipEnd - ipHeaderLength);
    if (transportLength < kUdpHeader || (protocol == IDS_PROTO_TCP && transportLength < kMinTcpHeader))
        return false;
    if (ipHeaderLength + transportLength > ipEnd) return false;
    packet.ipTotalLength = totalLength;
    packet.ipHeader = ip;
    packet.ipHeaderLength = ipHeaderLength;
    packet.transportHeader = transport;
    packet.transportHeaderLength = transportLength;
    packet.payload = transport + transportLength;
    packet.payloadLength = static_cast<int32_t>(ipEnd - ipHeaderLength - transportLength);
    packet.srcAddr = ReadNetworkOrder32(ip + 12);
    packet.dstAddr = ReadNetworkOrder32(ip + 16);
    packet.ipVersion = 4;
    packet.protocol = protocol;
    packet.srcAddr6 = nullptr;
    packet.dstAddr6 = nullptr;
    bool hasPorts = protocol != IDS_PROTO_ICMP;
    packet.srcPort = hasPorts ? IdsReadBigEndian16(transport) : 0;
    packet.dstPort = hasPorts ? IdsReadBigEndian16(transport + 2) : 0;
    return true;
}

// The four words of an IPv6 address xor-ed: what link sessions and the IPv4-sized fields compare.
uint32_t FoldIpv6Address(const uint8_t* address) {
    return ReadNetworkOrder32(address) ^ ReadNetworkOrder32(address + 4) ^ ReadNetworkOrder32(address + 8) ^
           ReadNetworkOrder32(address + 12);
}

// Offset of the IPv6 header: 14 behind an Ethernet II type 0x86DD, 22 behind 802.3 LLC/SNAP; else 0.
uint32_t Ipv6HeaderOffset(const uint8_t* frame, uint32_t length) {
    if (length < kEthernetHeader) return 0;
    if (frame[12] == 0x86 && frame[13] == 0xDD) return kEthernetHeader;
    if (length >= kSnapHeader && IdsIsSnapFrame(frame, length) && frame[20] == 0x86 && frame[21] == 0xDD)
        return kSnapHeader;
    return 0;
}

// Fills the packet from an IPv6 frame (engine/ipv6.h): the headers from the fixed one to the last
// extension header count as the IP header; tot_len reads 40 + the payload length. False when the
// frame is not examined.
bool DecodeIpv6Frame(IDS_MATCH_CONTEXT& match, const uint8_t* frame, uint32_t length) {
    uint32_t offset = Ipv6HeaderOffset(frame, length);
    if (offset == 0) return false;
    const uint8_t* ip = frame + offset;
    Ipv6Headers headers;
    const uint32_t fate = IdsDecodeIpv6(ip, length - offset, &headers);
    if (fate != IDS_IPV6_EXAMINED) {
        match.ipv6ChainTooLong += fate == IDS_IPV6_CHAIN_TOO_LONG ? 1 : 0;
        match.ipv6Truncated += fate == IDS_IPV6_TRUNCATED ? 1 : 0;
        return false;
    }
    IDS_PACKET& packet = match.packet;
    const uint8_t* transport = ip + headers.transportOffset;
    packet.ipTotalLength = 40u + IdsReadBigEndian16(ip + 4);
    packet.ipHeader = ip;
    packet.ipHeaderLength = headers.transportOffset;
    packet.transportHeader = transport;
    packet.transportHeaderLength = headers.transportLength;
    packet.payload = transport + headers.transportLength;
    packet.payloadLength =
        static_cast<int32_t>(headers.ipEnd - headers.transportOffset - headers.transportLength);
    packet.srcAddr6 = ip + 8;
    packet.dstAddr6 = ip + 24;
    packet.srcAddr = FoldIpv6Address(ip + 8);
    packet.dstAddr = FoldIpv6Address(ip + 24);
    packet.ipVersion = 6;
    packet.protocol = headers.protocol;
    bool hasPorts = headers.protocol != IDS_PROTO_ICMPV6;
    packet.srcPort = hasPorts ? IdsReadBigEndian16(transport) : 0;
    packet.dstPort = hasPorts ? IdsReadBigEndian16(transport + 2) : 0;
    return true;
}

// The walk of a transport protocol: ICMPv6 packets walk the ICMP list (where only icmp6 rules apply).
uint32_t WalkedProtocol(uint8_t protocol) {
    return protocol == IDS_PROTO_ICMPV6 ? uint32_t{IDS_PROTO_ICMP} : uint32_t{protocol};
}

// IPv6 meanings of the header tests: tos reads the traffic class, tot_len 40 + the payload length, ttl
// the hop limit; ip_flag has no IPv6 meaning and never passes; IPv4 address entries never hold an
// IPv6 address.
[[gnu::noinline]] bool MatchIpv6Header(IDS_MATCH_CONTEXT& match, const IDS_RULE* rule) {
    const IDS_PACKET& packet = match.packet;
    const uint8_t* ip = packet.ipHeader;
    const uint32_t mask = rule->ipMask;
    const int32_t trafficClass = ((ip[0] & 0x0F) << 4) | (ip[1] >> 4);
    if ((mask & IDS_IP_SADDR) && !IdsMatchAddr6List(rule->srcAddr6List, packet.srcAddr6))
        return IdsFailAddress6(match, IDS_TEST_SADDR, rule->srcAddr6List, packet.srcAddr6);
    if ((mask & IDS_IP_DADDR) && !IdsMatchAddr6List(rule->dstAddr6List, packet.dstAddr6))
        return IdsFailAddress6(match, IDS_TEST_DADDR, rule->dstAddr6List, packet.dstAddr6);
    if ((mask & IDS_IP_TOS) && !IdsCompare(rule->tosOp, rule->tosValue, trafficClass))
        return IdsFailCompare(match, IDS_TEST_TOS, rule->tosOp, rule->tosValue, trafficClass);
    if ((mask & IDS_IP_TOT_LEN) &&
        !IdsCompare(rule->totLenOp, rule->totLenValue, int32_t(packet.ipTotalLength)))
        return IdsFailCompare(match, IDS_TEST_TOT_LEN, rule->totLenOp, rule->totLenValue,
                              packet.ipTotalLength);
    if ((mask & IDS_IP_TTL) && !IdsCompare(rule->ttlOp, rule->ttlValue, ip[7]))
        return IdsFailCompare(match, IDS_TEST_TTL, rule->ttlOp, rule->ttlValue, ip[7]);
    if (mask & IDS_IP_FLAG)
        return IdsFailCompare(match, IDS_TEST_IP_FLAG, rule->ipFlagOp, rule->ipFlagValue, 0);
    return true;
}

// Folds ASCII letters and nothing else, independent of the locale. A shorter string fails at its
// terminator, since that differs from the other string's byte there.
bool EqualIgnoringCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// True when the segment (with '?' for any byte) matches the name at `position`, wholly inside the name.
bool SegmentMatchesAt(const char* segment, size_t segmentLength, const char* name, size_t nameLength,
                      size_t position) {
    // The callers may pass a position behind the end of the name; the sum is compared, not a
    // difference, so nothing wraps. A '?' still needs a byte to stand for.
    if (position + segmentLength > nameLength) return false;
    for (size_t k = 0; k < segmentLength; ++k) {
        if (segment[k] != '?' && LowerAscii(segment[k]) != LowerAscii(name[position + k])) return false;
    }
    return true;
}

// Direction 0 belongs to IDS_HOST_ACTIVE and any other value to IDS_HOST_PASSIVE. A rule with
// another host type passes in both directions.
bool TestHostType(const IDS_RULE* rule, int32_t direction) {
    if (rule->hostType == IDS_HOST_ACTIVE) return direction == 0;
    if (rule->hostType == IDS_HOST_PASSIVE) return direction != 0;
    return true;
}

bool TestApplication(const IDS_PACKET& packet, const IDS_RULE* rule) {
    if (rule->appList == nullptr) return true;
    return packet.appName != nullptr && IdsMatchAppList(packet, rule->appList);
}

// One row's test of a rule: nothing for a clause the rule lacks, for one that is stored only and for
// dest (the port table applied it). Rows are template arguments, so each part's tests unfold into
// straight code in the rows' order.
template <size_t kRow>
[[gnu::always_inline]] inline bool TestRow(IDS_MATCH_CONTEXT& match, const IDS_RULE* rule, uint32_t mask) {
    constexpr const IdsClause& clause = kIdsClauses[kRow];
    if constexpr (clause.traceTest == IDS_TEST_NONE) {
        return true;
    } else {
        if ((mask & clause.bit) == 0) return true;
        const IDS_PACKET& packet = match.packet;
        if constexpr (IdsIsComparison(clause)) {
            const IdsComparisonValue compared = IdsReadComparison(clause, *rule);
            const int32_t value = clause.packetField(packet);
            if (IdsCompare(compared.op, compared.value, value)) return true;
            return IdsFailCompare(match, clause.traceTest, compared.op, compared.value, value);
        } else if constexpr (clause.kind == IdsClauseKind::kAddressList) {
            const IDS_ADDR_MASK* list = IdsAddressListOf(*rule, clause);
            const uint32_t address = clause.bit == IDS_IP_SADDR ? packet.srcAddr : packet.dstAddr;
            return IdsMatchAddrList(list, address) ||
                   IdsFailAddress(match, clause.traceTest, list, IdsAddress6ListOf(*rule, clause), address);
        } else if constexpr (clause.kind == IdsClauseKind::kSourcePorts) {
            return IdsMatchPortList(IdsPortListOf(*rule, clause), packet.srcPort) ||
                   IdsFailCompare(match, clause.traceTest, 0, 0, packet.srcPort);
        } else if constexpr (clause.kind == IdsClauseKind::kContent) {
            return IdsMatchContentList(match, IdsContentListOf(*rule, clause));
        } else {
            static_assert(clause.kind == IdsClauseKind::kRegex, "a row of a part the matcher cannot test");
            return IdsMatchRegexList(match, IdsContentListOf(*rule, clause));
        }
    }
}

// The tests of one part's clauses, in the rows' order.
template <IdsClausePart kPart>
bool TestPart(IDS_MATCH_CONTEXT& match, const IDS_RULE* rule) {
    constexpr size_t kFirst = IdsFirstRowOf(kPart);
    const uint32_t mask = IdsPartMask(*rule, kPart);
    return [&]<size_t... kIndex>(std::index_sequence<kIndex...>) {
        return (TestRow<kFirst + kIndex>(match, rule, mask) && ...);
    }
    (std::make_index_sequence<IdsClausesOf(kPart).size()>{});
}

// All tests of one rule, in their fixed order; the activation check runs first, for every rule tried.
bool TestRuleConditions(IDS_MATCH_CONTEXT& match, const IDS_RULE* rule, int32_t direction) {
    if (!IdsCheckRuleActive(match, rule)) return false;
    if (!TestHostType(rule, direction))
        return IdsFailCompare(match, IDS_TEST_HOST_TYPE, rule->hostType, 0, direction);
    if (!IdsMatchIpHeader(match, rule)) return false;
    if (!TestApplication(match.packet, rule)) return IdsFailCompare(match, IDS_TEST_APPLICATION, 0, 0, 0);
    switch (rule->protocol) {
        case IDS_PROTO_TCP:
            return TestPart<IdsClausePart::kTcp>(match, rule);
        case IDS_PROTO_UDP:
            return TestPart<IdsClausePart::kUdp>(match, rule);
        case IDS_PROTO_ICMP:
            return TestPart<IdsClausePart::kIcmp>(match, rule);
        default:
            return false;
    }
}

bool TestRuleCounted(IDS_MATCH_CONTEXT& match, const IDS_RULE* rule, int32_t direction) {
    if (rule->ruleId >= match.ruleCounterCount) return TestRuleConditions(match, rule, direction);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const bool matched = TestRuleConditions(match, rule, direction);
    IDS_RULE_COUNTER& counter = match.ruleCounters[rule->ruleId];
    ++counter.tried;
    counter.nanoseconds += static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
    return matched;
}

// Every rule the walk tries goes through here: counted when a host asked for the rule counters.
// Inlined into each walk (the traced one too, which would otherwise make it a call in the hot ones).
[[gnu::always_inline]] inline bool TestRule(IDS_MATCH_CONTEXT& match, const IDS_RULE* rule,
                                            int32_t direction) {
    if (match.ruleCounters == nullptr) [[likely]]
        return TestRuleConditions(match, rule, direction);
    return TestRuleCounted(match, rule, direction);
}

// ---- The walk ---------------------------------------------------------------------------------------
// Every walk is one loop over a slot source: the source names the rules to try, in trial order, and the
// loop tries them up to the first match. Traced, the loop reports each rule tried, and the prefilter's
// source each candidate it left out, so that a trace shows what the fast path skipped.

[[gnu::cold, gnu::noinline]] void ReportSkipped(IDS_TRACE* trace, const IDS_RULE* rule) {
    if (trace->ruleSkipped != nullptr) trace->ruleSkipped(trace, rule);
}

// Every candidate of a TCP or UDP array, rising.
class CAllSlots {
  public:
    explicit CAllSlots(IDS_RULE* const* candidates) : m_slot(candidates) {}
    template <bool kTraced>
    IDS_RULE* Next(bool) {
        IDS_RULE* rule = *m_slot;
        if (rule == nullptr || IdsIsCandidatesEnd(rule)) return nullptr;
        ++m_slot;
        return rule;
    }

  private:
    IDS_RULE* const* m_slot;
};

// The slots the prefilter listed, rising; the others would fail without effect. Traced, the candidates
// in between are reported as left out (up to an application-only rule that the walk would stop at).
class CListedSlots {
  public:
    CListedSlots(IDS_TRACE* trace, IDS_RULE* const* candidates, const uint32_t* slots, uint32_t count)
        : m_trace(trace), m_candidates(candidates), m_slots(slots), m_count(count) {}
    template <bool kTraced>
    IDS_RULE* Next(bool appKnown) {
        if constexpr (kTraced) {
            if (IDS_RULE* stop = ReportSkippedUpTo(m_at < m_count ? m_slots[m_at] : UINT32_MAX, appKnown))
                return stop;
        }
        if (m_at == m_count) return nullptr;
        return m_candidates[m_slots[m_at++]];
    }

  private:
    IDS_RULE* ReportSkippedUpTo(uint32_t slot, bool appKnown) {
        for (; m_next < slot; ++m_next) {
            IDS_RULE* rule = m_candidates[m_next];
            if (rule == nullptr || IdsIsCandidatesEnd(rule)) return nullptr;
            if (!appKnown && rule->appOnly != 0) return rule;
            ReportSkipped(m_trace, rule);
        }
        ++m_next;  // the listed slot itself
        return nullptr;
    }

    IDS_TRACE* m_trace;  // traced walks only
    IDS_RULE* const* m_candidates;
    const uint32_t* m_slots;
    uint32_t m_count;
    uint32_t m_at = 0;
    uint32_t m_next = 0;  // traced: the first slot not yet reported or listed
};

// The ICMP rules, in list order: for an ICMPv6 packet the icmp6 rules, for any other the icmp ones.
class CRuleList {
  public:
    CRuleList(IDS_RULE* first, bool icmpv6) : m_rule(first), m_icmpv6(icmpv6 ? 1u : 0u) {}
    template <bool kTraced>
    IDS_RULE* Next(bool) {
        IDS_RULE* rule = m_rule;
        while (rule != nullptr && rule->icmp.icmpv6 != m_icmpv6) rule = rule->next;
        if (rule != nullptr) m_rule = rule->next;
        return rule;
    }

  private:
    IDS_RULE* m_rule;
    uint32_t m_icmpv6;
};

template <bool kTraced>
[[gnu::always_inline]] inline bool TryRule(IDS_MATCH_CONTEXT& match, IDS_RULE* rule, int32_t direction) {
    if constexpr (!kTraced) {
        return TestRule(match, rule, direction);
    } else {
        IDS_TRACE* trace = match.trace;
        trace->step = IDS_TRACE_STEP{};
        bool matched = TestRule(match, rule, direction);
        trace->ruleTried(trace, rule, matched);
        return matched;
    }
}

template <bool kTraced, class Source>
IDS_RULE* Walk(IDS_MATCH_CONTEXT& match, Source& source, bool appKnown, int32_t direction) {
    while (IDS_RULE* rule = source.template Next<kTraced>(appKnown)) {
        if (!appKnown && rule->appOnly != 0) {  // every later rule is appOnly too
            if constexpr (kTraced) match.trace->appOnlySkipped = true;
            return nullptr;
        }
        if (TryRule<kTraced>(match, rule, direction)) return rule;
    }
    return nullptr;
}

// The walk of the packet's protocol: the ICMP list, or the destination port's candidates, prefiltered
// unless `plain`.
template <bool kTraced>
IDS_RULE* WalkProtocol(IDS_MATCH_CONTEXT& match, uint32_t protocol, bool plain, int32_t direction) {
    if (protocol == IDS_PROTO_ICMP) {
        CRuleList source(match.rules->icmpRules, match.packet.protocol == IDS_PROTO_ICMPV6);
        return Walk<kTraced>(match, source, true, direction);
    }
    bool appKnown = true;
    IDS_RULE* const* candidates = IdsLookupCandidates(match, protocol, match.packet.dstPort, &appKnown);
    if constexpr (kTraced) match.trace->candidates = candidates;
    if (candidates == nullptr) return nullptr;
    uint32_t count = 0;
    const uint32_t* slots = plain ? nullptr : IdsPrefilterSlots(match, protocol, candidates, &count);
    if (slots != nullptr) {
        CListedSlots source(match.trace, candidates, slots, count);
        return Walk<kTraced>(match, source, appKnown, direction);
    }
    CAllSlots source(candidates);
    return Walk<kTraced>(match, source, appKnown, direction);
}

}  // namespace

// The packet's value is the left operand: IDS_OP_LT passes when value < constant. An unknown
// operator fails.
bool IdsCompare(uint32_t op, int32_t constant, int32_t value) {
    switch (op) {
        case IDS_OP_LT:
            return value < constant;
        case IDS_OP_GT:
            return value > constant;
        case IDS_OP_LE:
            return value <= constant;
        case IDS_OP_GE:
            return value >= constant;
        case IDS_OP_EQ:
            return value == constant;
        case IDS_OP_AND:
            // Every bit of the constant must be set and others may be: constant 0x12 accepts 0x1A
            // but not 0x10. A constant of 0 accepts any value.
            return (value & constant) == constant;
        default:
            return false;
    }
}

bool IdsIsSnapFrame(const uint8_t* frame, uint32_t frameLength) {
    if (frameLength < 16) return false;
    return IdsReadBigEndian16(frame + 12) <= 1518 && frame[14] == 0xAA && frame[15] == 0xAA;
}

IDS_RULE* const* IdsLookupCandidates(const IDS_MATCH_CONTEXT& match, uint32_t protocol, uint16_t dstPort,
                                     bool* appKnown) {
    const IDS_PORT_INDEX& ports = protocol == IDS_PROTO_TCP ? match.rules->tcpPorts : match.rules->udpPorts;
    if (ports.table == nullptr) return nullptr;
    *appKnown = match.packet.appName == nullptr || ports.appHashes.Contains(match.packet.appHash);
    return ports.table[dstPort];
}

IDS_RULE* IdsMatchTcp(IDS_MATCH_CONTEXT& match, int32_t direction) {
    return WalkProtocol<false>(match, IDS_PROTO_TCP, match.plainWalk, direction);
}

IDS_RULE* IdsMatchUdp(IDS_MATCH_CONTEXT& match, int32_t direction) {
    return WalkProtocol<false>(match, IDS_PROTO_UDP, match.plainWalk, direction);
}

IDS_RULE* IdsMatchIcmp(IDS_MATCH_CONTEXT& match, int32_t direction) {
    return WalkProtocol<false>(match, IDS_PROTO_ICMP, match.plainWalk, direction);
}

[[gnu::cold]] IDS_RULE* IdsMatchTraced(IDS_MATCH_CONTEXT& match, int32_t direction) {
    IDS_TRACE* trace = match.trace;
    trace->examined = true;
    return WalkProtocol<true>(match, WalkedProtocol(match.packet.protocol),
                              trace->plainWalk || match.plainWalk, direction);
}

IDS_RULE* IdsMatchPacket(IDS_MATCH_CONTEXT& match, const char* appName, uint32_t appHash,
                         const uint8_t* frame, int32_t frameLength, int32_t direction) {
    if (frame == nullptr || frameLength <= 0) return nullptr;
    IDS_PACKET& packet = match.packet;
    IdsClearPayloadForms(&packet);
    uint32_t length = static_cast<uint32_t>(frameLength);
    uint32_t ipOffset = IpHeaderOffset(frame, length);
    if (ipOffset != 0) {
        if (!DecodeIp(packet, frame + ipOffset, length - ipOffset)) return nullptr;
    } else if (!match.rules->ipv6 || !DecodeIpv6Frame(match, frame, length)) {
        return nullptr;
    }
    packet.frame = frame;
    packet.frameLength = length;
    packet.appName = appName;
    packet.appHash = appHash;
    if (match.trace != nullptr) [[unlikely]]
        return IdsMatchTraced(match, direction);
    switch (packet.protocol) {
        case IDS_PROTO_TCP:
            return IdsMatchTcp(match, direction);
        case IDS_PROTO_UDP:
            return IdsMatchUdp(match, direction);
        default:
            return IdsMatchIcmp(match, direction);
    }
}

bool IdsMatchIpHeader(IDS_MATCH_CONTEXT& match, const IDS_RULE* rule) {
    if (rule->ipMask == 0) return true;
    if (match.packet.ipVersion == 6) [[unlikely]]
        return MatchIpv6Header(match, rule);
    return TestPart<IdsClausePart::kIp>(match, rule);  // ip_options is stored but not tested
}

// The first entry that holds the address decides, so order matters: an excluded host must stand
// before the network that contains it. An address held by no entry fails, which means that a list
// of exclusions alone passes nothing. An entry's address must have no bits outside its mask, or
// the comparison cannot succeed. IdsTraceAddress repeats this walk.
bool IdsMatchAddrList(const IDS_ADDR_MASK* list, uint32_t address) {
    for (const IDS_ADDR_MASK* entry = list; entry != nullptr; entry = entry->next) {
        if ((address & entry->mask) == entry->address) return entry->exclude == 0;
    }
    return false;
}

bool IdsMatchPortList(const IDS_PORT_RANGE* list, uint16_t port) {
    for (const IDS_PORT_RANGE* entry = list; entry != nullptr; entry = entry->next) {
        // A single port of 0 stands for any port.
        if (entry->kind == IDS_PORT_SINGLE && (entry->low == port || entry->low == 0)) return true;
        // Both ends belong to the range: 1024 to 1026 accepts three ports. With low above high
        // nothing matches.
        if (entry->kind == IDS_PORT_RANGE_KIND && entry->low <= port && port <= entry->high) return true;
    }
    return false;
}

bool IdsMatchAppList(const IDS_PACKET& packet, const IDS_APP_NAME* list) {
    const char* appName = packet.appName;
    if (appName == nullptr) return false;
    for (const IDS_APP_NAME* entry = list; entry != nullptr; entry = entry->next) {
        if (entry->name == nullptr) continue;
        bool wildcard = std::strpbrk(entry->name, "*?") != nullptr;
        if (wildcard && IdsMatchAppPattern(entry->name, appName)) return true;
        if (entry->hash == packet.appHash && EqualIgnoringCase(entry->name, appName)) return true;
    }
    return false;
}

// Splits the pattern at each '*' and finds the pieces from left to right, ignoring case. For
// "ab*d" and "abcd", "ab" must stand at 0, the search goes on at 2 and finds "d" at 3. Bytes of
// the name behind the last piece found are not looked at.
bool IdsMatchAppPattern(const char* pattern, const char* name) {
    if (pattern == nullptr || name == nullptr) return false;
    size_t nameLength = std::strlen(name);
    size_t position = 0;
    for (const char* segment = pattern; *segment != '\0';) {
        const char* star = std::strchr(segment, '*');
        size_t segmentLength = star != nullptr ? size_t(star - segment) : std::strlen(segment);
        if (segmentLength != 0 && segment == pattern) {
            // no leading '*': the name must begin with this segment
            if (!SegmentMatchesAt(segment, segmentLength, name, nameLength, 0)) return false;
            position = segmentLength;
        } else if (segmentLength != 0) {
            while (!SegmentMatchesAt(segment, segmentLength, name, nameLength, position)) {
                if (++position + segmentLength > nameLength) return false;
            }
            position += 1;  // the next segment is searched from one byte behind this one's start
        }
        // Moves to the star or the terminator. Stars in a row give empty segments, which are
        // skipped without moving the position.
        segment += segmentLength;
        if (*segment == '*') ++segment;
    }
    return true;
}

bool IdsMatchRegexList(IDS_MATCH_CONTEXT& match, const IDS_CONTENT* list) {
    const IDS_PACKET& packet = match.packet;
    if (packet.payloadLength < 1) return IdsFailRegex(match, 1, IDS_MISS_NO_PAYLOAD, 0, 0);
    int64_t length = packet.payloadLength;
    uint32_t k = 0;
    for (const IDS_CONTENT* entry = list; entry != nullptr; entry = entry->next) {
        ++k;
        int64_t start = entry->offset;
        if (start >= length)
            return IdsFailRegex(match, k, IDS_MISS_WINDOW_BEHIND_END, start, start + entry->depth);
        int64_t end = start + entry->depth;
        if (end > length || entry->depth == 0) end = length;
        bool matched = false;
        Regex regex;
        try {
            matched =
                regex.Match(entry->pattern, entry->length, packet.payload + start, uint32_t(end - start));
        } catch (...) {
            matched = false;  // an invalid program never matches; the packet path does not throw
        }
        if (!matched) {
            const uint32_t miss =
                regex.BudgetExceeded() ? IDS_MISS_REGEX_OVER_BUDGET : IDS_MISS_NO_REGEX_MATCH;
            return IdsFailRegex(match, k, miss, start, end);
        }
        if (match.trace != nullptr) [[unlikely]]
            IdsTraceFound(match.trace, {IDS_TEST_REGEX, k, IDS_FORM_RAW, start, end, packet.payload, length});
    }
    return true;
}
