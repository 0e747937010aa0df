// CFrameClassifier and CTrafficHost: the direction and application of frames, and the profile and
// pipe of a traffic command.
#include "tools/traffic_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/nfqueue.h"

// guard hands the hook of a queued packet over as it is.
static_assert(static_cast<uint8_t>(FrameHook::kPreRouting) == CNfQueue::kPreRouting &&
              static_cast<uint8_t>(FrameHook::kLocalIn) == CNfQueue::kLocalIn &&
              static_cast<uint8_t>(FrameHook::kForward) == CNfQueue::kForward &&
              static_cast<uint8_t>(FrameHook::kLocalOut) == CNfQueue::kLocalOut &&
              static_cast<uint8_t>(FrameHook::kPostRouting) == CNfQueue::kPostRouting);

namespace {

// The IPv6 addresses of this host the library takes into LOCALHOST at most.
constexpr size_t kMaxLocalIpv6Addresses = 16;

bool Contains(const std::vector<uint32_t>& addresses, uint32_t address) {
    return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

// Addresses in interface entries of at most CNetworkTable::kAddressPairs each.
std::vector<CNetworkTable::Entry> EntriesOf(const std::vector<uint32_t>& addresses) {
    // Keeps the order of the addresses, so LocalAddresses() later gives back the same list. An
    // empty list gives no entry at all.
    std::vector<CNetworkTable::Entry> entries;
    for (uint32_t address : addresses) {
        // A full entry starts the next one: with room for N addresses per entry, N + 1 addresses
        // make one full entry and a second that holds a single address.
        if (entries.empty() || entries.back().addresses.size() == CNetworkTable::kAddressPairs)
            entries.emplace_back();
        entries.back().addresses.push_back(address);
    }
    return entries;
}

}  // namespace

// The lookup is stored and called later from OwnerOf, once per frame that needs it, so whatever it
// captures must stay alive as long as frames are classified. CTrafficRun passes a lambda over a
// raw pointer to a CSocketOwner that it keeps itself.
void CFrameClassifier::LookUpOwners(OwnerLookup lookup, std::vector<uint32_t> machineAddresses) {
    m_owners = std::move(lookup);
    m_machineAddresses = std::move(machineAddresses);
}

// The first source that knows decides: the fixed direction, then the queue, then the hook, and
// last the source address against the local ones. Whatever is not recognised as sent counts as
// received, frames that are neither IPv4 nor IPv6 included.
int32_t CFrameClassifier::Direction(const FrameView& view, FrameHook hook, uint16_t queue) const {
    if (m_settings.direction) return *m_settings.direction;
    if (m_settings.outQueue)
        return queue == *m_settings.outQueue ? IDS_DIRECTION_SENT : IDS_DIRECTION_RECEIVED;
    // A hook settles the direction without the address lists; kForward counts as received, like
    // kPreRouting and kLocalIn.
    if (hook != FrameHook::kNone) {
        return hook == FrameHook::kLocalOut || hook == FrameHook::kPostRouting ? IDS_DIRECTION_SENT
                                                                               : IDS_DIRECTION_RECEIVED;
    }
    if (view.IsIpv6()) {
        const bool local = std::any_of(m_localIpv6Addresses.begin(), m_localIpv6Addresses.end(),
                                       [&view](const std::array<uint8_t, 16>& address) {
                                           return std::memcmp(address.data(), view.sourceIpv6, 16) == 0;
                                       });
        return local ? IDS_DIRECTION_SENT : IDS_DIRECTION_RECEIVED;
    }
    return view.IsIpv4() && Contains(m_localAddresses, view.sourceAddress) ? IDS_DIRECTION_SENT
                                                                           : IDS_DIRECTION_RECEIVED;
}

// The fixed application wins over the map, and the map over the socket owner. The fixed name
// points into m_settings, so it lasts only until the classifier is assigned anew; null means that
// nothing names the frame.
const char* CFrameClassifier::Application(const FrameView& view, int32_t direction, FrameHook hook) const {
    if (m_settings.app) return m_settings.app->c_str();
    if (m_settings.appMap) {
        // The port on this host's side: a sent frame from 50000 to 443 and its received answer
        // from 443 to 50000 both look up 50000. Frames without ports look up 0, so the map is
        // still asked by protocol.
        uint16_t localPort = !view.hasPorts                    ? 0
                             : direction == IDS_DIRECTION_SENT ? view.sourcePort
                                                               : view.destinationPort;
        if (const char* mapped = m_settings.appMap->Find(view.protocol, localPort)) return mapped;
    }
    return OwnerOf(view, direction, hook);
}

const char* CFrameClassifier::OwnerOf(const FrameView& view, int32_t direction, FrameHook hook) const {
    // A forwarded packet belongs to no socket of this host, and without ports there is no flow to
    // look up.
    if (!m_owners || !view.hasPorts || hook == FrameHook::kForward) return nullptr;
    const bool sent = direction == IDS_DIRECTION_SENT;
    // The flow is written from this host's side, so both directions of a connection give the same
    // local and remote ends.
    CSocketOwner::Flow flow;
    flow.protocol = view.protocol;
    flow.localAddress = sent ? view.sourceAddress : view.destinationAddress;
    flow.localPort = sent ? view.sourcePort : view.destinationPort;
    flow.remoteAddress = sent ? view.destinationAddress : view.sourceAddress;
    flow.remotePort = sent ? view.destinationPort : view.sourcePort;
    if (view.IsIpv6()) {
        flow.ipv6 = true;
        std::memcpy(flow.localIpv6.data(), sent ? view.sourceIpv6 : view.destinationIpv6, 16);
        std::memcpy(flow.remoteIpv6.data(), sent ? view.destinationIpv6 : view.sourceIpv6, 16);
    }
    // Without a hook the local end follows from the direction alone, which options can set for
    // another host's traffic; a lookup here could then name an unrelated program.
    if (hook == FrameHook::kNone && !Contains(m_machineAddresses, flow.localAddress)) return nullptr;
    return m_owners(flow);
}

// Only reads the options: the profile is not loaded and no session exists until Start or
// StartShared. Null, with the reason in *error, for an unusable application map or local address.
std::unique_ptr<CTrafficHost> CTrafficHost::Prepare(const TrafficOptions& options,
                                                    std::optional<uint16_t> outQueue, CliError* error) {
    std::unique_ptr<CTrafficHost> host(new CTrafficHost());
    host->m_profilePath = options.profile;
    CFrameClassifier::Settings settings;
    settings.outQueue = outQueue;
    if (!options.direction.empty())
        settings.direction = options.direction == "out" ? IDS_DIRECTION_SENT : IDS_DIRECTION_RECEIVED;
    if (!options.app.empty()) settings.app = options.app;
    if (!options.appMap.empty()) {
        std::string problem;
        settings.appMap = CAppMap::Load(options.appMap, CProfile::InputLimit(), &problem);
        if (!settings.appMap) {
            error->message = options.appMap + ": " + problem;
            return nullptr;
        }
    }
    // Must come before the addresses are set below, since assigning a new classifier replaces what
    // the old one held.
    host->m_frames = CFrameClassifier(std::move(settings));
    host->InspectIpv6(!options.ipv4Only);
    std::vector<uint32_t> addresses;
    std::vector<std::array<uint8_t, 16>> ipv6Addresses;
    for (const std::string& text : options.localAddresses) {
        if (std::optional<uint32_t> address = CNetworkTable::ParseAddress(text)) {
            addresses.push_back(*address);
        } else if (std::optional<std::array<uint8_t, 16>> ipv6 = CNetworkTable::ParseIpv6Address(text)) {
            ipv6Addresses.push_back(*ipv6);
        } else {
            error->message = "--local-addr: not an IPv4 or IPv6 address: \"" + text + "\"";
            return nullptr;
        }
    }
    // One address of either family is enough: CTrafficRun then adds none of the machine's own,
    // neither IPv4 nor IPv6.
    host->m_fixedAddresses = !options.localAddresses.empty();
    host->SetLocalAddresses(addresses);
    host->SetLocalIpv6Addresses(ipv6Addresses);
    return host;
}

// Keeps the entries, the classifier and a running session in step, so that direction and rules see
// the same local addresses. Before the first session only the first two are set; NewSession hands
// m_entries over later.
void CTrafficHost::SetLocalEntries(const std::vector<CNetworkTable::Entry>& entries) {
    m_entries = entries;
    m_frames.SetLocalAddresses(LocalAddresses());
    if (m_session) m_session->NetworkTable().SetEntries(m_entries);
}

void CTrafficHost::SetLocalAddresses(const std::vector<uint32_t>& addresses) {
    SetLocalEntries(EntriesOf(addresses));
}

std::vector<uint32_t> CTrafficHost::LocalAddresses() const {
    std::vector<uint32_t> addresses;
    for (const CNetworkTable::Entry& entry : m_entries)
        addresses.insert(addresses.end(), entry.addresses.begin(), entry.addresses.end());
    return addresses;
}

std::optional<CHostSession::Outcome> CTrafficHost::Start(IOrvLog* log, CliError* error,
                                                         std::unique_ptr<CProfile> profile) {
    // A profile passed in is used as it is; the path then serves only the warning below.
    m_profile = profile ? std::move(profile) : CProfile::Load(m_profilePath, error);
    if (!m_profile) return std::nullopt;
    MakeSession(log);
    std::optional<CHostSession::Outcome> outcome = m_session->Configure(*m_profile, error);
    // A profile without rules that can fire is no failure: the outcome is still returned and the
    // run goes on.
    if (outcome && outcome->noRules) {
        std::fprintf(stderr, "vorlane: %s: warning: the profile holds no rule that can fire\n",
                     m_profilePath.c_str());
    }
    return outcome;
}

// Configures the existing session again, so Start must have succeeded before. An empty result
// means that the new profile was refused.
std::optional<CHostSession::Outcome> CTrafficHost::Replace(std::unique_ptr<CProfile> profile,
                                                           CliError* error) {
    std::optional<CHostSession::Outcome> outcome = m_session->Configure(*profile, error);
    if (!outcome) {
        CliError ignored;
        // Goes back to the profile still held in m_profile. Its error goes to a separate object,
        // so that *error keeps the reason the new profile was refused.
        m_session->Configure(*m_profile, &ignored);
        return std::nullopt;
    }
    // Moved only after success, because the branch above needs the old profile until then.
    m_profile = std::move(profile);
    return outcome;
}

// Pipe() gives another pipe after this. A CFrameFeed keeps the pointer it was made with, so it has
// to be made afterwards.
void CTrafficHost::MakeSession(IOrvLog* log) {
    m_session = NewSession(log);
}

// Worker threads get here through SharedSession at the same time. It only reads the host's
// members, so the addresses must not be changed while workers run.
std::unique_ptr<CHostSession> CTrafficHost::NewSession(IOrvLog* log) const {
    auto session = std::make_unique<CHostSession>(log, LocalAddresses());
    session->NetworkTable().SetEntries(m_entries);
    if (!m_ipv6) return session;
    VorlaneSetIpv6Inspection(session->Pipe(), 1);
    uint8_t addresses[kMaxLocalIpv6Addresses][16] = {};
    // Addresses beyond the limit are not handed to the pipe: of 20, the first 16 are.
    const size_t count = std::min(m_ipv6Addresses.size(), kMaxLocalIpv6Addresses);
    for (size_t i = 0; i < count; ++i) std::memcpy(addresses[i], m_ipv6Addresses[i].data(), 16);
    VorlaneSetLocalIpv6Addresses(session->Pipe(), addresses, static_cast<uint32_t>(count));
    return session;
}

// Takes the compiled rules from this host's own pipe, so the host must have been started. The
// caller owns the new session, and log must outlive it.
std::unique_ptr<CHostSession> CTrafficHost::SharedSession(IOrvLog* log, CliError* error) const {
    std::unique_ptr<CHostSession> session = NewSession(log);
    if (!session->Share(Pipe(), error)) return nullptr;
    return session;
}

// Loads no profile: the rules come from the pipe of source, which must have been started.
std::optional<CHostSession::Outcome> CTrafficHost::StartShared(IOrvLog* log, const CTrafficHost& source,
                                                               CliError* error) {
    MakeSession(log);
    return ShareFrom(source, error);
}

// Shares into the session this host already has, without making a new one, so its pipe and log
// stay the same.
std::optional<CHostSession::Outcome> CTrafficHost::ShareFrom(const CTrafficHost& source, CliError* error) {
    return m_session->Share(source.Pipe(), error);
}

// The session and its pipe stay in place, so a feed that holds the pipe goes on working.
void CTrafficHost::ResetActivation() {
    VorlaneResetActivation(m_session->Pipe());
}
