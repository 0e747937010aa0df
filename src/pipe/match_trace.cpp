// The match trace of the pipe: the traced match of one frame, the trace's installation and the rule
// numbers' signatures (VorlaneSetMatchTrace, VorlaneGetRuleSignature).
#include "pipe/match_trace.h"

#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "engine/clause_table.h"
#include "engine/content_search.h"
#include "engine/match_trace.h"
#include "engine/packet.h"
#include "engine/port_tables.h"
#include "engine/prefilter.h"
#include "engine/rules.h"
#include "pipe/Vorlane.h"
#include "vorlane/match_trace.h"
#include "vorlane/model.h"
#include "vorlane/wex_exception.h"

// The public codes are the engine's own: each pair is (public, engine). First the tests, then the
// misses and the payload forms.
constexpr std::pair<uint32_t, uint32_t> kPublicTests[] = {
    {VORLANE_TEST_DORMANT, IDS_TEST_DORMANT},
    {VORLANE_TEST_EXPIRED, IDS_TEST_EXPIRED},
    {VORLANE_TEST_HOST_TYPE, IDS_TEST_HOST_TYPE},
    {VORLANE_TEST_SOURCE_ADDRESS, IDS_TEST_SADDR},
    {VORLANE_TEST_DESTINATION_ADDRESS, IDS_TEST_DADDR},
    {VORLANE_TEST_TOS, IDS_TEST_TOS},
    {VORLANE_TEST_TOT_LEN, IDS_TEST_TOT_LEN},
    {VORLANE_TEST_TTL, IDS_TEST_TTL},
    {VORLANE_TEST_IP_FLAG, IDS_TEST_IP_FLAG},
    {VORLANE_TEST_APPLICATION, IDS_TEST_APPLICATION},
    {VORLANE_TEST_SOURCE_PORT, IDS_TEST_SOURCE_PORT},
    {VORLANE_TEST_TCP_FLAG, IDS_TEST_TCP_FLAG},
    {VORLANE_TEST_WINDOW, IDS_TEST_WINDOW},
    {VORLANE_TEST_ICMP_TYPE, IDS_TEST_ICMP_TYPE},
    {VORLANE_TEST_ICMP_CODE, IDS_TEST_ICMP_CODE},
    {VORLANE_TEST_CONTENT, IDS_TEST_CONTENT},
    {VORLANE_TEST_REGEX, IDS_TEST_REGEX},
    {VORLANE_TEST_PREFILTERED, IDS_TEST_PREFILTERED},
};
// Only the two halves of a pair are compared, so a miss code and a form code may carry the same
// number without upsetting the check below.
constexpr std::pair<uint32_t, uint32_t> kPublicCodes[] = {
    {VORLANE_MISS_NOT_FOUND, IDS_MISS_NOT_FOUND},
    {VORLANE_MISS_OUTSIDE_WINDOW, IDS_MISS_OUTSIDE_WINDOW},
    {VORLANE_MISS_BEFORE_START, IDS_MISS_BEFORE_START},
    {VORLANE_MISS_WINDOW_TOO_SHORT, IDS_MISS_WINDOW_TOO_SHORT},
    {VORLANE_MISS_NO_PAYLOAD, IDS_MISS_NO_PAYLOAD},
    {VORLANE_MISS_NO_FORM, IDS_MISS_NO_FORM},
    {VORLANE_MISS_NO_REGEX_MATCH, IDS_MISS_NO_REGEX_MATCH},
    {VORLANE_MISS_WINDOW_BEHIND_END, IDS_MISS_WINDOW_BEHIND_END},
    {VORLANE_MISS_REGEX_OVER_BUDGET, IDS_MISS_REGEX_OVER_BUDGET},
    {VORLANE_FORM_RAW, IDS_FORM_RAW},
    {VORLANE_FORM_FOLDED, IDS_FORM_FOLDED},
    {VORLANE_FORM_DECODED, IDS_FORM_DECODED},
    {VORLANE_FORM_DECODED_FOLDED, IDS_FORM_DECODED_FOLDED},
};

// Takes the array by reference so that its length is deduced and the loop can run at compile time.
// One unequal pair is enough for false.
template <size_t N>
constexpr bool SameCodes(const std::pair<uint32_t, uint32_t> (&pairs)[N]) {
    for (const auto& [a, b] : pairs) {
        if (a != b) return false;
    }
    return true;
}
// ReportRule hands the engine's test, miss and form numbers to the host without translating them,
// and VorlaneGetTestInfo looks public numbers up in the engine's clause table. Both are right only
// while the numbers are equal, so a renumbering on one side must stop the build.
static_assert(SameCodes(kPublicTests));
static_assert(SameCodes(kPublicCodes));

// IDS_TEST_NONE passes without a pair: it marks a clause that reports no test, which
// EveryTestIsDescribed then excuses from needing a name or label.
constexpr bool IsPublicTest(uint32_t test) {
    if (test == IDS_TEST_NONE) return true;
    for (const auto& pair : kPublicTests) {
        if (pair.second == test) return true;
    }
    return false;
}

// Every test a clause reports has its public code, and every trace code up to the highest one is a
// clause's or the walk's own (dormant, expired, prefiltered): a row added to the clause table without
// its codes, or a code without its row, fails here.
constexpr bool EveryTestIsDescribed() {
    // Starts at the prefiltered code rather than 0, so that the walk's codes are covered by the
    // loop below even if every clause's code is lower; a higher clause code raises the limit.
    uint32_t highest = IDS_TEST_PREFILTERED;
    for (const IdsClause& clause : kIdsClauses) {
        if (!IsPublicTest(clause.traceTest)) return false;
        if (clause.traceTest != IDS_TEST_NONE && clause.traceName == nullptr) return false;
        // Only comparisons must have a label of their own; for the other kinds VorlaneGetTestInfo
        // falls back on traceName.
        if (IdsIsComparison(clause) && clause.traceTest != IDS_TEST_NONE && clause.label == nullptr)
            return false;
        if (clause.traceTest > highest) highest = clause.traceTest;
    }
    for (uint32_t test = 1; test <= highest; ++test) {
        const bool walk =
            test == IDS_TEST_DORMANT || test == IDS_TEST_EXPIRED || test == IDS_TEST_PREFILTERED;
        // Exactly one of the two must hold. A code that is neither the walk's nor a clause's gives
        // false == false and fails as a gap; a walk code that a clause also reports gives true ==
        // true and fails as a clash.
        if (walk == IdsSomeClauseReports(test)) return false;
    }
    return true;
}
static_assert(EveryTestIsDescribed());

namespace {

// An Ethernet II header: two addresses of 6 bytes and a type of 2 bytes. PacketOf tells the link
// type by this distance.
constexpr uint32_t kEthernetHeader = 14;

// The host's trace and the entries found for the rule being tried.
struct TraceReport {
    IVorlaneMatchTrace* trace;
    const IDS_RULE_SET* rules;  // what the traced walk matches with
    std::vector<VorlaneEntryFound> found;
};

// The context is an untyped pointer that IdsMatchPacketTraced sets to its local TraceReport. The
// cast holds only for a trace set up there, and the reference only while that call runs.
TraceReport& ReportOf(IDS_TRACE* engineTrace) {
    return *static_cast<TraceReport*>(engineTrace->context);
}

// The engine's callback for a rule it has tried, matched or not. It joins the step's details with
// the entries RecordFound has gathered since the last rule and passes both to the host in one
// call.
void ReportRule(IDS_TRACE* engineTrace, const IDS_RULE* rule, bool matched) {
    const IDS_TRACE_STEP& step = engineTrace->step;
    TraceReport& report = ReportOf(engineTrace);
    VorlaneRuleTrial trial{};
    trial.ruleNumber = rule->ruleId;
    trial.failedTest = matched ? VORLANE_TEST_MATCHED : step.test;
    trial.entry = step.entry;
    trial.op = step.op;
    trial.constant = step.constant;
    trial.value = step.value;
    trial.miss = step.miss;
    trial.form = step.form;
    // The offset is meaningful only when a content test was the step's last; for the other tests
    // -1 keeps a leftover or zero value from reading as a real position.
    trial.foundAt = step.test == IDS_TEST_CONTENT ? step.foundAt : -1;
    trial.windowStart = step.windowStart;
    trial.windowEnd = step.windowEnd;
    trial.activatedAt = step.activatedAt;
    trial.activeDuration = step.activeDuration;
    trial.packetLimit = step.packetLimit;
    trial.now = step.now;
    // Points into the report's own vector, which is emptied right after the call. A host that
    // wants the entries later must copy them inside RuleTried.
    trial.found = report.found.data();
    trial.foundCount = static_cast<uint32_t>(report.found.size());
    report.trace->RuleTried(trial);
    // Must come after RuleTried, which still reads the entries, and before the next rule, which
    // would otherwise be reported with this rule's finds.
    report.found.clear();
}

// A candidate the prefilter left out: reported with the key entry that does not occur.
void ReportSkipped(IDS_TRACE* engineTrace, const IDS_RULE* rule) {
    VorlaneRuleTrial trial{};
    trial.ruleNumber = rule->ruleId;
    trial.failedTest = VORLANE_TEST_PREFILTERED;
    trial.entry = IdsPrefilterKeyEntry(*ReportOf(engineTrace).rules, rule);
    const IDS_CONTENT* key = IdsRuleContents(rule);
    // Entries count from 1, so the walk makes entry - 1 moves: for entry 3, k takes 1 and 2 and
    // key ends on the third content. A list that ends sooner leaves key null, and the form is then
    // 0.
    for (uint32_t k = 1; key != nullptr && k < trial.entry; ++k) key = key->next;
    trial.form = key != nullptr ? IdsEntryForm(key->flags) : 0;
    trial.miss = VORLANE_MISS_NOT_FOUND;
    trial.foundAt = -1;
    ReportOf(engineTrace).trace->RuleTried(trial);
}

// Only collects; the host hears of the entry when ReportRule runs for the rule.
void RecordFound(IDS_TRACE* engineTrace, const IDS_TRACE_FOUND& found) {
    ReportOf(engineTrace)
        .found.push_back(
            {found.test, found.entry, found.form, found.start, found.end, found.bytes, found.length});
}

// One bit per payload form, at the position of the form's code: a form with code 2 would set 1 <<
// 2 = 4. The raw form is judged by its index, the other three by whether their buffer exists.
uint32_t FormsBuilt(const IDS_PACKET& packet) {
    uint32_t forms = 0;
    if (packet.rawIndexBuilt) forms |= 1u << VORLANE_FORM_RAW;
    if (packet.folded != nullptr) forms |= 1u << VORLANE_FORM_FOLDED;
    if (packet.decoded != nullptr) forms |= 1u << VORLANE_FORM_DECODED;
    if (packet.decodedFolded != nullptr) forms |= 1u << VORLANE_FORM_DECODED_FOLDED;
    return forms;
}

// The rule numbers the walk could try, in trial order.
std::vector<uint32_t> CandidateNumbers(const IDS_MATCH_CONTEXT& match, const IDS_TRACE& engineTrace,
                                       uint32_t protocol) {
    std::vector<uint32_t> numbers;
    // ICMP rules hang in one linked list and not in the port tables, so engineTrace.candidates is
    // not consulted for them.
    if (protocol == IDS_PROTO_ICMP) {
        for (const IDS_RULE* rule = match.rules->icmpRules; rule != nullptr; rule = rule->next)
            numbers.push_back(rule->ruleId);
        return numbers;
    }
    if (engineTrace.candidates == nullptr) return numbers;
    // The slots end at a null pointer or at the end marker. Null is tested first, and neither is
    // dereferenced for a rule number.
    for (IDS_RULE* const* slot = engineTrace.candidates; *slot != nullptr && !IdsIsCandidatesEnd(*slot);
         ++slot)
        numbers.push_back((*slot)->ruleId);
    return numbers;
}

VorlanePacketTrace PacketOf(const IDS_MATCH_CONTEXT& match, const IDS_TRACE& engineTrace, const char* appName,
                            int32_t direction) {
    VorlanePacketTrace packet{};
    packet.direction = direction;
    packet.appName = appName;
    // For a frame the engine did not examine, just the direction and the application name are
    // filled in. The rest stays zero, and match.packet is not read, since it need not describe
    // this frame.
    if (!engineTrace.examined) return packet;
    const IDS_PACKET& decoded = match.packet;
    packet.examined = 1;
    packet.linkType =
        decoded.ipHeader - decoded.frame == kEthernetHeader ? VORLANE_LINK_ETHERNET_II : VORLANE_LINK_SNAP;
    packet.protocol = decoded.protocol;
    const bool ipv4 = decoded.ipVersion != 6;  // IPv6 addresses: vorlane/ipv6.h
    packet.sourceAddress = ipv4 ? decoded.srcAddr : 0;
    packet.destinationAddress = ipv4 ? decoded.dstAddr : 0;
    packet.sourcePort = decoded.srcPort;
    packet.destinationPort = decoded.dstPort;
    packet.payloadLength = decoded.payloadLength;
    packet.decodedLength = decoded.decoded != nullptr ? decoded.decodedLength : 0;
    packet.formsBuilt = FormsBuilt(decoded);
    // Without candidates a port-based protocol had no table to take rules from. ICMP and ICMPv6
    // are left out because a null list says nothing of the kind about them.
    packet.noPortTable = packet.protocol != IDS_PROTO_ICMP && packet.protocol != IDS_PROTO_ICMPV6 &&
                         engineTrace.candidates == nullptr;
    packet.appOnlySkipped = engineTrace.appOnlySkipped ? 1 : 0;
    return packet;
}

}  // namespace

// Runs the ordinary match with callbacks attached. The host gets RuleTried calls during the walk
// and one PacketTraced call after it, also when no rule matched; if the match throws, PacketTraced
// is not called.
IDS_RULE* IdsMatchPacketTraced(IDS_MATCH_CONTEXT& match, IVorlaneMatchTrace* trace, bool plainWalk,
                               const char* appName, const uint8_t* frame, int32_t frameLength,
                               int32_t direction) {
    TraceReport report{trace, match.rules, {}};
    IDS_TRACE engineTrace{};
    engineTrace.ruleTried = ReportRule;
    engineTrace.ruleSkipped = ReportSkipped;
    engineTrace.entryFound = RecordFound;
    engineTrace.context = &report;
    engineTrace.plainWalk = plainWalk;
    match.trace = &engineTrace;
    IDS_RULE* rule = nullptr;
    try {
        rule = IdsMatchPacket(match, appName, IdsHashAppName(appName), frame, frameLength, direction);
    } catch (...) {
        // engineTrace and report live on this stack frame, so the context must not keep pointing
        // at them once the exception leaves. The same reset follows the normal path.
        match.trace = nullptr;
        throw;
    }
    match.trace = nullptr;
    VorlanePacketTrace packet = PacketOf(match, engineTrace, appName, direction);
    std::vector<uint32_t> candidates;
    if (packet.examined != 0) candidates = CandidateNumbers(match, engineTrace, packet.protocol);
    // The list is a local vector: the pointer holds only until PacketTraced returns.
    packet.candidates = candidates.data();
    packet.candidateCount = static_cast<uint32_t>(candidates.size());
    packet.matchedRule = rule != nullptr ? rule->ruleId : 0;
    trace->PacketTraced(packet);
    return rule;
}

// Stores the bare pointer under the pipe's lock and takes no ownership, so the host's object has
// to outlive its use by the pipe.
void CTrafficPipe::SetMatchTrace(IVorlaneMatchTrace* trace) {
    CAutoLock guard(&m_lock);
    m_matchTrace = trace;
}

void CTrafficPipe::SetMatchTraceWalk(bool plain) {
    CAutoLock guard(&m_lock);
    m_tracePlainWalk = plain;
}

// Answers -1 and leaves the outputs untouched when the engine is not ready, the number has no rule
// or the rule has no signature. Each output pointer may be null to skip that value. A failing id
// or name getter yields an empty string, not an error.
int32_t CTrafficPipe::DescribeRule(uint32_t ruleNumber, char* id, CInlineString* name, CInlineString* message,
                                   uint32_t* protocol) {
    CAutoLock guard(&m_lock);
    // The ready flag is tested first, so that the rule set is dereferenced only once the engine
    // has one.
    const IDS_RULE* rule = m_engineReady.load() != 0 ? IdsFindRuleById(*m_match.rules, ruleNumber) : nullptr;
    IIdsSignature* signature = rule != nullptr ? SearchIdsSignatureByRuleID(ruleNumber) : nullptr;
    if (signature == nullptr) return -1;
    if (id != nullptr) {
        char buffer[33] = {0};
        try {
            if (signature->GetId(buffer) != 0) buffer[0] = 0;
        } catch (CWexException* caught) {
            caught->Delete();
            buffer[0] = 0;
        }
        // Copies the whole buffer, not just the text: the caller's id must have room for 33 bytes,
        // 32 characters and the closing zero.
        std::memcpy(id, buffer, sizeof buffer);
    }
    if (name != nullptr) {
        try {
            *name = CInlineString(signature->GetName());
        } catch (CWexException* caught) {
            caught->Delete();
            *name = CInlineString("");
        }
    }
    if (message != nullptr) *message = CInlineString(rule->msg != nullptr ? rule->msg : "");
    if (protocol != nullptr) *protocol = rule->protocol;
    return 0;
}

int32_t VorlaneSetMatchTrace(ITavTrafficPipeEx_IDS* pipe, IVorlaneMatchTrace* trace) {
    // The cast gives null both for a null pipe and for another implementation of the interface;
    // either is answered with -1.
    auto* own = dynamic_cast<CTrafficPipe*>(pipe);
    if (own == nullptr) return -1;
    own->SetMatchTrace(trace);
    return 0;
}

int32_t VorlaneSetMatchTraceWalk(ITavTrafficPipeEx_IDS* pipe, uint32_t walk) {
    auto* own = dynamic_cast<CTrafficPipe*>(pipe);
    // An unknown walk value is refused before the pipe is touched, so its earlier setting stays.
    if (own == nullptr || (walk != VORLANE_TRACE_WALK_FAST && walk != VORLANE_TRACE_WALK_PLAIN)) return -1;
    own->SetMatchTraceWalk(walk == VORLANE_TRACE_WALK_PLAIN);
    return 0;
}

int32_t VorlaneGetRuleSignature(ITavTrafficPipeEx_IDS* pipe, uint32_t ruleNumber, char* id,
                                CInlineString* name, CInlineString* message, uint32_t* protocol) {
    auto* own = dynamic_cast<CTrafficPipe*>(pipe);
    if (own == nullptr) return -1;
    return own->DescribeRule(ruleNumber, id, name, message, protocol);
}

namespace {

// The default covers every kind not listed, so a new clause kind is shown as a comparison until it
// gets a case here.
uint32_t KindOf(const IdsClause& clause) {
    switch (clause.kind) {
        case IdsClauseKind::kHostType:
            return VORLANE_TEST_KIND_HOST_TYPE;
        case IdsClauseKind::kAddressList:
            return VORLANE_TEST_KIND_ADDRESS;
        case IdsClauseKind::kApplication:
            return VORLANE_TEST_KIND_APPLICATION;
        case IdsClauseKind::kSourcePorts:
            return VORLANE_TEST_KIND_SOURCE_PORT;
        case IdsClauseKind::kTcpFlags:
            return VORLANE_TEST_KIND_TCP_FLAGS;
        case IdsClauseKind::kContent:
            return VORLANE_TEST_KIND_CONTENT;
        case IdsClauseKind::kRegex:
            return VORLANE_TEST_KIND_REGEX;
        default:
            return VORLANE_TEST_KIND_COMPARISON;
    }
}

// Null means that the code is not the walk's own, which sends VorlaneGetTestInfo on to the clause
// table.
const char* WalkTestName(uint32_t test) {
    switch (test) {
        case IDS_TEST_NONE:
            return "matched";
        case IDS_TEST_DORMANT:
            return "dormant";
        case IDS_TEST_EXPIRED:
            return "expired";
        case IDS_TEST_PREFILTERED:
            return "prefiltered";
        default:
            return nullptr;
    }
}

}  // namespace

// The walk's codes are tried first because no clause describes them; they use one text as both
// name and label. An unknown code gives -1 with info unchanged.
int32_t VorlaneGetTestInfo(uint32_t test, VorlaneTestInfo* info) {
    if (info == nullptr) return -1;
    if (const char* walk = WalkTestName(test); walk != nullptr) {
        *info = {walk, walk, VORLANE_TEST_KIND_WALK, 0};
        return 0;
    }
    const IdsClause* clause = IdsClauseOfTest(test);
    if (clause == nullptr) return -1;
    *info = {clause->traceName, clause->label != nullptr ? clause->label : clause->traceName, KindOf(*clause),
             clause->hex ? 1u : 0u};
    return 0;
}
