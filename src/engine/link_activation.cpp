// Link activation: the array of rules that have links (with its own length) and the arm, check, count,
// expire and detach steps of their targets. Sessions are kept as the headers carry them (network order).
#include "engine/link_activation.h"

#include "engine/match_trace.h"
#include "platform/platform.h"

namespace {

bool HasPorts(uint32_t protocol) {
    return protocol == IDS_PROTO_TCP || protocol == IDS_PROTO_UDP;
}

// Changes the linking rule's side only; the target's activationRefs is left to the caller.
void DropLink(IDS_RULE* rule, uint32_t link) {
    rule->linkActive[link] = 0;
    if (rule->activeLinks != 0) --rule->activeLinks;
}

// Counts a packet of the rule's session and drops the links whose target reached its packet limit.
void CountSessionPacket(IDS_RULE* rule) {
    ++rule->sessionPackets;
    if (rule->links == nullptr || rule->linkActive == nullptr) return;
    for (uint32_t i = 0; i < rule->linkCount; ++i) {
        IDS_RULE* target = rule->links[i];
        // The limit counts the packet at hand: with a packetLimit of 3 the link outlives packets 1
        // and 2 and is dropped on the third.
        if (rule->linkActive[i] == 0 || target == nullptr || target->packetLimit > rule->sessionPackets)
            continue;
        DropLink(rule, i);
        if (target->activationRefs != 0) --target->activationRefs;
        // Several rules may hold the same target active, so it goes inactive only when the last of
        // them lets go.
        if (target->activationRefs == 0) target->activeState = IDS_RULE_INACTIVE;
    }
}

// A rule remembers one session, so arming it again from another packet replaces the old one.
// Without ports only the addresses are stored.
void RecordSession(IDS_RULE* rule) {
    const IDS_SESSION session = IdsPacketSession();
    rule->sessionSrcAddr = session.srcAddr;
    rule->sessionDstAddr = session.dstAddr;
    if (!HasPorts(rule->protocol)) return;
    rule->sessionSrcPort = session.srcPort;
    rule->sessionDstPort = session.dstPort;
}

}  // namespace

IDS_SESSION IdsPacketSession() {
    const IDS_PACKET& packet = g_idsPacket;
    // The packet context holds ports in host order. They are converted here so that recorded and
    // compared sessions use the same order as the addresses.
    return {packet.srcAddr, packet.dstAddr, platform::HostToNet16(packet.srcPort),
            platform::HostToNet16(packet.dstPort)};
}

bool IdsAllocateLinkedRules(uint32_t capacity) {
    IDS_LINKED_RULES& linked = g_idsEngine.linked;
    // An existing array is not replaced; it has to go through IdsFreeLinkedRules first.
    if (linked.rules != nullptr) return false;
    linked.count = 0;
    linked.capacity = 0;
    if (capacity == 0) return true;
    linked.rules = new IDS_RULE*[capacity]();
    linked.capacity = capacity;
    return true;
}

bool IdsAppendLinkedRule(IDS_RULE* rule) {
    IDS_LINKED_RULES& linked = g_idsEngine.linked;
    // The array never grows, so the capacity given to IdsAllocateLinkedRules must cover every rule
    // to be appended.
    if (linked.count >= linked.capacity) return false;
    linked.rules[linked.count++] = rule;
    return true;
}

void IdsFreeLinkedRules() {
    IDS_LINKED_RULES& linked = g_idsEngine.linked;
    // Only the array is released, not the rules it points to. The reset below nulls the pointer,
    // so a second call does nothing and a new allocation is accepted.
    delete[] linked.rules;
    linked = IDS_LINKED_RULES{};
}

void IdsArmLinks(IDS_RULE* rule) {
    // Arming again restarts the packet count and recounts the links, but the linkActive flags
    // stay.
    rule->activeLinks = 0;
    rule->sessionPackets = 0;
    const uint32_t now = platform::GetTickCount();
    for (uint32_t i = 0; i < rule->linkCount; ++i) {
        IDS_RULE* target = rule->links[i];
        if (target == nullptr) continue;
        target->activeState |= IDS_RULE_ACTIVATED;
        target->activatedAt = now;
        // A limit of 0 means no packet limit: such a target ends by its duration alone and is not
        // counted in activeLinks.
        if (target->packetLimit == 0) continue;
        // The flag makes each link hold one reference at most: arming twice leaves activationRefs
        // at 1 for this link, so a single drop is enough to release it.
        if (rule->linkActive[i] == 0) {
            rule->linkActive[i] = 1;
            ++target->activationRefs;
        }
        target->activeState |= IDS_RULE_ACTIVATED_WITH_LIMIT;
        ++rule->activeLinks;
    }
    if (rule->activeLinks != 0) RecordSession(rule);
}

bool IdsCheckLinkedRuleActive(IDS_RULE* rule) {
    // Runs before the state is read, because counting this packet may drop links and make their
    // targets inactive.
    if (rule->activeLinks != 0 && IdsSameSession(rule)) CountSessionPacket(rule);
    if (rule->activeState == IDS_RULE_INACTIVE) return IdsFailActivation(IDS_TEST_DORMANT, rule);
    if (rule->activeState == IDS_RULE_ALWAYS_ACTIVE) return true;
    uint32_t elapsed = platform::GetTickCount() - rule->activatedAt;  // wraps harmlessly
    // An activation lasts while elapsed is below the duration: with 1000 ticks, 999 is still
    // active and 1000 has expired.
    if (elapsed < rule->activeDuration) return true;
    rule->activeState = IDS_RULE_INACTIVE;
    rule->activationRefs = 0;
    // Clears the flags that other rules hold for this target. A flag left at 1 would keep the next
    // IdsArmLinks from counting its reference.
    IdsDetachLinkTarget(rule);
    return IdsFailActivation(IDS_TEST_EXPIRED, rule);
}

bool IdsSameSession(const IDS_RULE* rule) {
    // Without ports there is no session match, so packet limits are not counted down for such
    // rules.
    if (!HasPorts(rule->protocol)) return false;
    const IDS_SESSION packet = IdsPacketSession();
    bool forward = packet.dstAddr == rule->sessionDstAddr && packet.srcAddr == rule->sessionSrcAddr &&
                   packet.dstPort == rule->sessionDstPort && packet.srcPort == rule->sessionSrcPort;
    // Replies belong to the session too: a packet from B to A matches a recorded session from A to
    // B when addresses and ports are both swapped.
    bool reverse = packet.dstAddr == rule->sessionSrcAddr && packet.srcAddr == rule->sessionDstAddr &&
                   packet.dstPort == rule->sessionSrcPort && packet.srcPort == rule->sessionDstPort;
    return forward || reverse;
}

void IdsDetachLinkTarget(const IDS_RULE* target) {
    const IDS_LINKED_RULES& linked = g_idsEngine.linked;
    for (uint32_t k = 0; k < linked.count; ++k) {
        IDS_RULE* rule = linked.rules[k];
        if (rule == nullptr || rule->activeLinks == 0 || rule->links == nullptr ||
            rule->linkActive == nullptr)
            continue;
        for (uint32_t i = 0; i < rule->linkCount; ++i) {
            // The scan goes on after a hit, since a rule may list the same target more than once.
            if (rule->linkActive[i] != 0 && rule->links[i] == target) DropLink(rule, i);
        }
    }
}
