// Test helper: builds link-layer frames (Ethernet II or 802.3 with LLC/SNAP) carrying IPv4 with a TCP,
// UDP or ICMP header and a payload, with every header field open to the test, including lying ones.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

struct FrameSpec {
    bool snap = false;
    uint8_t protocol = 6;  // 6 TCP, 17 UDP, 1 ICMP, anything else
    std::string srcAddr = "10.0.0.1";
    std::string dstAddr = "10.0.0.2";
    uint8_t tos = 0;
    uint8_t ttl = 64;
    uint16_t flagsAndOffset = 0;          // host order: 0x4000 don't fragment, low 13 bits the offset
    uint8_t ipHeaderWords = 5;            // header length field; options bytes are zeros
    std::optional<uint16_t> totalLength;  // overrides the true IP total length
    uint16_t srcPort = 40000;
    uint16_t dstPort = 80;
    uint8_t tcpFlags = 0x18;  // psh|ack
    uint16_t window = 8192;
    uint8_t tcpHeaderWords = 5;  // data-offset field; option bytes are zeros
    uint8_t icmpType = 8;
    uint8_t icmpCode = 0;
    std::string payload;
};

inline void PutBigEndian16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<uint8_t>(value);
}

inline void PutAddress(std::vector<uint8_t>& bytes, size_t at, const std::string& dotted) {
    uint32_t address = inet_addr(dotted.c_str());  // network order in memory
    std::memcpy(&bytes[at], &address, 4);
}

inline std::vector<uint8_t> TransportHeader(const FrameSpec& spec) {
    std::vector<uint8_t> header;
    if (spec.protocol == 6) {
        header.assign(spec.tcpHeaderWords < 5 ? 20 : spec.tcpHeaderWords * 4u, 0);
        PutBigEndian16(header, 0, spec.srcPort);
        PutBigEndian16(header, 2, spec.dstPort);
        header[12] = static_cast<uint8_t>(spec.tcpHeaderWords << 4);
        header[13] = spec.tcpFlags;
        PutBigEndian16(header, 14, spec.window);
    } else if (spec.protocol == 17) {
        header.assign(8, 0);
        PutBigEndian16(header, 0, spec.srcPort);
        PutBigEndian16(header, 2, spec.dstPort);
        PutBigEndian16(header, 4, static_cast<uint16_t>(8 + spec.payload.size()));
    } else {
        header.assign(8, 0);
        header[0] = spec.icmpType;
        header[1] = spec.icmpCode;
    }
    return header;
}

inline std::vector<uint8_t> BuildFrame(const FrameSpec& spec) {
    std::vector<uint8_t> ip(spec.ipHeaderWords < 5 ? 20 : spec.ipHeaderWords * 4u, 0);
    std::vector<uint8_t> transport = TransportHeader(spec);
    size_t total = ip.size() + transport.size() + spec.payload.size();
    ip[0] = static_cast<uint8_t>(0x40 | (spec.ipHeaderWords & 0x0F));
    ip[1] = spec.tos;
    PutBigEndian16(ip, 2, spec.totalLength.value_or(static_cast<uint16_t>(total)));
    PutBigEndian16(ip, 6, spec.flagsAndOffset);
    ip[8] = spec.ttl;
    ip[9] = spec.protocol;
    PutAddress(ip, 12, spec.srcAddr);
    PutAddress(ip, 16, spec.dstAddr);

    std::vector<uint8_t> frame = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};
    if (spec.snap) {
        size_t llcLength = 8 + total;
        frame.push_back(static_cast<uint8_t>(llcLength >> 8));
        frame.push_back(static_cast<uint8_t>(llcLength));
        frame.insert(frame.end(), {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00});
    } else {
        frame.insert(frame.end(), {0x08, 0x00});
    }
    frame.insert(frame.end(), ip.begin(), ip.end());
    frame.insert(frame.end(), transport.begin(), transport.end());
    frame.insert(frame.end(), spec.payload.begin(), spec.payload.end());
    return frame;
}

inline FrameSpec TcpSpec(uint16_t dstPort, std::string payload = "") {
    FrameSpec spec;
    spec.dstPort = dstPort;
    spec.payload = std::move(payload);
    return spec;
}

inline FrameSpec UdpSpec(uint16_t dstPort, std::string payload = "") {
    FrameSpec spec = TcpSpec(dstPort, std::move(payload));
    spec.protocol = 17;
    return spec;
}

inline FrameSpec IcmpSpec(uint8_t type, std::string payload = "") {
    FrameSpec spec;
    spec.protocol = 1;
    spec.icmpType = type;
    spec.payload = std::move(payload);
    return spec;
}
