// IpPacket: where the transport header of an IPv4 or IPv6 packet (network layer first) starts, as
// guard's flow table and reject answers need it. IPv6 extension headers (hop-by-hop, routing,
// destination options, fragment) are followed up to a bound. Every read is checked against the
// packet's length.
#pragma once

#include <cstdint>
#include <optional>

struct IpPacket {
    int version = 0;                  // 4 or 6
    uint8_t protocol = 0;             // of the transport header
    uint32_t transport = 0;           // its offset
    bool firstFragment = true;        // false for a later fragment (which has no transport header)
    const uint8_t* source = nullptr;  // 4 or 16 bytes, in the packet
    const uint8_t* destination = nullptr;

    uint32_t AddressLength() const { return version == 4 ? 4u : 16u; }

    // nullopt for a packet that is no IPv4 or IPv6 or is cut short before its transport header's
    // offset is known.
    static std::optional<IpPacket> Parse(const uint8_t* packet, uint32_t length);
};

inline uint16_t ReadBigEndian16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}
