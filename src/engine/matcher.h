// Packet matcher: decodes an Ethernet II or 802.3 SNAP frame carrying IPv4, picks the candidate rules
// (the destination port's candidate array for TCP and UDP, the whole list for ICMP) and returns the first
// rule whose every condition holds. IdsMatchPacket is the entry point; the parts are open for tests.
#pragma once

#include <cstdint>

#include "engine/link_activation.h"
#include "engine/packet.h"
#include "engine/rules.h"

// True when `value` op `constant` holds (signed 32-bit; IDS_OP_AND: every bit of the constant is set).
bool IdsCompare(uint32_t op, int32_t constant, int32_t value);

// An IEEE 802.3 frame with LLC and SNAP: length at byte 12 at most 1518, bytes 14 and 15 both 0xAA.
bool IdsIsSnapFrame(const uint8_t* frame, uint32_t frameLength);

// The candidate array for the packet's destination port, or null without a table. `appKnown` is false
// when the packet names an application that no appOnly rule of the protocol names.
IDS_RULE* const* IdsLookupCandidates(const IDS_MATCH_CONTEXT& match, uint32_t protocol, uint16_t dstPort,
                                     bool* appKnown);

// The walks of the packet decoded into match.packet.
IDS_RULE* IdsMatchTcp(IDS_MATCH_CONTEXT& match, int32_t direction);
IDS_RULE* IdsMatchUdp(IDS_MATCH_CONTEXT& match, int32_t direction);
IDS_RULE* IdsMatchIcmp(IDS_MATCH_CONTEXT& match, int32_t direction);

// The activation check (IdsCheckRuleActive) and the rest of link activation: engine/link_activation.h.

bool IdsMatchIpHeader(IDS_MATCH_CONTEXT& match, const IDS_RULE* rule);
bool IdsMatchAddrList(const IDS_ADDR_MASK* list, uint32_t address);
bool IdsMatchPortList(const IDS_PORT_RANGE* list, uint16_t port);
bool IdsMatchAppList(const IDS_PACKET& packet, const IDS_APP_NAME* list);
// Wildcard application name: '*' stands for any run of bytes, '?' for any one byte, letter case ignored.
bool IdsMatchAppPattern(const char* pattern, const char* name);
// True if every regular-expression entry matches its whole window of the payload.
bool IdsMatchRegexList(IDS_MATCH_CONTEXT& match, const IDS_CONTENT* list);
