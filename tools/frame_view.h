// FrameView: the few facts of an Ethernet frame that the host needs before it offers the frame to the
// pipe: whether it carries IPv4 (Ethernet II, or IEEE 802.3 with LLC/SNAP), its addresses, its IP
// protocol and, for TCP and UDP, its ports (for ICMP its type and code). Every read is checked against
// the frame's length.
#pragma once

#include <cstdint>
#include <cstring>

struct FrameView {
    bool ipv4 = false;
    uint32_t sourceAddress = 0;  // network byte order, as in the frame
    uint32_t destinationAddress = 0;
    uint8_t protocol = 0;
    bool hasPorts = false;
    uint16_t sourcePort = 0;  // host byte order
    uint16_t destinationPort = 0;
    bool hasIcmp = false;
    uint8_t icmpType = 0;
    uint8_t icmpCode = 0;

    static FrameView Decode(const uint8_t* frame, uint32_t length) {
        FrameView view;
        uint32_t ipOffset = IpOffset(frame, length);
        if (ipOffset == 0 || length < ipOffset + 20 || (frame[ipOffset] >> 4) != 4) return view;
        const uint8_t* ip = frame + ipOffset;
        view.ipv4 = true;
        view.protocol = ip[9];
        std::memcpy(&view.sourceAddress, ip + 12, 4);
        std::memcpy(&view.destinationAddress, ip + 16, 4);
        uint32_t headerLength = (ip[0] & 0x0Fu) * 4u;
        bool firstFragment = ((ip[6] & 0x1Fu) << 8 | ip[7]) == 0;
        bool tcpOrUdp = view.protocol == 6 || view.protocol == 17;
        if (tcpOrUdp && firstFragment && headerLength >= 20 && length >= ipOffset + headerLength + 4) {
            const uint8_t* transport = ip + headerLength;
            view.hasPorts = true;
            view.sourcePort = static_cast<uint16_t>(transport[0] << 8 | transport[1]);
            view.destinationPort = static_cast<uint16_t>(transport[2] << 8 | transport[3]);
        }
        if (view.protocol == 1 && firstFragment && headerLength >= 20 &&
            length >= ipOffset + headerLength + 2) {
            view.hasIcmp = true;
            view.icmpType = ip[headerLength];
            view.icmpCode = ip[headerLength + 1];
        }
        return view;
    }

  private:
    // Start of the IPv4 header: 14 behind an Ethernet II type 0x0800, 22 behind an 802.3 LLC/SNAP
    // header of type 0x0800; 0 for any other frame.
    static uint32_t IpOffset(const uint8_t* frame, uint32_t length) {
        if (length < 14) return 0;
        if (frame[12] == 0x08 && frame[13] == 0x00) return 14;
        uint32_t typeOrLength = static_cast<uint32_t>(frame[12] << 8 | frame[13]);
        if (typeOrLength > 1518 || length < 22) return 0;
        if (frame[14] != 0xAA || frame[15] != 0xAA) return 0;
        return frame[20] == 0x08 && frame[21] == 0x00 ? 22 : 0;
    }
};
