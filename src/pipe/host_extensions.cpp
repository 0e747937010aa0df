// The pipe's extensions for hosts: the last match of the calling thread with its signature's identity
// (VorlaneGetMatchInfo), and the per-rule test counters (VorlaneProfileRules, VorlaneRuleProfileOf).
#include <cstring>

#include "engine/packet.h"
#include "engine/rules.h"
#include "pipe/Vorlane.h"
#include "pipe/match_records.h"
#include "vorlane/match_info.h"
#include "vorlane/model.h"
#include "vorlane/rule_profile.h"
#include "vorlane/wex_exception.h"

namespace {

// Copies text into a fixed buffer, cut to fit and always terminated.
template <size_t N>
void CopyText(char (&buffer)[N], const char* text) {
    buffer[0] = '\0';
    if (text == nullptr) return;
    size_t length = std::strlen(text);
    if (length >= N) length = N - 1;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

// A name getter that throws for an empty name gives "".
template <class Object>
const char* NameOf(Object* object) {
    try {
        return object->GetName();
    } catch (CWexException* caught) {
        caught->Delete();
        return "";
    }
}

// The signature with this rule number and its group, walking groups then signatures in order.
IIdsSignature* SignatureAt(IIdsSignatureLib* library, uint32_t ruleNumber, IIdsSignatureGroup** group) {
    IIdsGlobal* global = library != nullptr ? library->GetIdsGlobal() : nullptr;
    IIdsSignatureGroupZone* zone = global != nullptr ? global->GetIdsSignatureGroupZone() : nullptr;
    if (zone == nullptr || ruleNumber == 0) return nullptr;
    uint32_t remaining = ruleNumber;
    const uint32_t groupCount = zone->GetSignatureGroupCount();
    for (uint32_t g = 0; g < groupCount; ++g) {
        IIdsSignatureGroup* candidate = zone->GetSignatureGroupAt(g);
        if (candidate == nullptr) return nullptr;
        const uint32_t count = candidate->GetIdsSignatureCount();
        if (remaining <= count) {
            *group = candidate;
            return candidate->GetIdsSignatureAt(remaining - 1);
        }
        remaining -= count;
    }
    return nullptr;
}

CTrafficPipe* LibraryPipe(ITavTrafficPipeEx_IDS* pipe) {
    return dynamic_cast<CTrafficPipe*>(pipe);
}

}  // namespace

// Runs under the pipe's lock in InspectPacket, right after the match: g_idsPacket is the matched frame.
void CTrafficPipe::RecordMatch(MatchRecord& record, const IDS_RULE* rule) const {
    record.matched = true;
    record.configSerial = m_configSerial;
    record.ruleNumber = rule->ruleId;
    record.protocol = g_idsPacket.ipHeader != nullptr ? g_idsPacket.ipHeader[9] : 0;
    record.sourceAddress = g_idsPacket.srcAddr;
    record.destinationAddress = g_idsPacket.dstAddr;
    record.sourcePort = g_idsPacket.srcPort;
    record.destinationPort = g_idsPacket.dstPort;
}

int32_t CTrafficPipe::FillMatchInfo(VorlaneMatchInfo* info) {
    const MatchRecord* record = FindThreadMatchRecord(m_serial);
    if (record == nullptr || !record->matched) return 1;
    CAutoLock guard(&m_lock);
    if (record->configSerial != m_configSerial) return 1;
    IIdsSignatureGroup* group = nullptr;
    IIdsSignature* signature = SignatureAt(m_library, record->ruleNumber, &group);
    if (signature == nullptr) return 1;
    char id[33] = {};
    if (signature->GetId(id) != 0) id[0] = '\0';
    *info = VorlaneMatchInfo{};
    info->ruleNumber = record->ruleNumber;
    CopyText(info->signatureId, id);
    CopyText(info->signatureName, NameOf(signature));
    CopyText(info->groupName, NameOf(group));
    info->protocol = record->protocol;
    info->sourceAddress = record->sourceAddress;
    info->destinationAddress = record->destinationAddress;
    info->sourcePort = record->sourcePort;
    info->destinationPort = record->destinationPort;
    return 0;
}

// Sized for the rules of the current configuration (index 0 unused), zeroed, and handed to the
// matcher; or taken back from it when profiling is off.
void CTrafficPipe::ResetRuleCounters() {
    if (!m_profiling) {
        // Only the pipe whose counters the matcher holds takes them back.
        if (!m_ruleCounters.empty() && g_idsRuleCounters == m_ruleCounters.data()) {
            g_idsRuleCounters = nullptr;
            g_idsRuleCounterCount = 0;
        }
        m_ruleCounters.clear();
        m_ruleCounters.shrink_to_fit();
        return;
    }
    m_ruleCounters.assign(m_ruleCount + 1, IDS_RULE_COUNTER{0, 0});
    g_idsRuleCounters = m_ruleCounters.data();
    g_idsRuleCounterCount = static_cast<uint32_t>(m_ruleCounters.size());
}

int32_t CTrafficPipe::SetRuleProfiling(bool enable) {
    CAutoLock guard(&m_lock);
    if (!enable && !m_profiling) return 0;
    m_profiling = enable;
    ResetRuleCounters();
    return 0;
}

int32_t CTrafficPipe::RuleProfileOf(uint32_t ruleNumber, VorlaneRuleProfile* out) {
    CAutoLock guard(&m_lock);
    *out = VorlaneRuleProfile{};
    if (!m_profiling || ruleNumber == 0 || ruleNumber >= m_ruleCounters.size()) return 1;
    out->tried = m_ruleCounters[ruleNumber].tried;
    out->nanoseconds = m_ruleCounters[ruleNumber].nanoseconds;
    IIdsSignatureGroup* group = nullptr;
    if (IIdsSignature* signature = SignatureAt(m_library, ruleNumber, &group); signature != nullptr) {
        char id[33] = {};
        if (signature->GetId(id) != 0) id[0] = '\0';
        CopyText(out->signatureId, id);
        CopyText(out->signatureName, NameOf(signature));
        CopyText(out->groupName, NameOf(group));
    }
    return 0;
}

int32_t VorlaneGetMatchInfo(ITavTrafficPipeEx_IDS* pipe, VorlaneMatchInfo* info) {
    CTrafficPipe* own = LibraryPipe(pipe);
    if (own == nullptr || info == nullptr) return -1;
    return own->FillMatchInfo(info);
}

int32_t VorlaneProfileRules(ITavTrafficPipeEx_IDS* pipe, int32_t enable) {
    CTrafficPipe* own = LibraryPipe(pipe);
    if (own == nullptr) return -1;
    return own->SetRuleProfiling(enable != 0);
}

int32_t VorlaneRuleProfileOf(ITavTrafficPipeEx_IDS* pipe, uint32_t ruleNumber, VorlaneRuleProfile* out) {
    CTrafficPipe* own = LibraryPipe(pipe);
    if (own == nullptr || out == nullptr) return -1;
    return own->RuleProfileOf(ruleNumber, out);
}
