// Link-layer knowledge that the capture reader and the frame census share: the EtherTypes they tell
// apart and the byte order of header fields.
#pragma once

#include <cstdint>

constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint16_t kEtherTypeIpv6 = 0x86DD;

// A 16-bit header field as it lies in the frame (network order).
inline uint16_t ReadBigEndian16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

// A VLAN tag: 802.1Q, 802.1ad, or the older 0x9100 double tag.
inline bool IsVlanType(uint16_t type) {
    return type == 0x8100 || type == 0x88A8 || type == 0x9100;
}
