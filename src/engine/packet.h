// IDS_PACKET: the decode context of the packet being matched (one per match context), overwritten by
// every IdsMatchPacket. The pipe reads the header pointers and addresses after a match; the content search
// keeps the payload forms it makes for the packet here.
#pragma once

#include <cstdint>

// A 16-bit field of a header, in network byte order at `bytes`, in host order.
inline uint16_t IdsReadBigEndian16(const uint8_t* bytes) {
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// The forms of the payload that content entries search.
enum : uint32_t {
    IDS_FORM_RAW = 0,             // the payload as it is ("C")
    IDS_FORM_FOLDED = 1,          // upper-cased (neither "C" nor "H")
    IDS_FORM_DECODED = 2,         // HTTP-decoded ("C" and "H")
    IDS_FORM_DECODED_FOLDED = 3,  // HTTP-decoded and upper-cased ("H")
    IDS_FORM_COUNT = 4,
};

struct IDS_PACKET {
    const uint8_t* frame;
    uint32_t frameLength;
    uint32_t ipTotalLength;  // from the IP header, host order (may exceed what the frame holds)
    const uint8_t* ipHeader;
    uint32_t ipHeaderLength;  // bytes
    const uint8_t* transportHeader;
    uint32_t transportHeaderLength;  // 8 for UDP and ICMP, data offset x 4 for TCP
    const uint8_t* payload;
    int32_t payloadLength;  // cut to the bytes that the frame holds
    uint32_t srcAddr;       // IPv4 source, network order (IPv6: the four words of the source xor-ed)
    uint32_t dstAddr;       // IPv4 destination, network order (IPv6: likewise)
    uint16_t srcPort;       // TCP and UDP, host order; 0 for ICMP
    uint16_t dstPort;
    uint8_t ipVersion;        // 4, or 6 for an IPv6 packet (only when the rule set inspects IPv6)
    uint8_t protocol;         // the transport protocol: 6, 17, 1, or 58 (ICMPv6)
    const uint8_t* srcAddr6;  // IPv6: the 16 bytes of the source in the frame; null for IPv4
    const uint8_t* dstAddr6;
    const char* appName;  // may be null
    uint32_t appHash;

    // Payload forms, made on demand by the content search; null while absent.
    const uint8_t* folded;
    const uint8_t* decoded;
    uint32_t decodedLength;
    const uint8_t* decodedFolded;
    bool rawIndexBuilt;
    // Per form: the lowest position of each byte value, -1 when absent; and the next-position arrays
    // (next higher position holding the same byte, or -1), which live in the scratch buffers.
    int32_t firstPosition[IDS_FORM_COUNT][256];
    const int32_t* nextPosition[IDS_FORM_COUNT];
};
