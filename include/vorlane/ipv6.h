// IPv6 inspection, for hosts that want it: off in every pipe until the host turns it on, and with it off
// every result is the one the library has always given. On (from the pipe's next configuration):
// - Ethernet II and 802.3 LLC/SNAP frames of type 0x86DD are examined: the fixed header, up to 8
//   hop-by-hop, routing, destination-options and fragment headers (only a first fragment, offset 0,
//   is examined), then TCP, UDP or ICMPv6 with its whole header. A longer chain, or one that the frame
//   or the payload length does not hold, is not examined.
// - TCP and UDP rules apply to IPv6 as to IPv4 (same port tables, candidate order, content, regex,
//   flag and window tests, links, actions); `rule icmp6` rules (the ICMP clauses, types and codes of
//   ICMPv6) apply to ICMPv6, `rule icmp` rules to ICMP of IPv4 only. Header tests read ttl as the hop
//   limit, tos as the traffic class, tot_len as 40 + the payload length; ip_flag never passes an IPv6
//   packet. Address lists take IPv6 prefixes as quoted entries (saddr = ("2001:db8::/32", 10.0.0.0/8));
//   IPv4 entries never hold an IPv6 address nor IPv6 entries an IPv4 one. LOCALHOST also holds the
//   IPv6 addresses given with VorlaneSetLocalIpv6Addresses.
// - Event 206 (and 401) of an IPv6 match carry 0 for the IPv4 addresses; VorlaneGetMatchAddresses gives
//   the frame's own addresses. VorlaneGetMatchInfo's addresses are then 0 too.
#pragma once

#include <cstdint>

#include "vorlane/export.h"
#include "vorlane/rule_lint.h"

class ITavTrafficPipeEx_IDS;

// on != 0 turns IPv6 inspection on, 0 off, from the pipe's next configuration (UseNewConfig, or the
// recompile of CheckAddressChange). 0 done, -1 for a null pipe or one the library did not create.
// Turned off under a rule text with IPv6 entries, that recompile fails as any failed recompile does: the
// pipe holds no rules and matches nothing, VorlaneGetConfigResult gives the compile error, and
// VorlaneShareConfiguration has nothing to hand on. VorlaneShareConfiguration gives the target the
// setting and addresses the shared rules were compiled with.
VORLANE_API int32_t VorlaneSetIpv6Inspection(ITavTrafficPipeEx_IDS* pipe, int32_t on);

// The host's own IPv6 addresses (16 bytes each, at most 16 of them), added to LOCALHOST from the next
// configuration while IPv6 inspection is on. 0 done, -1 for a null or foreign pipe, or more than 16;
// 2 when memory runs out (the addresses stay as they were).
VORLANE_API int32_t VorlaneSetLocalIpv6Addresses(ITavTrafficPipeEx_IDS* pipe, const uint8_t (*addresses)[16],
                                                 uint32_t count);

struct VorlaneMatchAddresses {
    uint8_t ipVersion;   // 4 or 6
    uint8_t source[16];  // IPv6: the 16 bytes as in the frame; IPv4: the 4 bytes, then zeros
    uint8_t destination[16];
};

// The addresses of the frame of the calling thread's last match on the pipe, as VorlaneGetMatchInfo
// tells its match (same answers: 0 filled, 1 nothing to tell, -1 null or foreign).
VORLANE_API int32_t VorlaneGetMatchAddresses(ITavTrafficPipeEx_IDS* pipe, VorlaneMatchAddresses* out);

struct VorlaneIpv6Counters {
    uint64_t chainTooLong;  // IPv6 frames with more extension headers than are examined
    uint64_t truncated;     // IPv6 frames whose headers the frame or the payload length cuts
};

// The pipe's counts of IPv6 frames it did not examine, since it was made. 0 filled, -1 null or foreign.
VORLANE_API int32_t VorlaneGetIpv6Counters(ITavTrafficPipeEx_IDS* pipe, VorlaneIpv6Counters* out);

// VorlaneLintRuleText for a rule text compiled with IPv6 on (as a pipe with IPv6 inspection compiles it).
VORLANE_API int32_t VorlaneLintRuleTextIpv6(const char* text, const VorlaneLintOptions* options,
                                            VorlaneLintCallback callback, void* context);
