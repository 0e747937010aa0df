// IpPacket: the IPv4 header and the IPv6 extension-header chain.
#include "host/ip_packet.h"

namespace {

// Finds the transport header of a bare IP packet for callers that need its offset, protocol and
// addresses. Parse picks the version from the upper four bits of the first byte, with no link
// layer to consult, and the matching parser returns either a complete result or nullopt. The
// address pointers lead into the caller's packet, so a result is usable only as long as those
// bytes are.
constexpr uint32_t kIpv4HeaderLength = 20;
constexpr uint32_t kIpv6HeaderLength = 40;
constexpr int kMaxExtensionHeaders = 8;

enum : uint8_t { kHopByHop = 0, kRouting = 43, kFragment = 44, kDestinationOptions = 60 };

std::optional<IpPacket> ParseIpv4(const uint8_t* packet, uint32_t length) {
    if (length < kIpv4HeaderLength) return std::nullopt;
    IpPacket ip;
    ip.version = 4;
    ip.protocol = packet[9];
    ip.transport = (packet[0] & 0x0Fu) * 4u;
    ip.firstFragment = (ReadBigEndian16(packet + 6) & 0x1FFFu) == 0;
    ip.source = packet + 12;
    ip.destination = packet + 16;
    // A header that fills the packet exactly is accepted, so transport may equal length: callers
    // must check for transport bytes before reading them.
    if (ip.transport < kIpv4HeaderLength || ip.transport > length) return std::nullopt;
    return ip;
}

std::optional<IpPacket> ParseIpv6(const uint8_t* packet, uint32_t length) {
    if (length < kIpv6HeaderLength) return std::nullopt;
    IpPacket ip;
    ip.version = 6;
    ip.source = packet + 8;
    ip.destination = packet + 24;
    uint8_t next = packet[6];
    uint32_t offset = kIpv6HeaderLength;
    for (int headers = 0;; ++headers) {
        bool extension =
            next == kHopByHop || next == kRouting || next == kFragment || next == kDestinationOptions;
        if (!extension) break;
        // All four kinds of header have at least 8 bytes, so this one test covers the reads of
        // header[0] to header[3] below.
        if (headers == kMaxExtensionHeaders || offset + 8 > length) return std::nullopt;
        const uint8_t* header = packet + offset;
        if (next == kFragment) {
            offset += 8;
            if ((ReadBigEndian16(header + 2) & 0xFFF8u) != 0) {
                // A later fragment: what follows is data, not headers.
                ip.firstFragment = false;
                next = header[0];
                break;
            }
        } else {
            offset += (header[1] + 1u) * 8u;
        }
        next = header[0];
    }
    // An options header may claim more than the packet holds: one at offset 40 with length byte 3
    // moves offset to 72. In a 60-byte packet that is caught here, or by the test above if another
    // extension header follows.
    if (offset > length) return std::nullopt;
    ip.protocol = next;
    ip.transport = offset;
    return ip;
}

}  // namespace

std::optional<IpPacket> IpPacket::Parse(const uint8_t* packet, uint32_t length) {
    if (length == 0) return std::nullopt;
    switch (packet[0] >> 4) {
        case 4:
            return ParseIpv4(packet, length);
        case 6:
            return ParseIpv6(packet, length);
        default:
            return std::nullopt;
    }
}
