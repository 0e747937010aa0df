// The pipe's IPv6 extension (vorlane/ipv6.h): turning IPv6 inspection on, the host's IPv6 addresses
// for LOCALHOST, the addresses of the last match, and the lint of a rule text compiled with IPv6 on.
#include <cstring>
#include <new>

#include "engine/lint.h"
#include "pipe/Vorlane.h"
#include "pipe/lint_export.h"
#include "pipe/lock.h"
#include "pipe/match_records.h"
#include "vorlane/ipv6.h"

namespace {

CTrafficPipe* LibraryPipe(ITavTrafficPipeEx_IDS* pipe) {
    return dynamic_cast<CTrafficPipe*>(pipe);
}

}  // namespace

void CTrafficPipe::SetIpv6Inspection(bool on) {
    CAutoLock guard(&m_lock);
    // Only the setting for the next compile changes; m_compiledIpv6 still describes the rules in
    // use, and that is what ShareConfigurationOf hands on.
    m_ipv6.on = on;
}

int32_t CTrafficPipe::SetLocalIpv6Addresses(const uint8_t (*addresses)[16], uint32_t count) {
    // A count of 0 is accepted with a null pointer and empties the list.
    if (count > MAX_IP_LIST || (count != 0 && addresses == nullptr)) return -1;
    CAutoLock guard(&m_lock);
    try {
        // Reserving first confines the possible allocation failure to this step; the resize below
        // stays within the capacity, so the old list is never left half replaced.
        m_ipv6.localAddresses.reserve(count);
    } catch (const std::bad_alloc&) {
        return 2;  // the addresses stay as they were
    }
    m_ipv6.localAddresses.resize(count);
    for (uint32_t i = 0; i < count; ++i) std::memcpy(m_ipv6.localAddresses[i].data(), addresses[i], 16);
    return 0;
}

int32_t CTrafficPipe::FillMatchAddresses(VorlaneMatchAddresses* out) {
    const MatchRecord* record = FindThreadMatchRecord(m_serial);
    if (record == nullptr || !record->matched) return 1;
    CAutoLock guard(&m_lock);
    // A match made under an earlier configuration is not reported, as in FillMatchInfo.
    if (record->configSerial != m_configSerial) return 1;
    *out = VorlaneMatchAddresses{};
    out->ipVersion = record->ipVersion;
    // RecordMatch filled these arrays for both IP versions: an IPv4 address takes the first bytes
    // and the rest are zero, so ipVersion tells how to read them.
    std::memcpy(out->source, record->source, sizeof out->source);
    std::memcpy(out->destination, record->destination, sizeof out->destination);
    return 0;
}

int32_t CTrafficPipe::Ipv6Counters(VorlaneIpv6Counters* out) {
    // Both counters are read under one lock, so they belong to the same moment between two
    // inspected frames.
    CAutoLock guard(&m_lock);
    out->chainTooLong = m_match.ipv6ChainTooLong;
    out->truncated = m_match.ipv6Truncated;
    return 0;
}

int32_t VorlaneGetIpv6Counters(ITavTrafficPipeEx_IDS* pipe, VorlaneIpv6Counters* out) {
    CTrafficPipe* own = LibraryPipe(pipe);
    if (own == nullptr || out == nullptr) return -1;
    return own->Ipv6Counters(out);
}

int32_t VorlaneSetIpv6Inspection(ITavTrafficPipeEx_IDS* pipe, int32_t on) {
    CTrafficPipe* own = LibraryPipe(pipe);
    if (own == nullptr) return -1;
    own->SetIpv6Inspection(on != 0);
    return 0;
}

int32_t VorlaneSetLocalIpv6Addresses(ITavTrafficPipeEx_IDS* pipe, const uint8_t (*addresses)[16],
                                     uint32_t count) {
    CTrafficPipe* own = LibraryPipe(pipe);
    if (own == nullptr) return -1;
    // The method checks the address pointer and the count itself, so -1 can also come from there.
    return own->SetLocalIpv6Addresses(addresses, count);
}

int32_t VorlaneGetMatchAddresses(ITavTrafficPipeEx_IDS* pipe, VorlaneMatchAddresses* out) {
    CTrafficPipe* own = LibraryPipe(pipe);
    if (own == nullptr || out == nullptr) return -1;
    return own->FillMatchAddresses(out);
}

int32_t VorlaneLintRuleTextIpv6(const char* text, const VorlaneLintOptions* options,
                                VorlaneLintCallback callback, void* context) {
    // Apart from the IPv6 flag, this runs the same lint as VorlaneLintRuleText.
    return LintRuleText(text, options, true, callback, context);
}
