// Link activation: the rules that have links, and the state machine of their targets. A match of a
// linked rule arms its targets (IdsArmLinks, called by the pipe); every test of a rule first checks its
// activation (IdsCheckRuleActive, called by the matcher), which counts the packets of the session that
// armed a target, drops links whose packet limit is reached, and expires timed activations.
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

// The session of the packet in g_idsPacket.
IDS_SESSION IdsPacketSession();

// Makes room for `capacity` rules that have links; false when the array is still allocated (it is
// released with the port tables). A capacity of 0 allocates nothing.
bool IdsAllocateLinkedRules(uint32_t capacity);
// Appends a rule that has links; false when the array is full.
bool IdsAppendLinkedRule(IDS_RULE* rule);
// Releases the array of rules that have links.
void IdsFreeLinkedRules();

// Arms the targets of `rule`, which has just matched the packet in g_idsPacket: stamps every target
// with the tick count; links to targets with a packet limit are counted and record the session.
void IdsArmLinks(IDS_RULE* rule);

// Activation: counts the packets of the rule's recorded session, drops links that reached their packet
// limit, and expires a timed activation (detaching the rule from the rules that activated it). The
// matcher calls it for every rule it tries: the common case (an always-active rule without active
// links) is answered inline, the rest by IdsCheckLinkedRuleActive.
bool IdsCheckLinkedRuleActive(IDS_RULE* rule);
inline bool IdsCheckRuleActive(IDS_RULE* rule) {
    if (rule->activeLinks == 0 && rule->activeState == IDS_RULE_ALWAYS_ACTIVE) return true;
    return IdsCheckLinkedRuleActive(rule);
}
// True when the packet's addresses and ports are the rule's recorded session, in either direction.
bool IdsSameSession(const IDS_RULE* rule);
// Clears every active link to `target` in the rules that have links.
void IdsDetachLinkTarget(const IDS_RULE* target);
