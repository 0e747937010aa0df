// Link activation: the array of rules that have links (with its own length), the rules that take part
// in activation, and the arm, check, count, expire and detach steps of their targets. Sessions are
// kept as the headers carry them (network order).
#include "engine/link_activation.h"

#include "engine/match_trace.h"
#include "platform/platform.h"

namespace {

// A matched rule switches its target rules on, and this code keeps the state for that.
// IdsResetActivation lays out one entry per participating rule and one flag per link, IdsArmLinks
// sets them after a match, and IdsCheckLinkedRuleActive counts session packets, drops links at
// their packet limit and expires targets by time. The rule set is only read while packets are
// matched; the changes go to the IDS_ACTIVATION. A change to activeLinks or activeState has to be
// followed by Refresh, because IdsDetachLinkTarget looks only at the rules listed in
// activation.live.
bool HasPorts(uint32_t protocol) {
    return protocol == IDS_PROTO_TCP || protocol == IDS_PROTO_UDP;
}

// A rule's activation check changes state while it counts session packets or is armed for a time.
bool Live(const IDS_RULE_ACTIVATION& state) {
    return state.activeLinks != 0 ||
           (state.activeState != IDS_RULE_INACTIVE && state.activeState != IDS_RULE_ALWAYS_ACTIVE);
}

// Lists or unlists the rule in activation.live after a change of its state.
void Refresh(IDS_ACTIVATION& activation, uint32_t index) {
    IDS_RULE_ACTIVATION& state = activation.rules[index];
    const bool live = Live(state);
    // livePosition is the slot in live plus one, so 0 means unlisted. Nothing is done when the
    // listing already agrees with the state.
    if (live == (state.livePosition != 0)) return;
    if (live) {
        activation.live.push_back(index);  // reserved by IdsResetActivation: never allocates
        state.livePosition = static_cast<uint32_t>(activation.live.size());
        return;
    }
    // The last entry fills the freed slot, so removal needs no shifting: from {4, 7, 9}, removing
    // 4 leaves {9, 7}.
    const uint32_t last = activation.live.back();
    activation.live[state.livePosition - 1] = last;
    activation.rules[last].livePosition = state.livePosition;
    activation.live.pop_back();
    // Cleared last: when the rule is itself the last entry, the assignment through `last` has just
    // written its old position back.
    state.livePosition = 0;
}

// The index is the size after the push, so the first rule gets 1 and 0 keeps meaning "takes no
// part". A rule already tracked keeps its index.
void Track(IDS_RULE_SET& rules, IDS_RULE* rule) {
    if (rule->activationIndex != 0) return;
    rules.activated.push_back(rule);
    rule->activationIndex = static_cast<uint32_t>(rules.activated.size());
}

// Touches the source rule's side only. The caller settles the target's activationRefs and calls
// Refresh for the source rule.
void DropLink(IDS_ACTIVATION& activation, IDS_RULE_ACTIVATION& state, uint32_t link) {
    activation.linkActive[link] = 0;
    if (state.activeLinks != 0) --state.activeLinks;
}

// Counts a packet of the rule's session and drops the links whose target reached its packet limit.
void CountSessionPacket(IDS_ACTIVATION& activation, const IDS_RULE* rule, IDS_RULE_ACTIVATION& state) {
    ++state.sessionPackets;
    if (rule->links == nullptr) return;
    for (uint32_t i = 0; i < rule->linkCount; ++i) {
        const IDS_RULE* target = rule->links[i];
        const uint32_t link = state.firstLink + i;
        // With a packet limit of 3 the link survives two counted packets and is dropped on the
        // third.
        if (activation.linkActive[link] == 0 || target == nullptr ||
            target->packetLimit > state.sessionPackets)
            continue;
        DropLink(activation, state, link);
        IDS_RULE_ACTIVATION& targetState = IdsActivationOf(activation, target);
        if (targetState.activationRefs != 0) --targetState.activationRefs;
        // Several rules may hold counted links to one target, so it goes dormant only when the
        // last of them is gone.
        if (targetState.activationRefs == 0) targetState.activeState = IDS_RULE_INACTIVE;
        Refresh(activation, target->activationIndex);
    }
    Refresh(activation, rule->activationIndex);
}

void RecordSession(const IDS_RULE* rule, IDS_RULE_ACTIVATION& state, const IDS_PACKET& packet) {
    const IDS_SESSION session = IdsPacketSession(packet);
    state.sessionSrcAddr = session.srcAddr;
    state.sessionDstAddr = session.dstAddr;
    if (!HasPorts(rule->protocol)) return;
    state.sessionSrcPort = session.srcPort;
    state.sessionDstPort = session.dstPort;
}

}  // namespace

IDS_SESSION IdsPacketSession(const IDS_PACKET& packet) {
    return {packet.srcAddr, packet.dstAddr, platform::HostToNet16(packet.srcPort),
            platform::HostToNet16(packet.dstPort)};
}

bool IdsAllocateLinkedRules(IDS_RULE_SET& rules, uint32_t capacity) {
    IDS_LINKED_RULES& linked = rules.linked;
    // Refused rather than replaced, since a second allocation would lose the pointer to the first
    // array.
    if (linked.rules != nullptr) return false;
    linked.count = 0;
    linked.capacity = 0;
    if (capacity == 0) return true;
    linked.rules = new IDS_RULE*[capacity]();
    linked.capacity = capacity;
    return true;
}

bool IdsAppendLinkedRule(IDS_RULE_SET& rules, IDS_RULE* rule) {
    IDS_LINKED_RULES& linked = rules.linked;
    // Tested before Track, so a rule that does not fit is not entered as taking part.
    if (linked.count >= linked.capacity) return false;
    Track(rules, rule);
    linked.rules[linked.count++] = rule;
    return true;
}

void IdsFreeLinkedRules(IDS_RULE_SET& rules) {
    IDS_LINKED_RULES& linked = rules.linked;
    delete[] linked.rules;
    linked = IDS_LINKED_RULES{};
}

void IdsSetInitialState(IDS_RULE_SET& rules, IDS_RULE* rule, uint32_t state) {
    Track(rules, rule);
    rule->initialState = state;
}

void IdsResetActivation(IDS_ACTIVATION& activation, const IDS_RULE_SET& rules) {
    const size_t count = rules.activated.size();
    activation.live.clear();
    if (count == 0) {  // no rule takes part: nothing to allocate
        activation.rules.clear();
        activation.linkActive.clear();
        return;
    }
    // Activation indexes start at 1, so entry 0 belongs to no rule and the array needs count + 1
    // entries.
    activation.rules.assign(count + 1, IDS_RULE_ACTIVATION{});
    activation.live.clear();
    activation.live.reserve(count);
    uint32_t links = 0;
    for (size_t i = 0; i < count; ++i) {
        const IDS_RULE* rule = rules.activated[i];
        IDS_RULE_ACTIVATION& state = activation.rules[i + 1];
        state.activeState = rule->initialState;
        // Each rule owns a run of flags in linkActive: rules with 2, 0 and 3 links start at 0, 2
        // and 2, and 5 flags are allocated.
        state.firstLink = links;
        links += rule->linkCount;
    }
    activation.linkActive.assign(links, 0);
}

void IdsArmLinks(IDS_MATCH_CONTEXT& match, const IDS_RULE* rule) {
    if (rule->activationIndex == 0) return;  // a rule that has links always takes part
    IDS_ACTIVATION& activation = *match.activation;
    IDS_RULE_ACTIVATION& state = IdsActivationOf(activation, rule);
    // Both counts start over on every match. A link that is still armed keeps its flag, so it is
    // counted again here but adds no second reference to its target.
    state.activeLinks = 0;
    state.sessionPackets = 0;
    const uint32_t now = platform::GetTickCount();
    for (uint32_t i = 0; i < rule->linkCount; ++i) {
        const IDS_RULE* target = rule->links[i];
        if (target == nullptr) continue;
        IDS_RULE_ACTIVATION& targetState = IdsActivationOf(activation, target);
        targetState.activeState |= IDS_RULE_ACTIVATED;
        targetState.activatedAt = now;
        if (target->packetLimit != 0) {
            const uint32_t link = state.firstLink + i;
            if (activation.linkActive[link] == 0) {
                activation.linkActive[link] = 1;
                ++targetState.activationRefs;
            }
            targetState.activeState |= IDS_RULE_ACTIVATED_WITH_LIMIT;
            ++state.activeLinks;
        }
        Refresh(activation, target->activationIndex);
    }
    if (state.activeLinks != 0) RecordSession(rule, state, match.packet);
    Refresh(activation, rule->activationIndex);
}

bool IdsCheckLinkedRuleActive(IDS_MATCH_CONTEXT& match, const IDS_RULE* rule) {
    IDS_ACTIVATION& activation = *match.activation;
    IDS_RULE_ACTIVATION& state = IdsActivationOf(activation, rule);
    // Done before the state test: a rule that is itself dormant must still count packets for the
    // links it holds.
    if (state.activeLinks != 0 && IdsSameSession(rule, state, match.packet))
        CountSessionPacket(activation, rule, state);
    if (state.activeState == IDS_RULE_INACTIVE) return IdsFailActivation(match, IDS_TEST_DORMANT, rule);
    if (state.activeState == IDS_RULE_ALWAYS_ACTIVE) return true;
    // Unsigned subtraction stays right across a wrap: armed at 0xFFFFFFF0 and read at 0x10 gives
    // 32.
    uint32_t elapsed = platform::GetTickCount() - state.activatedAt;  // wraps harmlessly
    if (elapsed < rule->activeDuration) return true;
    state.activeState = IDS_RULE_INACTIVE;
    // All references go at once; the detach below then clears the link flags they stood for in the
    // source rules.
    state.activationRefs = 0;
    Refresh(activation, rule->activationIndex);
    IdsDetachLinkTarget(activation, *match.rules, rule);
    return IdsFailActivation(match, IDS_TEST_EXPIRED, rule);
}

bool IdsSameSession(const IDS_RULE* rule, const IDS_RULE_ACTIVATION& state, const IDS_PACKET& packet) {
    if (!HasPorts(rule->protocol)) return false;
    const IDS_SESSION session = IdsPacketSession(packet);
    bool forward = session.dstAddr == state.sessionDstAddr && session.srcAddr == state.sessionSrcAddr &&
                   session.dstPort == state.sessionDstPort && session.srcPort == state.sessionSrcPort;
    bool reverse = session.dstAddr == state.sessionSrcAddr && session.srcAddr == state.sessionDstAddr &&
                   session.dstPort == state.sessionSrcPort && session.srcPort == state.sessionDstPort;
    return forward || reverse;
}

void IdsDetachLinkTarget(IDS_ACTIVATION& activation, const IDS_RULE_SET& rules, const IDS_RULE* target) {
    // Only listed rules can hold active links. Walking down, a rule that Refresh moves into the slot
    // just left has been visited already.
    for (size_t k = activation.live.size(); k > 0; --k) {
        const uint32_t index = activation.live[k - 1];
        const IDS_RULE* rule = IdsActivatedRule(rules, index);
        IDS_RULE_ACTIVATION& state = activation.rules[index];
        if (state.activeLinks == 0 || rule->links == nullptr) continue;
        for (uint32_t i = 0; i < rule->linkCount; ++i) {
            const uint32_t link = state.firstLink + i;
            if (activation.linkActive[link] != 0 && rule->links[i] == target)
                DropLink(activation, state, link);
        }
        Refresh(activation, index);
    }
}
