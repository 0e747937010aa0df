// Link activation: the rules that have links, and the state machine of their targets. A match of a
// linked rule arms its targets (IdsArmLinks, called by the pipe); every test of a rule first checks its
// activation (IdsCheckRuleActive, called by the matcher), which counts the packets of the session that
// armed a target, drops links whose packet limit is reached, and expires timed activations.
// The rule set says who takes part (links, durations, limits, the initial state, an activation index
// per rule); what changes is a pipe's IDS_ACTIVATION, so one rule set serves many pipes.
#pragma once

#include <cstdint>

#include "engine/rules.h"

// The addresses and ports of a session, all in network order, as they stand in the headers.
struct IDS_SESSION {
    uint32_t srcAddr;
    uint32_t dstAddr;
    uint16_t srcPort;  // 0 for a packet without ports
    uint16_t dstPort;
};

// The session of the packet.
IDS_SESSION IdsPacketSession(const IDS_PACKET& packet);

// Makes room for `capacity` rules that have links; false when the array is still allocated (it is
// released with the port tables). A capacity of 0 allocates nothing.
bool IdsAllocateLinkedRules(IDS_RULE_SET& rules, uint32_t capacity);
// Appends a rule that has links (it takes part in activation from now on); false when the array is full.
bool IdsAppendLinkedRule(IDS_RULE_SET& rules, IDS_RULE* rule);
// Releases the array of rules that have links.
void IdsFreeLinkedRules(IDS_RULE_SET& rules);
// Sets the state a rule starts in (IDS_RULE_INACTIVE for a link target or a switched-off linked rule);
// the rule takes part in activation from now on.
void IdsSetInitialState(IDS_RULE_SET& rules, IDS_RULE* rule, uint32_t state);

// Back to "freshly configured" for the rule set: every rule that takes part in activation in its
// initial state, no link armed or counting. Allocates (throws std::bad_alloc); nothing is allocated
// afterwards while frames are matched.
void IdsResetActivation(IDS_ACTIVATION& activation, const IDS_RULE_SET& rules);
// The activation entry of a rule that takes part (activationIndex != 0).
inline IDS_RULE_ACTIVATION& IdsActivationOf(IDS_ACTIVATION& activation, const IDS_RULE* rule) {
    return activation.rules[rule->activationIndex];
}
// The rule of an activation index (as IDS_ACTIVATION::live lists them).
inline IDS_RULE* IdsActivatedRule(const IDS_RULE_SET& rules, uint32_t activationIndex) {
    return rules.activated[activationIndex - 1];
}

// Arms the targets of `rule`, which has just matched the packet in match.packet: stamps every target
// with the tick count; links to targets with a packet limit are counted and record the session.
void IdsArmLinks(IDS_MATCH_CONTEXT& match, const IDS_RULE* rule);

// Activation: counts the packets of the rule's recorded session, drops links that reached their packet
// limit, and expires a timed activation (detaching the rule from the rules that activated it). The
// matcher calls it for every rule it tries: a rule that takes no part in links is answered inline,
// the rest by IdsCheckLinkedRuleActive.
bool IdsCheckLinkedRuleActive(IDS_MATCH_CONTEXT& match, const IDS_RULE* rule);
inline bool IdsCheckRuleActive(IDS_MATCH_CONTEXT& match, const IDS_RULE* rule) {
    if (rule->activationIndex == 0) [[likely]]
        return true;
    return IdsCheckLinkedRuleActive(match, rule);
}
// True when the packet's addresses and ports are the rule's recorded session, in either direction.
bool IdsSameSession(const IDS_RULE* rule, const IDS_RULE_ACTIVATION& state, const IDS_PACKET& packet);
// Clears every active link to `target` in the rules that have links.
void IdsDetachLinkTarget(IDS_ACTIVATION& activation, const IDS_RULE_SET& rules, const IDS_RULE* target);
