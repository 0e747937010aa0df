// IdsDecodeIpv6 (fixed header, extension chain, transport header) and the IPv6 prefix helpers.
#include "engine/ipv6.h"

#include <cstring>

#include "engine/packet.h"
#include "platform/platform.h"

namespace {

// Finds the transport header of an IPv6 packet behind its chain of extension headers, and parses,
// compares and clears address prefixes. The decoder first bounds the packet by the smaller of
// payload length and captured bytes, then checks every header against that end before stepping
// over it. The prefix functions share one per-byte mask, so matching and clearing agree on which
// bits count. Nothing is kept between calls.
constexpr uint32_t kFixedHeader = 40;
constexpr uint32_t kFragmentHeader = 8;
constexpr uint32_t kMinTcpHeader = 20;
constexpr uint32_t kUdpOrIcmpHeader = 8;
constexpr uint8_t kHopByHop = 0;
constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;
constexpr uint8_t kRouting = 43;
constexpr uint8_t kFragment = 44;
constexpr uint8_t kDestinationOptions = 60;
constexpr uint32_t kMaxPrefixText = 64;

bool IsOptionsHeader(uint8_t next) {
    return next == kHopByHop || next == kRouting || next == kDestinationOptions;
}

// The transport header's length in the `available` bytes behind the chain, 0 when it does not fit.
uint32_t TransportLength(uint8_t protocol, const uint8_t* transport, uint32_t available) {
    uint32_t length = kUdpOrIcmpHeader;
    if (protocol == kTcp) {
        if (available < kMinTcpHeader) return 0;
        // The high four bits of byte 12 count 32-bit words: 0x50 gives 5 x 4 = 20 bytes, 0x80
        // gives 32. A count below 5 is refused next, because it would end inside the fixed TCP
        // header.
        length = (transport[12] >> 4) * 4u;
        if (length < kMinTcpHeader) return 0;
    }
    return length <= available ? length : 0;
}

}  // namespace

uint32_t IdsDecodeIpv6(const uint8_t* ip, uint32_t available, Ipv6Headers* headers) {
    if (available < kFixedHeader) return IDS_IPV6_TRUNCATED;
    uint32_t ipEnd = kFixedHeader + IdsReadBigEndian16(ip + 4);
    // Bytes behind the payload length, such as frame padding, stay out. ipEnd is at least 40 here
    // and offset never passes it, so the unsigned subtractions below cannot wrap.
    if (ipEnd > available) ipEnd = available;
    uint8_t next = ip[6];
    uint32_t offset = kFixedHeader;
    uint32_t passed = 0;
    bool laterFragment = false;
    for (; IsOptionsHeader(next) || next == kFragment; ++passed) {
        // Eight extension headers are still accepted; the ninth ends the walk before any of its
        // bytes are read.
        if (passed == kIdsMaxIpv6ExtensionHeaders) return IDS_IPV6_CHAIN_TOO_LONG;
        if (ipEnd - offset < 2) return IDS_IPV6_TRUNCATED;
        // The length byte counts 8-byte units behind the first one: a value of 2 means 24 bytes. A
        // fragment header has no such byte and is a fixed 8.
        uint32_t length = next == kFragment ? kFragmentHeader : (ip[offset + 1] + 1u) * 8u;
        if (ipEnd - offset < length) return IDS_IPV6_TRUNCATED;
        // The mask drops the low three bits, which are not offset: 0x0001 is a first fragment with
        // more to come, 0x0008 a later one.
        if (next == kFragment && (IdsReadBigEndian16(ip + offset + 2) & 0xFFF8u) != 0) laterFragment = true;
        next = ip[offset];
        offset += length;
    }
    headers->ipEnd = ipEnd;
    headers->transportOffset = offset;
    headers->protocol = next;
    headers->extensionHeaders = passed;
    // From here on the fields are set even when the packet is not examined; the early returns
    // above leave headers untouched.
    if (next != kTcp && next != kUdp && next != IDS_PROTO_ICMPV6) return IDS_IPV6_OTHER_PROTOCOL;
    if (laterFragment) return IDS_IPV6_LATER_FRAGMENT;
    headers->transportLength = TransportLength(next, ip + offset, ipEnd - offset);
    return headers->transportLength == 0 ? IDS_IPV6_TRUNCATED : IDS_IPV6_EXAMINED;
}

bool IdsParseIpv6Prefix(const char* text, uint8_t address[16], uint32_t* prefixBits) {
    if (text == nullptr) return false;
    size_t length = std::strlen(text);
    const char* slash = std::strchr(text, '/');
    size_t addressLength = slash != nullptr ? size_t(slash - text) : length;
    // The address must leave room for its terminator in the 64-byte buffer.
    if (addressLength == 0 || addressLength >= kMaxPrefixText) return false;
    char addressText[kMaxPrefixText];
    std::memcpy(addressText, text, addressLength);
    addressText[addressLength] = '\0';
    if (!platform::InetPton6(addressText, address)) return false;
    *prefixBits = 128;
    if (slash == nullptr) return true;
    const char* digits = slash + 1;
    // At most three digits keep the sum at 999 or less, so it cannot overflow before the range
    // check. Outputs may already be written when this fails.
    if (*digits == '\0' || std::strlen(digits) > 3) return false;
    uint32_t bits = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        bits = bits * 10 + static_cast<uint32_t>(*p - '0');
    }
    if (bits > 128) return false;
    *prefixBits = bits;
    return true;
}

namespace {

// The bits of byte i of an address that a prefix of prefixBits bits covers.
uint8_t PrefixMaskOfByte(uint32_t i, uint32_t prefixBits) {
    // For a /20, bytes 0 and 1 get 8 bits (0xFF), byte 2 gets 4 (0xFF00 >> 4, cut to 0xF0) and the
    // rest get 0.
    uint32_t bitsHere = prefixBits >= (i + 1) * 8 ? 8 : prefixBits > i * 8 ? prefixBits - i * 8 : 0;
    return static_cast<uint8_t>(0xFF00u >> bitsHere);
}

}  // namespace

bool IdsPrefixHolds(const uint8_t prefix[16], uint32_t prefixBits, const uint8_t address[16]) {
    // Bits of the stored address behind the prefix must be 0 too: compare whole bytes, masked.
    for (uint32_t i = 0; i < 16; ++i) {
        if ((address[i] & PrefixMaskOfByte(i, prefixBits)) != prefix[i]) return false;
    }
    return true;
}

void IdsClearBehindPrefix(const uint8_t address[16], uint32_t prefixBits, uint8_t cleared[16]) {
    for (uint32_t i = 0; i < 16; ++i) cleared[i] = address[i] & PrefixMaskOfByte(i, prefixBits);
}

bool IdsMatchAddr6List(const IDS_ADDR6_MASK* list, const uint8_t address[16]) {
    // Order matters: an excluding /48 has to stand in front of the /32 that contains it, or the
    // wider entry decides first.
    for (const IDS_ADDR6_MASK* entry = list; entry != nullptr; entry = entry->next) {
        if (IdsPrefixHolds(entry->address, entry->prefixBits, address)) return entry->exclude == 0;
    }
    return false;
}

void IdsFreeAddr6List(IDS_ADDR6_MASK* list) {
    while (list != nullptr) {
        IDS_ADDR6_MASK* next = list->next;
        delete list;
        list = next;
    }
}
