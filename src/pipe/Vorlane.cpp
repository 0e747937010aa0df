// CTrafficPipe: construction and destruction, the configuration compile (UseNewConfig with its
// pruning, rule text and link scan), packet inspection with its event reports and link activation,
// and the local-address tracking that every compile goes through (LOCALHOST, CheckAddressChange).
#include "pipe/Vorlane.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/debug_output.h"
#include "core/shared_state.h"
#include "core/wex_throw.h"
#include "engine/link_activation.h"
#include "engine/packet.h"
#include "engine/rules.h"
#include "pipe/debug_texts.h"
#include "pipe/match_records.h"
#include "pipe/match_trace.h"
#include "pipe/rule_text.h"
#include "platform/platform.h"
#include "vorlane/model.h"
#include "vorlane/wex_exception.h"

namespace {

const CInlineString s_empty("");
constexpr const char* kSource = "Vorlane";

// Thrown by UseNewConfig when memory ran out anywhere in the configuration.
constexpr const char* kConfigOutOfMemory = "Vorlane : UseNewConfig -- out of memory, load profile failed";

// The rule text block is this much longer than the text it holds.
constexpr size_t kRuleTextSlack = 4096;

// Network table as the host fills it: packed entries, the address count and pairs at fixed offsets.
constexpr uint32_t kTableEntries = INetPortManager::kEntryCount;
constexpr uint32_t kTableEntrySize = INetPortManager::kEntrySize;
constexpr uint32_t kTableSize = kTableEntries * kTableEntrySize;  // 88192
constexpr uint32_t kTableAddressPairSize = 8;

// Severities above 20 are reported as 7.
constexpr uint32_t kHighestSeverity = 20;
constexpr uint32_t kSeverityReplacement = 7;

// Offsets in the IPv4 header and in the TCP or UDP header.
constexpr uint32_t kIpSourceOffset = 12;
constexpr uint32_t kIpDestinationOffset = 16;
constexpr uint32_t kSourcePortOffset = 0;
constexpr uint32_t kDestinationPortOffset = 2;
constexpr uint32_t kHardwareAddressLength = 6;

uint32_t Load32(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

uint16_t Load16(const uint8_t* at) {
    uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Copies text into a fixed buffer, cut to fit and always terminated.
template <size_t N>
void CopyCut(char (&buffer)[N], const char* text) {
    size_t length = 0;
    for (; text != nullptr && text[length] != '\0' && length < N - 1; ++length) buffer[length] = text[length];
    buffer[length] = '\0';
}

bool HasPorts(uint32_t protocol) {
    return protocol == IDS_PROTO_TCP || protocol == IDS_PROTO_UDP;
}

uint32_t EventProtocolCode(uint32_t protocol) {
    switch (protocol) {
        case IDS_PROTO_TCP:
            return IDS_EVENT_PROTOCOL_TCP;
        case IDS_PROTO_UDP:
            return IDS_EVENT_PROTOCOL_UDP;
        case IDS_PROTO_ICMP:
            return IDS_EVENT_PROTOCOL_ICMP;
        default:
            return IDS_EVENT_PROTOCOL_OTHER;
    }
}

// Host-type code of the event: PASSIVE 1, ACTIVE 2, anything else (or a failed getter) 0.
uint32_t EventHostTypeCode(IIdsSignature* signature) {
    int32_t hostType = SIGNATURE_HOST_UNKNOWN;
    if (signature->GetHostType(&hostType) != 0) return IDS_EVENT_HOST_OTHER;
    if (hostType == SIGNATURE_HOST_PASSIVE) return IDS_EVENT_HOST_PASSIVE;
    if (hostType == SIGNATURE_HOST_ACTIVE) return IDS_EVENT_HOST_ACTIVE;
    return IDS_EVENT_HOST_OTHER;
}

uint32_t EventSeverity(IIdsSignature* signature) {
    const uint32_t severity = static_cast<uint32_t>(signature->GetSeverity());
    return severity > kHighestSeverity ? kSeverityReplacement : severity;
}

// A getter that succeeds (answers 0) with value 0: the object is switched off.
template <class Object>
bool SwitchedOff(Object* object) {
    int32_t enable = 1;
    return object->GetEnable(&enable) == 0 && enable == 0;
}

// Source and destination address of the frame just matched (network order); 0 without an IP header.
struct FrameAddresses {
    uint32_t source = 0;
    uint32_t destination = 0;
};

FrameAddresses MatchedAddresses(const IDS_PACKET& packet) {
    FrameAddresses addresses;
    const uint8_t* ip = packet.ipHeader;
    if (ip == nullptr || packet.ipVersion == 6) return addresses;  // IPv6: vorlane/ipv6.h
    addresses.source = Load32(ip + kIpSourceOffset);
    addresses.destination = Load32(ip + kIpDestinationOffset);
    return addresses;
}

// "a.b.c.d/32" for an address in network order: its bytes in storage order.
void AppendHostAddress(CInlineString& text, uint32_t address) {
    uint8_t bytes[4];
    std::memcpy(bytes, &address, sizeof bytes);
    char dotted[24];
    std::snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    text.Append(dotted).Append("/32");
}

// The host's IPv6 addresses as LOCALHOST entries: ,"a:b::c/128" each.
void AppendIpv6Addresses(CInlineString& text, const std::vector<std::array<uint8_t, 16>>& addresses) {
    for (const std::array<uint8_t, 16>& address : addresses) {
        char written[platform::kInet6TextMax];
        if (!platform::InetNtop6(address.data(), written, sizeof written)) continue;
        text.Append(",\"").Append(written).Append("/128\"");
    }
}

// The signatures of the private copy as the link scan sees them, in rule-number order, with an index
// from identifier to the signatures that are not switched off.
class CSignatureIndex {
  public:
    struct Entry {
        IIdsSignature* signature;
        uint32_t position;  // 1-based over groups and signatures: the number of its rule
        bool switchedOff;
        bool linked;
    };

    explicit CSignatureIndex(IIdsSignatureGroupZone* zone) {
        uint32_t position = 0;
        const uint32_t groupCount = zone->GetSignatureGroupCount();
        for (uint32_t g = 0; g < groupCount; ++g) {
            IIdsSignatureGroup* group = zone->GetSignatureGroupAt(g);
            if (group == nullptr) return;
            const uint32_t signatureCount = group->GetIdsSignatureCount();
            for (uint32_t k = 0; k < signatureCount; ++k) {
                ++position;
                if (IIdsSignature* signature = group->GetIdsSignatureAt(k); signature != nullptr) {
                    Add(signature, position);
                }
            }
        }
    }

    const std::vector<Entry>& Entries() const { return m_entries; }

    // The target of a link text: the first signature other than the source, not switched off, whose
    // identifier equals the text exactly; null when there is none. -5 when a switched-off signature
    // without links stands before it (a configuration the pruning never leaves).
    int32_t Find(const char* linkText, size_t source, const Entry** target) const {
        *target = nullptr;
        size_t found = m_entries.size();
        if (auto candidates = m_enabledById.find(linkText); candidates != m_enabledById.end()) {
            for (size_t index : candidates->second) {
                if (index != source) {
                    found = index;
                    break;
                }
            }
        }
        if (m_firstUnlinkedOff < found) return -5;
        if (found < m_entries.size()) *target = &m_entries[found];
        return 0;
    }

  private:
    void Add(IIdsSignature* signature, uint32_t position) {
        const Entry entry{signature, position, SwitchedOff(signature),
                          signature->GetSignatureLinks(nullptr) != 0};
        const size_t index = m_entries.size();
        m_entries.push_back(entry);
        if (entry.switchedOff) {
            if (!entry.linked && m_firstUnlinkedOff == kNone) m_firstUnlinkedOff = index;
            return;
        }
        char id[33] = {};
        signature->GetId(id);
        m_enabledById[id].push_back(index);
    }

    static constexpr size_t kNone = static_cast<size_t>(-1);
    std::vector<Entry> m_entries;
    std::unordered_map<std::string, std::vector<size_t>> m_enabledById;
    size_t m_firstUnlinkedOff = kNone;
};

// The compiled rules indexed by number, as IdsFindRuleById finds them (TCP, UDP, then ICMP list).
std::vector<IDS_RULE*> RulesByNumber(const IDS_RULE_SET& ruleSet) {
    std::vector<IDS_RULE*> rules;
    for (IDS_RULE* list : {ruleSet.tcpRules, ruleSet.udpRules, ruleSet.icmpRules}) {
        for (IDS_RULE* rule = list; rule != nullptr; rule = rule->next) {
            if (rule->ruleId >= rules.size()) rules.resize(rule->ruleId + 1, nullptr);
            if (rules[rule->ruleId] == nullptr) rules[rule->ruleId] = rule;
        }
    }
    return rules;
}

IDS_RULE* RuleNumbered(const std::vector<IDS_RULE*>& rules, uint32_t number) {
    return number < rules.size() ? rules[number] : nullptr;
}

// Each link text of the source names a signature by identifier; that signature's rule becomes a
// dormant target of the source's rule. Link texts that name no signature are dropped.
int32_t ResolveLinks(IDS_RULE_SET& ruleSet, const CSignatureIndex& signatures,
                     const std::vector<IDS_RULE*>& rules, size_t source, IDS_RULE* rule) {
    char** linkTexts = nullptr;
    const int32_t linkCount = signatures.Entries()[source].signature->GetSignatureLinks(&linkTexts);
    uint32_t resolved = 0;
    for (int32_t i = 0; i < linkCount && linkTexts != nullptr; ++i) {
        if (linkTexts[i] == nullptr) continue;
        const CSignatureIndex::Entry* target = nullptr;
        if (int32_t result = signatures.Find(linkTexts[i], source, &target); result != 0) return result;
        IDS_RULE* targetRule = target != nullptr ? RuleNumbered(rules, target->position) : nullptr;
        if (targetRule == nullptr) continue;
        IdsSetInitialState(ruleSet, targetRule, IDS_RULE_INACTIVE);
        const int32_t duration = target->signature->GetExpirationTime();
        if (duration == 0) return -3;
        targetRule->activeDuration = static_cast<uint32_t>(duration);
        targetRule->packetLimit = static_cast<uint32_t>(target->signature->GetExpirationPacketNumber());
        rule->links[resolved++] = targetRule;
    }
    rule->linkCount = resolved;
    return 0;
}

// Ties the rule of one signature to its targets and appends it to the rule set's linked rules. A
// switched-off signature's rule stays dormant instead.
int32_t LinkSignatureRule(IDS_RULE_SET& ruleSet, const CSignatureIndex& signatures,
                          const std::vector<IDS_RULE*>& rules, size_t source) {
    const CSignatureIndex::Entry& entry = signatures.Entries()[source];
    const int32_t linkCount = entry.signature->GetSignatureLinks(nullptr);
    if (linkCount <= 0) return 0;
    IDS_RULE* rule = RuleNumbered(rules, entry.position);
    if (rule == nullptr) return 0;  // the condition compiled into another number of rules
    if (entry.switchedOff) {
        IdsSetInitialState(ruleSet, rule, IDS_RULE_INACTIVE);
        return 0;
    }
    if (rule->links != nullptr) return -2;
    rule->links = new IDS_RULE*[static_cast<size_t>(linkCount)]();
    if (int32_t result = ResolveLinks(ruleSet, signatures, rules, source, rule); result != 0) return result;
    return IdsAppendLinkedRule(ruleSet, rule) ? 0 : -4;
}

// The signatures of the copy that have links: the room the scan needs.
uint32_t CountLinkedSignatures(const CSignatureIndex& signatures) {
    uint32_t count = 0;
    for (const CSignatureIndex::Entry& entry : signatures.Entries()) {
        if (entry.signature->GetSignatureLinks(nullptr) > 0) ++count;
    }
    return count;
}

}  // namespace

// ---- Life cycle --------------------------------------------------------------------------------

CTrafficPipe::CTrafficPipe(IOrvLog* log, INetPortManager* netPortManager, ICalvoroData* contextData)
    : m_compile(std::make_unique<IDS_COMPILE_CONTEXT>()),
      m_log(log),
      m_netPortManager(netPortManager),
      m_contextData(contextData),
      m_serial(NextPipeSerial()) {
    for (uint32_t& address : m_localAddresses) address = 0;
    BindRules();
    platform::WSADATA data{};
    if (platform::WSAStartup(0x101, &data) != 0) IdsEmitDebug(s_empty + "IDS WSAStartup Error");
}

CTrafficPipe::~CTrafficPipe() {
    SetRuleProfiling(false);
    platform::WSACleanup();
}

int32_t CTrafficPipe::ReservedOperation1(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
    return -1;
}

int32_t CTrafficPipe::ReservedOperation3(int32_t) {
    return 0;
}

// ---- Configuration compile -----------------------------------------------------------------------

void CTrafficPipe::UseNewConfig(IIdsSignatureLib* library) {
    if (library == nullptr) VORLANE_THROW(kSource, s_empty + "Vorlane : UseNewConfig --- plib is NULL");
    CAutoLock guard(&m_lock);
    ++m_configSerial;
    m_shareable = false;
    m_result = VorlaneConfigResult{};
    m_result.outcome = VORLANE_CONFIG_FAILED;  // until the configuration says otherwise
    try {
        Configure(library);
    } catch (const std::bad_alloc&) {
        ReleaseCompiledRules();
        VORLANE_THROW(kSource, s_empty + kConfigOutOfMemory);
    }
    m_shareable = true;
}

// Running out of memory anywhere in a configuration (copy, rule text, compile, link scan) ends as a
// failed compile: no rules, the new copy and text stay, the ready flag as it was.
void CTrafficPipe::ReleaseCompiledRules() {
    UseRules(nullptr);
    IdsEmitDebug(s_empty + "IDS out of memory, the rules are released");
}

void CTrafficPipe::UseRules(std::shared_ptr<IDS_RULE_SET> rules) {
    m_rules = std::move(rules);
    BindRules();
}

// The matcher matches with the pipe's rule set (or none) and a fresh activation state for it. An
// activation state for no rule, or for the rules of a compile before its link scan, allocates nothing.
void CTrafficPipe::BindRules() {
    const IDS_RULE_SET& rules = m_rules != nullptr ? *m_rules : m_noRules;
    IdsResetActivation(m_activation, rules);
    m_match.rules = &rules;
    m_match.activation = &m_activation;
}

void CTrafficPipe::Configure(IIdsSignatureLib* library) {
    std::string text;
    uint32_t ruleCount = 0;
    try {
        ReplaceLibraryCopy(library);
        ruleCount = WriteConfiguration(text);
    } catch (CWexException* caught) {
        IdsReportCaught(caught);
        VORLANE_THROW(kSource, s_empty + "Vorlane : UseNewConfig -- Import() profile failed");
    }
    if (text.empty()) {
        IdsEmitDebug(s_empty + kIdsNoRuleLine);
        m_result.outcome = VORLANE_CONFIG_NO_RULE;
        return;
    }

    StoreRuleText(text);
    if (ReloadRules() == 0) {
        if (m_compile->outOfMemory) throw std::bad_alloc();
        // The host sees the compiler's own words too, so that it can point at the bad rule.
        if (IdsLastErrorText(*m_compile)[0] != 0) IdsEmitDebug(s_empty + IdsLastErrorText(*m_compile));
        VORLANE_THROW(kSource, s_empty + kIdsCompileFailedReason);
    }
    if (g_idsProfileVersion >= kIdsLinkedProfileVersion && ScanSignatureLinks() != 0) {
        // The pipe keeps the new rules, as it always has; its activation state must then be theirs too
        // (a pipe that was ready goes on matching with them).
        BindRules();
        m_result.outcome = VORLANE_CONFIG_FAILED;
        VORLANE_THROW(kSource, s_empty + "Vorlane : Scan for Signature Links Error.");
    }
    BindRules();  // the link scan has said which rules take part in activation
    m_ruleCount = ruleCount;
    ResetRuleCounters();
    m_engineReady.store(1);
    m_result.ruleCount = ruleCount;
    IdsEmitDebug(s_empty + kIdsLoadedLinePrefix + static_cast<int32_t>(ruleCount));
}

void CTrafficPipe::ReplaceLibraryCopy(IIdsSignatureLib* library) {
    m_library.reset();
    IIdsSignatureLib* copy = TavCreateIdsSignatureLib();
    if (copy == nullptr) throw std::bad_alloc();  // reported as memory running out
    m_library = std::shared_ptr<IIdsSignatureLib>(copy, [](IIdsSignatureLib* held) { delete held; });
    m_library->CopyFrom(library);
}

// Prunes the private copy and writes its macros and signatures as rule text; returns the rule count.
uint32_t CTrafficPipe::WriteConfiguration(std::string& text) {
    IIdsGlobal* global = m_library->GetIdsGlobal();
    if (global == nullptr) {
        IdsEmitDebug(s_empty + "IDS function GetIdsGlobal failed ,IDS  engine will not work !!!");
        return 0;
    }
    ::RuleText rules = WriteRuleText(global, kSource);
    text = std::move(rules.text);
    return rules.ruleCount;
}

void CTrafficPipe::StoreRuleText(const std::string& text) {
    m_ruleText.reset();
    const size_t length = text.size();
    char* block = static_cast<char*>(std::malloc(length + kRuleTextSlack));
    if (block == nullptr) {
        VORLANE_THROW(kSource,
                      s_empty + "Vorlane : UseNewConfig -- IDS ,malloc memory failed,load profile failed");
    }
    std::memcpy(block, text.c_str(), length + 1);
    m_ruleText = std::shared_ptr<char>(block, [](char* held) { std::free(held); });
}

// The links are those of the private copy, counted here: the import's process-wide count belongs to
// whichever library was imported last (and to the thread that imported it), so it is not read.
int32_t CTrafficPipe::ScanSignatureLinks() {
    IIdsGlobal* global = m_library != nullptr ? m_library->GetIdsGlobal() : nullptr;
    IIdsSignatureGroupZone* zone = global != nullptr ? global->GetIdsSignatureGroupZone() : nullptr;
    if (zone == nullptr) return -1;
    const CSignatureIndex signatures(zone);
    const uint32_t linkedSignatures = CountLinkedSignatures(signatures);
    if (linkedSignatures == 0) return 0;
    if (m_rules == nullptr) return -2;
    IDS_RULE_SET& ruleSet = *m_rules;  // just compiled: not shared yet
    if (!IdsAllocateLinkedRules(ruleSet, linkedSignatures)) return -2;

    const std::vector<IDS_RULE*> rules = RulesByNumber(ruleSet);
    for (size_t source = 0; source < signatures.Entries().size(); ++source) {
        if (int32_t result = LinkSignatureRule(ruleSet, signatures, rules, source); result != 0)
            return result;
    }
    return 0;
}

// ---- Packet inspection ---------------------------------------------------------------------------

IIdsSignature* CTrafficPipe::SearchIdsSignatureByRuleID(uint32_t ruleId) {
    if (m_library == nullptr || ruleId == 0) return nullptr;
    IIdsGlobal* global = m_library->GetIdsGlobal();
    if (global == nullptr) return nullptr;
    IIdsSignatureGroupZone* zone = global->GetIdsSignatureGroupZone();
    if (zone == nullptr) return nullptr;
    uint32_t remaining = ruleId;
    const uint32_t groupCount = zone->GetSignatureGroupCount();
    for (uint32_t g = 0; g < groupCount; ++g) {
        IIdsSignatureGroup* group = zone->GetSignatureGroupAt(g);
        if (group == nullptr) return nullptr;
        const uint32_t signatureCount = group->GetIdsSignatureCount();
        if (remaining <= signatureCount) return group->GetIdsSignatureAt(remaining - 1);
        remaining -= signatureCount;
    }
    return nullptr;
}

int32_t CTrafficPipe::InspectPacket(const char* appName, const uint8_t* frame, int32_t frameLength,
                                    int32_t direction, uint32_t hostValue1, uint32_t hostValue2,
                                    int32_t* verdict, int32_t* matchMark) {
    MatchRecord& record = ThreadMatchRecord(m_serial);
    record.matched = false;
    if (m_engineReady.load() == 0) return -1;
    CAutoLock guard(&m_lock);

    IDS_RULE* rule = m_matchTrace == nullptr ? IdsMatchPacket(m_match, appName, IdsHashAppName(appName),
                                                              frame, frameLength, direction)
                                             : IdsMatchPacketTraced(m_match, m_matchTrace, m_tracePlainWalk,
                                                                    appName, frame, frameLength, direction);
    if (rule == nullptr) {
        if (verdict != nullptr) *verdict = IDS_VERDICT_PASS;
        return 0;
    }
    if (matchMark != nullptr) *matchMark = 0;
    if (IdsDebugHookInstalled()) IdsEmitDebug(CInlineString(rule->msg));

    IIdsSignature* signature = SearchIdsSignatureByRuleID(rule->ruleId);
    if (signature == nullptr) {
        IdsEmitDebug(s_empty + "***IDS SearchIdsSignatureByRuleID failed");
        return -1;
    }
    RecordMatch(record, rule);
    ReportMatch(rule, signature, appName, frame, direction, hostValue1, hostValue2);

    if (IAction* action = signature->GetAction(); action != nullptr) {
        int32_t decision = ACTION_PACKET_PASS;
        const bool drop = action->GetPacketProcess(&decision) == 0 && decision == ACTION_PACKET_DROP;
        const int32_t written = drop ? IDS_VERDICT_DROP : IDS_VERDICT_PASS;
        if (verdict != nullptr) *verdict = written;
        int32_t logRaw = 0;
        if (action->GetLogRawTraffic(&logRaw) == 0 && logRaw != 0) {
            ReportRawTraffic(rule, appName, frame, frameLength, direction, written);
        }
    }
    if (g_idsProfileVersion >= kIdsLinkedProfileVersion && rule->linkCount != 0) IdsArmLinks(m_match, rule);
    return 0;
}

// Event 206. The addresses come from the decoded IPv4 header, so that 802.3 SNAP frames report
// them as correctly as Ethernet II frames.
void CTrafficPipe::ReportMatch(const IDS_RULE* rule, IIdsSignature* signature, const char* appName,
                               const uint8_t* frame, int32_t direction, uint32_t hostValue1,
                               uint32_t hostValue2) {
    const uint32_t hostType = EventHostTypeCode(signature);
    const uint32_t severity = EventSeverity(signature);

    CInlineString context[3];
    const char* contextTexts[3] = {nullptr, nullptr, nullptr};
    if (m_contextData != nullptr) {
        m_contextData->GetContextText(&context[0]);
        m_contextData->GetContextTextPair(&context[1], &context[2]);
        for (int i = 0; i < 3; ++i) contextTexts[i] = context[i].c_str();
    }

    const FrameAddresses addresses = MatchedAddresses(m_match.packet);
    const uint32_t local = direction == IDS_DIRECTION_SENT ? addresses.source : addresses.destination;
    const uint32_t remote = direction == IDS_DIRECTION_SENT ? addresses.destination : addresses.source;
    if (m_log == nullptr) return;
    m_log->ReportEvent(IDS_EVENT_MATCH, severity, rule->msg, local, remote, 0,
                       EventProtocolCode(rule->protocol), 0, hostType, hostValue1, hostValue2, hostValue1,
                       hostValue2, 1, appName, 0, 0, frame, frame + kHardwareAddressLength, contextTexts[0],
                       contextTexts[1], contextTexts[2]);
}

// Event 401 with the raw frame, for TCP, UDP and ICMP rules.
void CTrafficPipe::ReportRawTraffic(const IDS_RULE* rule, const char* appName, const uint8_t* frame,
                                    int32_t frameLength, int32_t direction, int32_t verdict) {
    if (m_log == nullptr) return;
    if (!HasPorts(rule->protocol) && rule->protocol != IDS_PROTO_ICMP) return;
    const FrameAddresses addresses = MatchedAddresses(m_match.packet);
    uint32_t sourcePort = 0;
    uint32_t destinationPort = 0;
    const uint8_t* transport = m_match.packet.transportHeader;
    if (HasPorts(rule->protocol) && transport != nullptr) {
        sourcePort = platform::NetToHost16(Load16(transport + kSourcePortOffset));
        destinationPort = platform::NetToHost16(Load16(transport + kDestinationPortOffset));
    }
    const bool sent = direction == IDS_DIRECTION_SENT;
    m_log->ReportTraffic(IDS_EVENT_RAW_TRAFFIC, sent ? addresses.source : addresses.destination,
                         sent ? addresses.destination : addresses.source, 0,
                         sent ? sourcePort : destinationPort, sent ? destinationPort : sourcePort, 1, appName,
                         frame, frameLength, sent ? IDS_TRAFFIC_SENT : IDS_TRAFFIC_RECEIVED,
                         verdict == IDS_VERDICT_DROP ? 1 : 0);
}

// ---- Local addresses and reload --------------------------------------------------------------------

void CTrafficPipe::RefreshLocalAddresses() {
    std::unique_ptr<uint8_t[]> table(new uint8_t[kTableSize]());
    if (m_netPortManager == nullptr) VORLANE_THROW(kSource, s_empty + "Vorlane : pNetPortMgr is NULL");
    uint32_t entryCount = 0;
    uint32_t unused = 0;
    if (m_netPortManager->GetNetworkTable(table.get(), kTableSize, &entryCount, &unused, 1) != 0) {
        VORLANE_THROW(kSource, s_empty + "failed to get network table");
    }
    m_addressCount = 0;
    if (entryCount > kTableEntries) entryCount = kTableEntries;
    for (uint32_t e = 0; e < entryCount; ++e) {
        const uint8_t* entry = table.get() + e * kTableEntrySize;
        uint32_t addressCount = Load32(entry + INetPortManager::kAddressCountOffset);
        if (addressCount > INetPortManager::kAddressPairs) addressCount = INetPortManager::kAddressPairs;
        for (uint32_t a = 0; a < addressCount; ++a) {
            const uint32_t address =
                Load32(entry + INetPortManager::kAddressPairsOffset + a * kTableAddressPairSize);
            if (address == 0) continue;
            if (m_addressCount == MAX_IP_LIST) {
                IdsEmitDebug(s_empty + "Vorlane : get more ip address list than MAX_IP_LIST");
                return;
            }
            m_localAddresses[m_addressCount++] = address;
        }
    }
}

int32_t CTrafficPipe::ReloadRules() {
    if (m_ruleText == nullptr) return 0;
    if (m_addressCount == 0) RefreshLocalAddresses();

    CInlineString value("(");
    uint32_t sum = 0;
    for (uint32_t i = 0; i < m_addressCount; ++i) {
        if (i > 0) value.Append(",");
        AppendHostAddress(value, m_localAddresses[i]);
        sum += m_localAddresses[i];
    }
    if (m_addressCount == 0) value.Append("127.0.0.1").Append("/32");
    if (m_ipv6.on) AppendIpv6Addresses(value, m_ipv6.localAddresses);
    value.Append(")");
    m_addressSum = sum;

    UseRules(nullptr);  // the old rules go first, as a failed compile leaves none
    auto rules = std::make_shared<IDS_RULE_SET>();
    IdsFillFoldTable(*rules);
    rules->variables = IdsNewVariable("LOCALHOST", value.c_str());
    m_compiledIpv6 = m_ipv6;
    m_compile->ipv6 = m_ipv6.on;
    const int32_t compiled = IdsCompileRules(*m_compile, *rules, m_ruleText.get());
    m_result = VorlaneConfigResult{};
    m_result.outcome = VORLANE_CONFIG_LOADED;
    m_result.ruleCount = m_ruleCount;
    if (compiled == 0) {
        RecordCompileFailure();
        return 0;
    }
    UseRules(std::move(rules));
    return compiled;
}

// The compile's first error as the configuration's result, with the signature of its rule.
void CTrafficPipe::RecordCompileFailure() {
    m_result = VorlaneConfigResult{};
    m_result.outcome = m_compile->outOfMemory ? VORLANE_CONFIG_FAILED : VORLANE_CONFIG_COMPILE_FAILED;
    const IDS_ERROR_RECORD& error = m_compile->compileError;
    if (m_result.outcome != VORLANE_CONFIG_COMPILE_FAILED || !error.composed) return;
    m_result.ruleNumber = error.rule;
    m_result.line = error.line;
    CopyCut(m_result.token, error.tokenText);
    CopyCut(m_result.message, error.message);
    CopyCut(m_result.text, error.text);
    if (IIdsSignature* signature = SearchIdsSignatureByRuleID(error.rule); signature != nullptr) {
        try {
            char id[33] = {};
            if (signature->GetId(id) == 0) CopyCut(m_result.signatureId, id);
            CopyCut(m_result.signatureName, signature->GetName());
        } catch (CWexException* caught) {  // a signature without name or Id
            caught->Delete();
        }
    }
}

bool CTrafficPipe::AddressesChanged() {
    RefreshLocalAddresses();
    uint32_t sum = 0;
    for (uint32_t i = 0; i < m_addressCount; ++i) sum += m_localAddresses[i];
    return sum != m_addressSum;
}

void CTrafficPipe::CheckAddressChange() {
    CAutoLock guard(&m_lock);
    if (m_ruleText == nullptr) return;
    bool outOfMemory = false;
    try {
        if (!AddressesChanged()) return;
        IdsEmitDebug(s_empty + "*** Ip address changed , IDS Use New Config");
        outOfMemory = ReloadRules() == 0 && m_compile->outOfMemory;
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    if (!outOfMemory) return;
    ReleaseCompiledRules();
    VORLANE_THROW(kSource, s_empty + "Vorlane : CheckAddressChange -- out of memory, IDS rules released");
}
