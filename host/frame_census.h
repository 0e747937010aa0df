// The host's own count of the frames a run offered: which frames the library examines (IPv4 carried by
// Ethernet II or 802.3 LLC/SNAP, a first or only fragment, TCP, UDP or ICMP with its whole header) and
// why the others are not examined. Decided from the frame alone, with the same tests as the library's
// decode, so that frames = examined + the sum of the reasons.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>

enum class FrameFate : uint8_t {
    kExamined,
    kNotIpv4,          // another link-layer payload: ARP, spanning tree, LLC without SNAP, ...
    kIpv6,             // EtherType 0x86DD
    kVlanTagged,       // 802.1Q/802.1ad tags still in front (more than the reader removes)
    kLaterFragment,    // an IPv4 fragment other than the first
    kHeaderTruncated,  // the frame ends inside its Ethernet, IPv4 or transport header
    kOtherProtocol,    // IPv4 carrying neither TCP, UDP nor ICMP
};
constexpr size_t kNotExaminedReasons = 6;

FrameFate ClassifyFrame(const uint8_t* frame, uint32_t length);
// 4 or 6 when the frame's link layer carries IPv4 or IPv6 (whatever follows), else 0.
uint8_t LinkIpVersion(const uint8_t* frame, uint32_t length);
// "not_ipv4", "ipv6", "vlan_tagged", "later_fragment", "header_truncated", "other_protocol".
const char* NotExaminedKey(FrameFate fate);

// The counters of a run or of one capture.
struct FrameCounters {
    uint64_t frames = 0;
    uint64_t bytes = 0;  // captured bytes, as read
    uint64_t examined = 0;
    std::array<uint64_t, kNotExaminedReasons> notExamined{};  // by FrameFate - 1
    uint64_t vlanTagsRemoved = 0;                             // frames whose tags the reader removed
    uint64_t ipv4 = 0;                                        // frames of link-layer type IPv4
    uint64_t ipv6 = 0;                                        // and IPv6
    uint64_t matches = 0;
    uint64_t drops = 0;
    uint64_t rawTraffic = 0;

    // ipVersion: LinkIpVersion of the frame.
    void CountFrame(FrameFate fate, uint32_t capturedBytes, bool tagsRemoved, uint8_t ipVersion = 0);
    void Add(const FrameCounters& other);
    nlohmann::ordered_json ToJson() const;
    static FrameCounters FromJson(const nlohmann::json& json);
};
