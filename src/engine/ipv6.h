// IPv6 for the engine, off unless the host turns it on: the decode of an IPv6 header with its chain
// of extension headers up to the transport header, and IPv6 address prefixes (text form, lists,
// matching). The IPv4 path does not use any of it.
#pragma once

#include <cstdint>

// Extension headers a packet may carry in front of its transport header and still be examined.
constexpr uint32_t kIdsMaxIpv6ExtensionHeaders = 8;
constexpr uint8_t IDS_PROTO_ICMPV6 = 58;

// What IdsDecodeIpv6 found.
enum : uint32_t {
    IDS_IPV6_EXAMINED = 0,
    IDS_IPV6_TRUNCATED = 1,       // the bytes end inside the fixed, an extension or the transport header
    IDS_IPV6_CHAIN_TOO_LONG = 2,  // more than kIdsMaxIpv6ExtensionHeaders extension headers
    IDS_IPV6_LATER_FRAGMENT = 3,  // a fragment header with an offset other than 0
    IDS_IPV6_OTHER_PROTOCOL = 4,  // the chain ends in neither TCP, UDP nor ICMPv6
};

// Where the headers of an IPv6 packet lie, counted from the start of the IPv6 header.
struct Ipv6Headers {
    uint32_t ipEnd = 0;             // 40 + payload length, cut to the bytes available
    uint32_t transportOffset = 0;   // first byte behind the last extension header
    uint32_t transportLength = 0;   // 20+ for TCP (data offset), 8 for UDP and ICMPv6
    uint8_t protocol = 0;           // the last next-header value the chain reached
    uint32_t extensionHeaders = 0;  // extension headers passed
};

// Decodes the fixed header and the chain of hop-by-hop (0), routing (43), fragment (44) and
// destination-options (60) headers, in any order, then the transport header; every read stays inside
// `available` bytes and the payload length. IDS_IPV6_EXAMINED or why the packet is not examined.
uint32_t IdsDecodeIpv6(const uint8_t* ip, uint32_t available, Ipv6Headers* headers);

// One entry of an IPv6 address list: the packet's address passes when its first prefixBits bits are
// the entry's (address is stored as written; bits behind the prefix must be 0, as for IPv4 entries,
// or the entry never passes).
struct IDS_ADDR6_MASK {
    uint8_t address[16];
    uint32_t prefixBits;  // 0 to 128
    uint32_t exclude;     // 1 when written with a leading '-'
    uint32_t position;    // 1-based place in the written list, its IPv4 entries counted (for the trace)
    IDS_ADDR6_MASK* next;
};

// "2001:db8::/32", "::1/128", "fe80::1" (a missing prefix is /128): false when malformed or the
// prefix is over 128.
bool IdsParseIpv6Prefix(const char* text, uint8_t address[16], uint32_t* prefixBits);
// The first entry whose prefix holds the address decides: passes unless it is an excluding one; no
// entry holds it: fails.
bool IdsMatchAddr6List(const IDS_ADDR6_MASK* list, const uint8_t address[16]);
bool IdsPrefixHolds(const uint8_t prefix[16], uint32_t prefixBits, const uint8_t address[16]);
// The address with its bits behind the first prefixBits cleared (what an entry with bits there means).
void IdsClearBehindPrefix(const uint8_t address[16], uint32_t prefixBits, uint8_t cleared[16]);
void IdsFreeAddr6List(IDS_ADDR6_MASK* list);
