// EventFlow: what an event tells of its frame's flow (IP version, addresses, protocol, ports or ICMP
// type and code), and the two keys that tie events of one flow together: a flow number (the same for
// both directions of a flow) and its Community ID (v1), the flow hash that other network monitors
// write beside their events.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

struct FrameView;

struct EventFlow {
    uint8_t ipVersion = 0;             // 4 or 6; 0 when the frame's flow is not known
    uint8_t protocol = 0;              // IP protocol number: 6 TCP, 17 UDP, 1 ICMP, 58 ICMPv6, ...
    std::array<uint8_t, 16> source{};  // network byte order; IPv4 in the first 4 bytes
    std::array<uint8_t, 16> destination{};
    bool hasPorts = false;    // TCP or UDP with its ports (a first or only fragment)
    uint16_t sourcePort = 0;  // host byte order
    uint16_t destinationPort = 0;
    bool hasIcmp = false;  // ICMP or ICMPv6 with its type and code
    uint8_t icmpType = 0;
    uint8_t icmpCode = 0;

    static EventFlow Ipv4(uint8_t protocol, uint32_t source, uint32_t destination);
    // The flow of a decoded frame (ipVersion 0 when the frame does not hold its IP header).
    static EventFlow FromFrame(const FrameView& view);
    size_t AddressLength() const { return ipVersion == 6 ? 16 : 4; }
    // The source or destination as text ("192.0.2.1", "2001:db8::1") into buffer, which holds
    // kAddressTextSize bytes; answers the text's length (0 when the flow is not known).
    static constexpr size_t kAddressTextSize = 46;
    size_t SourceText(char* buffer) const;
    size_t DestinationText(char* buffer) const;
};

// Dotted form of an IPv4 address (network byte order) into text, which holds 16 bytes; its length.
size_t FormatIpv4(uint32_t address, char* text);

struct FlowKeys {
    static constexpr size_t kCommunityIdLength = 30;  // "1:" and the base64 of a 20-byte digest

    uint64_t flowId = 0;  // below 2^53, so that readers that hold JSON numbers as doubles keep it
    std::array<char, kCommunityIdLength> communityId{};

    std::string_view CommunityId() const { return {communityId.data(), communityId.size()}; }
};

// The keys of a known flow (ipVersion 4 or 6); seed 0 is the Community ID's default.
FlowKeys KeysOf(const EventFlow& flow, uint16_t seed = 0);
