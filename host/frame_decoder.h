// The host's one decoder of the frames it offers to the pipe: whether the library examines a frame and,
// if not, why (the frame census); its IP addresses, protocol and ports (direction, application and socket
// owner); where its IP header lies (fragment reassembly). The tests are those of the library's own
// decode, which a differential test holds equal: Ethernet II or IEEE 802.3 LLC/SNAP, IPv4 (and IPv6 when
// the host turned it on), a first or only fragment, TCP, UDP or ICMP (ICMPv6) with its whole header.
//
// The IP version is the link layer's word: type 0x0800 is decoded as IPv4 and 0x86DD as IPv6, whatever
// the version field of the header says. The library's described IPv4 decode does not look at that field,
// and the host follows the library so that a frame the library matches has the addresses, direction and
// application the library's report implies (and a lying version field is no way around the rules).
#pragma once

#include <cstdint>

enum class FrameFate : uint8_t {
    kExamined,
    kNotIpv4,          // another link-layer payload: ARP, spanning tree, LLC without SNAP, ...
    kIpv6,             // EtherType 0x86DD, not inspected: IPv6 turned off, or a chain of more than
                       // kMaxIpv6ExtensionHeaders extension headers
    kVlanTagged,       // 802.1Q/802.1ad tags still in front (more than the reader removes)
    kLaterFragment,    // a fragment other than the first
    kHeaderTruncated,  // the frame ends inside its Ethernet, IP, extension or transport header
    kOtherProtocol,    // IP carrying neither TCP, UDP nor ICMP (ICMPv6 for IPv6)
};

// Extension headers an IPv6 frame may carry in front of its transport header and still be examined.
constexpr uint32_t kMaxIpv6ExtensionHeaders = 8;

constexpr uint8_t kIpProtocolIcmp = 1;
constexpr uint8_t kIpProtocolTcp = 6;
constexpr uint8_t kIpProtocolUdp = 17;
constexpr uint8_t kIpProtocolIcmpv6 = 58;

struct FrameView {
    FrameFate fate = FrameFate::kHeaderTruncated;
    // 4 or 6 when the link layer carries IP and the frame holds its fixed header (20 or 40 bytes):
    // the addresses are then set, whatever the fate.
    uint8_t ipVersion = 0;
    uint32_t ipOffset = 0;  // start of the IP header in the frame
    // IPv4: the protocol field. IPv6: the last next-header value the chain reached.
    uint8_t protocol = 0;
    uint32_t sourceAddress = 0;  // IPv4, network byte order, as in the frame (0 for IPv6)
    uint32_t destinationAddress = 0;
    uint8_t sourceIpv6[16] = {};  // IPv6, as in the frame (zeros for IPv4)
    uint8_t destinationIpv6[16] = {};
    bool hasPorts = false;    // TCP or UDP of a first or only fragment whose ports the frame holds
    uint16_t sourcePort = 0;  // host byte order
    uint16_t destinationPort = 0;
    // Start of the transport header in the frame when hasPorts (guard's flow table and reject answers).
    uint32_t transportOffset = 0;
    bool hasIcmp = false;  // ICMP (ICMPv6) of a first or only fragment whose type and code the frame holds
    uint8_t icmpType = 0;
    uint8_t icmpCode = 0;

    bool IsIpv4() const { return ipVersion == 4; }
    bool IsIpv6() const { return ipVersion == 6; }
    // ipv6: whether the library inspects IPv6 (the host turned it on); off, IPv6 frames are kIpv6.
    static FrameView Decode(const uint8_t* frame, uint32_t length, bool ipv6 = false);
};

// The words of a fate for people ("not IPv4 over Ethernet II or IEEE 802.3 LLC/SNAP", ...).
const char* FrameFateText(FrameFate fate);
