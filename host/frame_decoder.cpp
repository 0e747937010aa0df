// FrameView::Decode: the link layer, then IPv4 or IPv6 with its extension-header chain, then the
// transport header, each read checked against the bytes the frame and the IP length hold.
#include "host/frame_decoder.h"

#include <cstring>

#include "host/ether_types.h"

namespace {

// Walks a frame from the outside in and records both what it finds and where the walk ends. Decode
// lets LinkFate locate the IP header, hands the rest to DecodeIpv4 or DecodeIpv6, and these fill
// the view through SetPorts before TransportFate judges the transport header. The view is filled
// as far as the bytes allow, so a frame that is not examined can still carry addresses and ports.
// Each step relies on the length checks of the one before, which keep the unsigned subtractions
// from wrapping.
constexpr uint32_t kEthernetHeader = 14;
constexpr uint32_t kSnapHeader = 22;
constexpr uint32_t kMaxIeee8023Length = 1518;
constexpr uint32_t kMinIpv4Header = 20;
constexpr uint32_t kIpv6Header = 40;
constexpr uint32_t kMinTcpHeader = 20;
constexpr uint32_t kUdpOrIcmpHeader = 8;
constexpr uint32_t kFragmentHeader = 8;
constexpr uint8_t kHopByHop = 0;
constexpr uint8_t kRouting = 43;
constexpr uint8_t kFragment = 44;
constexpr uint8_t kDestinationOptions = 60;

// The fate of a frame by its link layer alone: kExamined with *ipOffset and *type set when IP follows.
FrameFate LinkFate(const uint8_t* frame, uint32_t length, uint32_t* ipOffset, uint16_t* type) {
    if (length < kEthernetHeader) return FrameFate::kHeaderTruncated;
    *type = ReadBigEndian16(frame + 12);
    *ipOffset = kEthernetHeader;
    // A value up to 1518 is an IEEE 802.3 length, not a type. When 0xAA 0xAA announces SNAP, the
    // type stands at bytes 20 and 21 and IP starts at 22. The length test must come before the
    // reads of bytes 14 and 15.
    if (*type <= kMaxIeee8023Length && length >= kSnapHeader && frame[14] == 0xAA && frame[15] == 0xAA) {
        *type = ReadBigEndian16(frame + 20);
        *ipOffset = kSnapHeader;
    }
    if (*type == kEtherTypeIpv4 || *type == kEtherTypeIpv6) return FrameFate::kExamined;
    // A tag type counts only right behind the Ethernet addresses; one found inside a SNAP header
    // falls through to kNotIpv4.
    if (IsVlanType(*type) && *ipOffset == kEthernetHeader) return FrameFate::kVlanTagged;
    return FrameFate::kNotIpv4;
}

// The transport header of `protocol` in the `available` bytes behind the IP headers.
FrameFate TransportFate(uint8_t protocol, const uint8_t* transport, uint32_t available) {
    uint32_t transportLength = kUdpOrIcmpHeader;
    if (protocol == kIpProtocolTcp) {
        if (available < kMinTcpHeader) return FrameFate::kHeaderTruncated;
        // The upper four bits count 32-bit words: 0x50 gives 5 * 4 = 20 bytes, 0xF0 gives 60.
        // Below 5 the header would be shorter than its fixed part.
        transportLength = (transport[12] >> 4) * 4u;
        if (transportLength < kMinTcpHeader) return FrameFate::kHeaderTruncated;
    }
    return transportLength > available ? FrameFate::kHeaderTruncated : FrameFate::kExamined;
}

// The ports of TCP and UDP, the type and code of ICMP (ICMPv6), when the frame holds them.
void SetPorts(FrameView* view, const uint8_t* transport, uint32_t available) {
    // This asks for fewer bytes than TransportFate does: a TCP header cut after 4 bytes still
    // yields its ports, although the frame's fate is kHeaderTruncated.
    if (view->protocol == (view->ipVersion == 6 ? kIpProtocolIcmpv6 : kIpProtocolIcmp) && available >= 2) {
        view->hasIcmp = true;
        view->icmpType = transport[0];
        view->icmpCode = transport[1];
        return;
    }
    if ((view->protocol != kIpProtocolTcp && view->protocol != kIpProtocolUdp) || available < 4) return;
    view->hasPorts = true;
    view->sourcePort = ReadBigEndian16(transport);
    view->destinationPort = ReadBigEndian16(transport + 2);
}

FrameFate DecodeIpv4(const uint8_t* ip, uint32_t available, FrameView* view) {
    if (available < kMinIpv4Header) return FrameFate::kHeaderTruncated;
    // Version, protocol and addresses are stored before the header length is checked, so they stay
    // set when that check fails.
    view->ipVersion = 4;
    view->protocol = ip[9];
    std::memcpy(&view->sourceAddress, ip + 12, 4);
    std::memcpy(&view->destinationAddress, ip + 16, 4);
    uint32_t headerLength = (ip[0] & 0x0Fu) * 4u;
    if (headerLength < kMinIpv4Header || headerLength > available) return FrameFate::kHeaderTruncated;
    uint8_t protocol = ip[9];
    bool firstFragment = (ReadBigEndian16(ip + 6) & 0x1FFFu) == 0;
    if (firstFragment) SetPorts(view, ip + headerLength, available - headerLength);
    view->transportOffset = view->ipOffset + headerLength;
    // The protocol is tested before the fragment offset, so a later fragment of, say, GRE (47)
    // counts as kOtherProtocol and not as kLaterFragment.
    if (protocol != kIpProtocolTcp && protocol != kIpProtocolUdp && protocol != kIpProtocolIcmp)
        return FrameFate::kOtherProtocol;
    if (!firstFragment) return FrameFate::kLaterFragment;
    uint32_t totalLength = ReadBigEndian16(ip + 2);
    // The smaller of the two leaves out Ethernet padding: a 60-byte frame has 46 bytes behind its
    // 14-byte header, but a total length of 40 ends the packet at 40.
    uint32_t ipEnd = totalLength < available ? totalLength : available;
    if (ipEnd < headerLength) return FrameFate::kHeaderTruncated;
    return TransportFate(protocol, ip + headerLength, ipEnd - headerLength);
}

// IPv6: the fixed header, then hop-by-hop, routing, destination options and fragment headers (any
// order, at most kMaxIpv6ExtensionHeaders of them), then the transport header, all inside the payload
// length. Only a first fragment (offset 0) is examined.
FrameFate DecodeIpv6(const uint8_t* ip, uint32_t available, FrameView* view) {
    if (available < kIpv6Header) return FrameFate::kHeaderTruncated;
    view->ipVersion = 6;
    std::memcpy(view->sourceIpv6, ip + 8, 16);
    std::memcpy(view->destinationIpv6, ip + 24, 16);
    // From here on ipEnd is at least offset: the fixed header was checked, and the loop moves
    // offset only by lengths that fit. That is why ipEnd - offset cannot wrap.
    uint32_t ipEnd = kIpv6Header + ReadBigEndian16(ip + 4);
    if (ipEnd > available) ipEnd = available;
    uint8_t next = ip[6];
    uint32_t offset = kIpv6Header;
    bool firstFragment = true;
    for (uint32_t headers = 0;; ++headers) {
        view->protocol = next;
        bool options = next == kHopByHop || next == kRouting || next == kDestinationOptions;
        if (!options && next != kFragment) break;
        // Eight extension headers pass; finding a ninth ends the walk, before any of its bytes are
        // read.
        if (headers == kMaxIpv6ExtensionHeaders) return FrameFate::kIpv6;
        if (ipEnd - offset < 2) return FrameFate::kHeaderTruncated;
        // The length byte of an options or routing header leaves out its first 8 bytes: 0 means 8
        // bytes, 2 means 24. A fragment header has a fixed size, and its second byte is no length.
        uint32_t headerLength = options ? (ip[offset + 1] + 1u) * 8u : kFragmentHeader;
        if (ipEnd - offset < headerLength) return FrameFate::kHeaderTruncated;
        // The mask drops the low three bits, which hold the more-fragments flag: 0x0001 is a first
        // fragment with more to come, 0x0009 lies at offset 8.
        if (next == kFragment && (ReadBigEndian16(ip + offset + 2) & 0xFFF8u) != 0) firstFragment = false;
        next = ip[offset];
        offset += headerLength;
    }
    if (firstFragment) SetPorts(view, ip + offset, available - offset);
    view->transportOffset = view->ipOffset + offset;
    if (next != kIpProtocolTcp && next != kIpProtocolUdp && next != kIpProtocolIcmpv6)
        return FrameFate::kOtherProtocol;
    if (!firstFragment) return FrameFate::kLaterFragment;
    return TransportFate(next, ip + offset, ipEnd - offset);
}

}  // namespace

FrameView FrameView::Decode(const uint8_t* frame, uint32_t length, bool ipv6) {
    FrameView view;
    // A null frame keeps the view's defaults: kHeaderTruncated and no IP version.
    if (frame == nullptr) return view;
    uint16_t type = 0;
    view.fate = LinkFate(frame, length, &view.ipOffset, &type);
    if (view.fate != FrameFate::kExamined) return view;
    const uint8_t* ip = frame + view.ipOffset;
    uint32_t available = length - view.ipOffset;
    if (type == kEtherTypeIpv4) {
        view.fate = DecodeIpv4(ip, available, &view);
    } else {
        view.fate = DecodeIpv6(ip, available, &view);
        // The walk runs even when IPv6 is off, so the view still gets addresses and ports; only
        // the fate is replaced, whatever it was.
        if (!ipv6) view.fate = FrameFate::kIpv6;
    }
    return view;
}

const char* FrameFateText(FrameFate fate) {
    switch (fate) {
        case FrameFate::kExamined:
            return "examined";
        case FrameFate::kNotIpv4:
            return "not IPv4 over Ethernet II or IEEE 802.3 LLC/SNAP";
        case FrameFate::kIpv6:
            return "IPv6, not inspected (turned off, or more extension headers than are examined)";
        case FrameFate::kVlanTagged:
            return "VLAN tags in front of the IP header";
        case FrameFate::kLaterFragment:
            return "a later fragment: only the first fragment of a datagram is examined";
        case FrameFate::kHeaderTruncated:
            return "the frame ends inside its headers";
        case FrameFate::kOtherProtocol:
            return "another IP protocol: only TCP, UDP and ICMP are examined";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "not examined";
}
