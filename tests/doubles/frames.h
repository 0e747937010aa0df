// Test support: link-layer frames carrying IPv4 with TCP, UDP or ICMP, as Ethernet II or as IEEE 802.3
// with LLC and SNAP, with every header field open to the test, including lying ones. Addresses are
// written in host order (0x0A000001 is 10.0.0.1); NetAddress gives the 32-bit value as it lies in the
// frame (network order), which is what the pipe reports.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

enum class LinkType { EthernetII, Snap };

struct FrameSpec {
    LinkType link = LinkType::EthernetII;
    uint8_t protocol = 6;  // 6 TCP, 17 UDP, 1 ICMP, anything else is carried as it is
    uint32_t source = 0x0A000001;
    uint32_t destination = 0x0A000002;
    uint16_t sourcePort = 40000;
    uint16_t destinationPort = 80;
    uint8_t tcpFlags = 0x18;  // psh | ack
    uint8_t icmpType = 8;
    uint8_t icmpCode = 0;
    uint8_t ttl = 64;
    std::string payload;
    uint8_t tos = 0;
    uint16_t identification = 0x1234;
    uint16_t flagsAndOffset = 0x4000;  // 0x4000 don't fragment, 0x2000 more fragments, low 13 bits the offset
    uint8_t ipHeaderWords = 5;         // header length field; option bytes are zeros
    std::optional<uint16_t> totalLength;  // overrides the true IP total length
    uint32_t sequence = 1000;
    uint16_t window = 8192;
    uint8_t tcpHeaderWords = 5;      // data-offset field; option bytes are zeros
    uint32_t icmpRest = 0x00010001;  // the ICMP header's last four bytes (identifier, sequence number)
};

inline FrameSpec TcpFrame(uint16_t destinationPort, std::string payload = "") {
    FrameSpec spec;
    spec.destinationPort = destinationPort;
    spec.payload = std::move(payload);
    return spec;
}
inline FrameSpec UdpFrame(uint16_t destinationPort, std::string payload = "") {
    FrameSpec spec = TcpFrame(destinationPort, std::move(payload));
    spec.protocol = 17;
    return spec;
}
inline FrameSpec IcmpFrame(uint8_t type = 8) {
    FrameSpec spec;
    spec.protocol = 1;
    spec.icmpType = type;
    return spec;
}

// Destination and source hardware addresses of every frame built here.
inline constexpr uint8_t kFrameDestinationMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
inline constexpr uint8_t kFrameSourceMac[6] = {0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};

inline uint32_t NetAddress(uint32_t hostOrder) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(hostOrder >> 24), static_cast<uint8_t>(hostOrder >> 16),
                              static_cast<uint8_t>(hostOrder >> 8), static_cast<uint8_t>(hostOrder)};
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

namespace frame_detail {
inline void Put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}
inline void Put32(std::vector<uint8_t>& out, uint32_t value) {
    Put16(out, static_cast<uint16_t>(value >> 16));
    Put16(out, static_cast<uint16_t>(value));
}
}  // namespace frame_detail

// The TCP, UDP or ICMP header (8 bytes for anything but TCP), without the payload.
inline std::vector<uint8_t> TransportHeader(const FrameSpec& spec) {
    using namespace frame_detail;
    std::vector<uint8_t> header;
    if (spec.protocol == 6) {
        Put16(header, spec.sourcePort);
        Put16(header, spec.destinationPort);
        Put32(header, spec.sequence);
        Put32(header, 0);  // acknowledgement
        header.push_back(static_cast<uint8_t>(spec.tcpHeaderWords << 4));
        header.push_back(spec.tcpFlags);
        Put16(header, spec.window);
        Put32(header, 0);  // checksum, urgent pointer
        header.resize(spec.tcpHeaderWords < 5 ? 20 : spec.tcpHeaderWords * 4u, 0);
    } else if (spec.protocol == 17) {
        Put16(header, spec.sourcePort);
        Put16(header, spec.destinationPort);
        Put16(header, static_cast<uint16_t>(8 + spec.payload.size()));
        Put16(header, 0);
    } else {
        header.push_back(spec.icmpType);
        header.push_back(spec.icmpCode);
        Put16(header, 0);
        Put32(header, spec.icmpRest);
    }
    return header;
}

inline std::vector<uint8_t> BuildFrame(const FrameSpec& spec) {
    using namespace frame_detail;
    std::vector<uint8_t> transport = TransportHeader(spec);
    transport.insert(transport.end(), spec.payload.begin(), spec.payload.end());
    const size_t ipHeaderSize = spec.ipHeaderWords < 5 ? 20 : spec.ipHeaderWords * 4u;
    const size_t total = ipHeaderSize + transport.size();

    std::vector<uint8_t> ip;
    ip.push_back(static_cast<uint8_t>(0x40 | (spec.ipHeaderWords & 0x0F)));
    ip.push_back(spec.tos);
    Put16(ip, spec.totalLength.value_or(static_cast<uint16_t>(total)));
    Put16(ip, spec.identification);
    Put16(ip, spec.flagsAndOffset);
    ip.push_back(spec.ttl);
    ip.push_back(spec.protocol);
    Put16(ip, 0);
    Put32(ip, spec.source);
    Put32(ip, spec.destination);
    ip.resize(ipHeaderSize, 0);
    ip.insert(ip.end(), transport.begin(), transport.end());

    std::vector<uint8_t> frame;
    frame.reserve(22 + ip.size());
    for (uint8_t byte : kFrameDestinationMac) frame.push_back(byte);
    for (uint8_t byte : kFrameSourceMac) frame.push_back(byte);
    if (spec.link == LinkType::EthernetII) {
        Put16(frame, 0x0800);
    } else {
        Put16(frame, static_cast<uint16_t>(8 + ip.size()));  // 802.3 length
        frame.insert(frame.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00});
    }
    frame.insert(frame.end(), ip.begin(), ip.end());
    return frame;
}

// ---- IPv6 twins --------------------------------------------------------------------------------------

// One extension header of an IPv6 frame: hop-by-hop 0, routing 43, fragment 44, destination options 60
// (or any other number, carried as an options-shaped header). bytes: its length (options headers: a
// multiple of 8, at least 8; a fragment header is 8).
struct Ipv6Extension {
    uint8_t type;
    uint32_t bytes = 8;
    uint16_t fragmentOffset = 0;  // fragment header: in 8-byte units
    bool moreFragments = false;
};

// The IPv6 twin of an IPv4 address: 2001:db8:0:1:2:3: with the IPv4 address as its last four bytes. The
// bytes where an IPv4 header has its addresses are not all zero, so that reading an IPv6 header as an
// IPv4 one shows (0.0.0.1 and 0.2.0.3, not the 0 an IPv6 report carries).
inline std::vector<uint8_t> Ipv6TwinAddress(uint32_t hostOrder) {
    std::vector<uint8_t> address = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 1, 0, 2, 0, 3};
    frame_detail::Put32(address, hostOrder);
    return address;
}

// The IPv6 twin of an Ethernet II or 802.3 SNAP frame carrying IPv4: the same link header (type 0x86DD),
// traffic class = tos, hop limit = ttl, next header = the IPv4 protocol (1 becomes ICMPv6, 58), the
// addresses' twins, the extension headers of `chain`, then the IPv4 datagram's bytes behind its header
// (up to its total length, cut to the frame). A fragment's offset and more-fragments flag go into a
// fragment header when no chain is given; IPv4 options, identification and the other flags are not
// carried; payloadLength overrides the true IPv6 payload length. Empty for a frame that is no such
// IPv4 frame.
inline std::vector<uint8_t> Ipv6TwinOf(const std::vector<uint8_t>& frame,
                                       std::vector<Ipv6Extension> chain = {},
                                       std::optional<uint16_t> payloadLength = std::nullopt) {
    using namespace frame_detail;
    if (frame.size() < 14) return {};
    const uint32_t type = static_cast<uint32_t>(frame[12] << 8 | frame[13]);
    const bool snap = type <= 1518 && frame.size() >= 22 && frame[14] == 0xAA && frame[15] == 0xAA &&
                      frame[20] == 0x08 && frame[21] == 0x00;
    if (!snap && type != 0x0800) return {};
    const size_t ipOffset = snap ? 22 : 14;
    if (frame.size() < ipOffset + 20) return {};
    const uint8_t* v4 = frame.data() + ipOffset;
    const size_t headerLength = (v4[0] & 0x0Fu) * 4u;
    const size_t total = std::min<size_t>(static_cast<size_t>(v4[2] << 8 | v4[3]), frame.size() - ipOffset);
    if (headerLength < 20 || headerLength > total) return {};
    const uint8_t transportProtocol = v4[9] == 1 ? 58 : v4[9];
    const uint16_t flagsAndOffset = static_cast<uint16_t>(v4[6] << 8 | v4[7]);
    if (chain.empty() && (flagsAndOffset & 0x3FFF) != 0)
        chain.push_back(
            {44, 8, static_cast<uint16_t>(flagsAndOffset & 0x1FFF), (flagsAndOffset & 0x2000) != 0});
    std::vector<uint8_t> headers;
    for (size_t i = 0; i < chain.size(); ++i) {
        const uint8_t next = i + 1 < chain.size() ? chain[i + 1].type : transportProtocol;
        if (chain[i].type == 44) {
            headers.insert(headers.end(), {next, 0});
            Put16(headers,
                  static_cast<uint16_t>(chain[i].fragmentOffset << 3 | (chain[i].moreFragments ? 1 : 0)));
            Put32(headers, 0x00ABCDEF);
        } else {
            const uint32_t bytes = chain[i].bytes < 8 ? 8 : chain[i].bytes;
            headers.push_back(next);
            headers.push_back(static_cast<uint8_t>(bytes / 8 - 1));
            headers.resize(headers.size() + bytes - 2, 0);
        }
    }
    const size_t length = headers.size() + total - headerLength;
    std::vector<uint8_t> ip = {static_cast<uint8_t>(0x60 | v4[1] >> 4), static_cast<uint8_t>(v4[1] << 4), 0,
                               0};
    Put16(ip, payloadLength.value_or(static_cast<uint16_t>(length)));
    ip.push_back(chain.empty() ? transportProtocol : chain[0].type);
    ip.push_back(v4[8]);
    for (size_t at : {size_t{12}, size_t{16}}) {
        const uint32_t address =
            static_cast<uint32_t>(v4[at] << 24 | v4[at + 1] << 16 | v4[at + 2] << 8 | v4[at + 3]);
        for (uint8_t byte : Ipv6TwinAddress(address)) ip.push_back(byte);
    }
    ip.insert(ip.end(), headers.begin(), headers.end());
    ip.insert(ip.end(), v4 + headerLength, v4 + total);
    std::vector<uint8_t> twin(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(ipOffset));
    if (snap) {
        twin[12] = static_cast<uint8_t>((8 + ip.size()) >> 8);
        twin[13] = static_cast<uint8_t>(8 + ip.size());
        twin[20] = 0x86, twin[21] = 0xDD;
    } else {
        twin[12] = 0x86, twin[13] = 0xDD;
    }
    twin.insert(twin.end(), ip.begin(), ip.end());
    return twin;
}

// The IPv6 twin of the frame of spec (see Ipv6TwinOf).
inline std::vector<uint8_t> BuildIpv6Frame(const FrameSpec& spec,
                                           const std::vector<Ipv6Extension>& chain = {},
                                           std::optional<uint16_t> payloadLength = std::nullopt) {
    FrameSpec plain = spec;
    plain.totalLength.reset();
    return Ipv6TwinOf(BuildFrame(plain), chain, payloadLength);
}
