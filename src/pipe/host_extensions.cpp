// The pipe's extensions for hosts: the last match of the calling thread with its signature's identity
// (VorlaneGetMatchInfo), the per-rule test counters (VorlaneProfileRules, VorlaneRuleProfileOf), many
// pipes over one configuration (VorlaneShareConfiguration, VorlaneResetActivation) and the result of
// the last configuration (VorlaneGetConfigResult).
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/link_activation.h"
#include "engine/packet.h"
#include "engine/rules.h"
#include "pipe/Vorlane.h"
#include "pipe/match_records.h"
#include "vorlane/match_info.h"
#include "vorlane/model.h"
#include "vorlane/rule_profile.h"
#include "vorlane/shared_config.h"
#include "vorlane/wex_exception.h"

namespace {

// Copies text into a fixed buffer, cut to fit and always terminated.
template <size_t N>
void CopyText(char (&buffer)[N], const char* text) {
    buffer[0] = '\0';
    if (text == nullptr) return;
    size_t length = std::strlen(text);
    // A buffer of 8 keeps the first 7 bytes of a 10-byte text and puts the terminator at index 7;
    // a null text leaves the empty string set above.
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
        // The exception arrives as a pointer, so this handler has to release it before it answers
        // with the empty name.
        caught->Delete();
        return "";
    }
}

// The signature with this rule number and its group, walking groups then signatures in order.
IIdsSignature* SignatureAt(IIdsSignatureLib* library, uint32_t ruleNumber, IIdsSignatureGroup** group) {
    IIdsGlobal* global = library != nullptr ? library->GetIdsGlobal() : nullptr;
    IIdsSignatureGroupZone* zone = global != nullptr ? global->GetIdsSignatureGroupZone() : nullptr;
    // Rule numbers start at 1, so 0 names no signature.
    if (zone == nullptr || ruleNumber == 0) return nullptr;
    uint32_t remaining = ruleNumber;
    const uint32_t groupCount = zone->GetSignatureGroupCount();
    for (uint32_t g = 0; g < groupCount; ++g) {
        IIdsSignatureGroup* candidate = zone->GetSignatureGroupAt(g);
        if (candidate == nullptr) return nullptr;
        const uint32_t count = candidate->GetIdsSignatureCount();
        // With groups of 3 and 2 signatures, rule number 5 passes the first group with 2 remaining
        // and ends at index 1 of the second. An empty group is passed over, because remaining
        // stays at least 1.
        if (remaining <= count) {
            *group = candidate;
            return candidate->GetIdsSignatureAt(remaining - 1);
        }
        remaining -= count;
    }
    return nullptr;
}

// The cast gives null both for a null pipe and for an object of another class; the exported
// functions below turn that into -1.
CTrafficPipe* LibraryPipe(ITavTrafficPipeEx_IDS* pipe) {
    return dynamic_cast<CTrafficPipe*>(pipe);
}

}  // namespace

// Runs under the pipe's lock in InspectPacket, right after the match: the match context's packet is
// the matched frame.
void CTrafficPipe::RecordMatch(MatchRecord& record, const IDS_RULE* rule) const {
    const IDS_PACKET& packet = m_match.packet;
    record.matched = true;
    // FillMatchInfo compares this serial with the pipe's current one, so a rule number is never
    // looked up in a configuration that came after the match.
    record.configSerial = m_configSerial;
    record.ruleNumber = rule->ruleId;
    record.protocol = packet.protocol;
    record.sourcePort = packet.srcPort;
    record.destinationPort = packet.dstPort;
    record.ipVersion = packet.ipVersion;
    if (packet.ipVersion == 6) {  // the IPv4 fields say 0 (vorlane/ipv6.h)
        record.sourceAddress = 0;
        record.destinationAddress = 0;
        std::memcpy(record.source, packet.srcAddr6, sizeof record.source);
        std::memcpy(record.destination, packet.dstAddr6, sizeof record.destination);
        return;
    }
    record.sourceAddress = packet.srcAddr;
    record.destinationAddress = packet.dstAddr;
    // The IPv4 address fills only the first bytes of the array. Clearing the array first keeps
    // bytes of an earlier IPv6 match out of the rest.
    std::memset(record.source, 0, sizeof record.source);
    std::memset(record.destination, 0, sizeof record.destination);
    std::memcpy(record.source, &packet.srcAddr, sizeof packet.srcAddr);
    std::memcpy(record.destination, &packet.dstAddr, sizeof packet.dstAddr);
}

int32_t CTrafficPipe::FillMatchInfo(VorlaneMatchInfo* info) {
    // The record belongs to the calling thread, so it is fetched before the lock is taken; the
    // lock guards the configuration serial and the library read below.
    const MatchRecord* record = FindThreadMatchRecord(m_serial);
    if (record == nullptr || !record->matched) return 1;
    CAutoLock guard(&m_lock);
    // After a configuration change the same rule number may stand for another signature, so an
    // older match is answered with 1.
    if (record->configSerial != m_configSerial) return 1;
    IIdsSignatureGroup* group = nullptr;
    IIdsSignature* signature = SignatureAt(m_library.get(), record->ruleNumber, &group);
    // Each return of 1 comes before the first write to info, so the caller's structure is then
    // unchanged. From here on group is set too, since SignatureAt fills it before it returns a
    // signature.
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
        // The matcher gives up its pointer before the vector's storage goes away.
        m_match.ruleCounters = nullptr;
        m_match.ruleCounterCount = 0;
        m_ruleCounters.clear();
        m_ruleCounters.shrink_to_fit();
        return;
    }
    // Rule numbers index the counters directly: 3 rules need 4 entries, and entries 1 to 3 are
    // used.
    m_ruleCounters.assign(m_ruleCount + 1, IDS_RULE_COUNTER{0, 0});
    // The pointer is taken after assign, which may have moved the storage.
    m_match.ruleCounters = m_ruleCounters.data();
    m_match.ruleCounterCount = static_cast<uint32_t>(m_ruleCounters.size());
}

int32_t CTrafficPipe::SetRuleProfiling(bool enable) {
    CAutoLock guard(&m_lock);
    // Switching off what is already off does nothing, but switching on again while profiling is on
    // goes through and starts the counters from zero.
    if (!enable && !m_profiling) return 0;
    m_profiling = enable;
    ResetRuleCounters();
    return 0;
}

int32_t CTrafficPipe::RuleProfileOf(uint32_t ruleNumber, VorlaneRuleProfile* out) {
    CAutoLock guard(&m_lock);
    *out = VorlaneRuleProfile{};
    // Unlike FillMatchInfo, this has already cleared the output when it answers 1. The vector
    // holds one entry more than there are rules, so the last rule number still passes.
    if (!m_profiling || ruleNumber == 0 || ruleNumber >= m_ruleCounters.size()) return 1;
    out->tried = m_ruleCounters[ruleNumber].tried;
    out->nanoseconds = m_ruleCounters[ruleNumber].nanoseconds;
    IIdsSignatureGroup* group = nullptr;
    // The counters are reported even when no signature is found for the number; the texts then
    // stay empty.
    if (IIdsSignature* signature = SignatureAt(m_library.get(), ruleNumber, &group); signature != nullptr) {
        char id[33] = {};
        if (signature->GetId(id) != 0) id[0] = '\0';
        CopyText(out->signatureId, id);
        CopyText(out->signatureName, NameOf(signature));
        CopyText(out->groupName, NameOf(group));
    }
    return 0;
}

// What one pipe hands another: the configuration and what it was compiled with.
struct SharedConfiguration {
    // The shared pointers keep these objects alive between the two locks of ShareConfigurationOf,
    // even if the source is reconfigured in that gap.
    std::shared_ptr<IIdsSignatureLib> library;
    std::shared_ptr<char> ruleText;
    std::shared_ptr<IDS_RULE_SET> rules;
    uint32_t ruleCount;
    int32_t ready;
    VorlaneConfigResult result;
    uint32_t localAddresses[CTrafficPipe::MAX_IP_LIST];
    uint32_t addressCount;
    uint32_t addressSum;
    CTrafficPipe::Ipv6Setting ipv6;
};

// A configuration to hand on: the last UseNewConfig completed and no recompile since has failed (a
// failed recompile leaves the rule text without a rule set).
bool CTrafficPipe::HasShareableConfiguration() const {
    // A completed configuration without rule text counts as shareable and hands on an empty rule
    // set pointer.
    return m_shareable && (m_ruleText == nullptr || m_rules != nullptr);
}

int32_t CTrafficPipe::ShareConfigurationOf(CTrafficPipe& source) {
    // A pipe cannot be its own source.
    if (&source == this) return -1;
    try {
        SharedConfiguration taken{};
        {
            // The source's lock is released before the target's is taken. The two are never held
            // together, so two threads sharing between the same pipes in opposite directions
            // cannot deadlock.
            CAutoLock guard(&source.m_lock);
            if (!source.HasShareableConfiguration()) return 1;
            taken.library = source.m_library;
            taken.ruleText = source.m_ruleText;
            taken.rules = source.m_rules;
            taken.ruleCount = source.m_ruleCount;
            taken.ready = source.m_engineReady.load();
            taken.result = source.m_result;
            std::memcpy(taken.localAddresses, source.m_localAddresses, sizeof taken.localAddresses);
            taken.addressCount = source.m_addressCount;
            taken.addressSum = source.m_addressSum;
            taken.ipv6 = source.m_compiledIpv6;
        }
        CAutoLock guard(&m_lock);
        // The activation state, the counters and the second copy of the IPv6 setting are built in
        // locals first. If memory runs out here, the target still has its whole old configuration.
        IDS_ACTIVATION fresh;
        IdsResetActivation(fresh, taken.rules != nullptr ? *taken.rules : m_noRules);
        std::vector<IDS_RULE_COUNTER> counters;
        if (m_profiling) counters.assign(taken.ruleCount + 1, IDS_RULE_COUNTER{0, 0});
        // Both m_ipv6 and m_compiledIpv6 need the setting, and copying its address list can
        // allocate, so the copy is made before the hand-over.
        Ipv6Setting compiledIpv6 = taken.ipv6;
        // Nothing below allocates: the hand-over cannot stop half-way.
        ++m_configSerial;
        m_library = std::move(taken.library);
        m_ruleText = std::move(taken.ruleText);
        m_rules = std::move(taken.rules);
        m_activation = std::move(fresh);
        // The matcher dereferences this pointer, so a configuration without rules gets the pipe's
        // own empty set instead of null.
        m_match.rules = m_rules != nullptr ? m_rules.get() : &m_noRules;
        m_match.activation = &m_activation;
        m_ruleCount = taken.ruleCount;
        m_ruleCounters = std::move(counters);
        // Moving the vector replaced the storage the matcher pointed to, so pointer and count are
        // set again together.
        m_match.ruleCounters = m_profiling ? m_ruleCounters.data() : nullptr;
        m_match.ruleCounterCount = m_profiling ? static_cast<uint32_t>(m_ruleCounters.size()) : 0;
        m_result = taken.result;
        std::memcpy(m_localAddresses, taken.localAddresses, sizeof m_localAddresses);
        m_addressCount = taken.addressCount;
        m_addressSum = taken.addressSum;
        // The next recompile (after an address change) reads the text as it was compiled.
        m_ipv6 = std::move(taken.ipv6);
        m_compiledIpv6 = std::move(compiledIpv6);
        m_shareable = true;
        // InspectPacket reads this flag before it takes the lock, so it is stored after everything
        // it stands for is in place.
        m_engineReady.store(taken.ready);
    } catch (const std::bad_alloc&) {
        // Only the steps before the hand-over can end here, so 2 means the target is unchanged.
        return 2;
    }
    return 0;
}

int32_t CTrafficPipe::ResetActivation() {
    CAutoLock guard(&m_lock);
    // The rules are reached through the match context, which also works while the pipe has no rule
    // set of its own.
    IdsResetActivation(m_activation, *m_match.rules);  // same sizes as before: allocates nothing
    return 0;
}

void CTrafficPipe::ConfigResult(VorlaneConfigResult* out) {
    // The result is copied whole under the lock, so a configuration running on another thread
    // cannot leave it half old and half new.
    CAutoLock guard(&m_lock);
    *out = m_result;
}

int32_t VorlaneShareConfiguration(ITavTrafficPipeEx_IDS* target, ITavTrafficPipeEx_IDS* source) {
    CTrafficPipe* to = LibraryPipe(target);
    CTrafficPipe* from = LibraryPipe(source);
    if (to == nullptr || from == nullptr) return -1;
    // The result is 0 when shared, 1 when the source has nothing to hand on, 2 when memory ran
    // out, and -1 for an unusable pipe or one pipe given twice.
    return to->ShareConfigurationOf(*from);
}

int32_t VorlaneResetActivation(ITavTrafficPipeEx_IDS* pipe) {
    CTrafficPipe* own = LibraryPipe(pipe);
    if (own == nullptr) return -1;
    return own->ResetActivation();
}

int32_t VorlaneGetConfigResult(ITavTrafficPipeEx_IDS* pipe, VorlaneConfigResult* out) {
    CTrafficPipe* own = LibraryPipe(pipe);
    if (own == nullptr || out == nullptr) return -1;
    own->ConfigResult(out);
    return 0;
}

int32_t VorlaneGetMatchInfo(ITavTrafficPipeEx_IDS* pipe, VorlaneMatchInfo* info) {
    CTrafficPipe* own = LibraryPipe(pipe);
    // A bad argument gives -1, while 1 means that this thread has no match to report for the
    // current configuration.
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
    // The output is checked above because the method clears it before it looks at the rule number.
    return own->RuleProfileOf(ruleNumber, out);
}
