// ClassifyFrame and the run counters.
#include "host/frame_census.h"

#include "host/ether_types.h"

namespace {

constexpr uint32_t kEthernetHeader = 14;
constexpr uint32_t kSnapHeader = 22;
constexpr uint32_t kMaxIeee8023Length = 1518;
constexpr uint32_t kMinIpHeader = 20;
constexpr uint32_t kMinTcpHeader = 20;
constexpr uint32_t kUdpOrIcmpHeader = 8;
constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;
constexpr uint8_t kIcmp = 1;

// The fate of a frame by its link layer alone; kExamined with *ipOffset set when IPv4 follows.
FrameFate LinkFate(const uint8_t* frame, uint32_t length, uint32_t* ipOffset) {
    if (length < kEthernetHeader) return FrameFate::kHeaderTruncated;
    uint16_t type = ReadBigEndian16(frame + 12);
    if (type <= kMaxIeee8023Length && length >= kSnapHeader && frame[14] == 0xAA && frame[15] == 0xAA) {
        type = ReadBigEndian16(frame + 20);
        *ipOffset = kSnapHeader;
    } else {
        *ipOffset = kEthernetHeader;
    }
    if (type == kEtherTypeIpv4) return FrameFate::kExamined;
    if (type == kEtherTypeIpv6) return FrameFate::kIpv6;
    if (IsVlanType(type) && *ipOffset == kEthernetHeader) return FrameFate::kVlanTagged;
    return FrameFate::kNotIpv4;
}

FrameFate IpFate(const uint8_t* ip, uint32_t available) {
    if (available < kMinIpHeader) return FrameFate::kHeaderTruncated;
    uint32_t headerLength = (ip[0] & 0x0Fu) * 4u;
    if (headerLength < kMinIpHeader || headerLength > available) return FrameFate::kHeaderTruncated;
    uint8_t protocol = ip[9];
    if (protocol != kTcp && protocol != kUdp && protocol != kIcmp) return FrameFate::kOtherProtocol;
    if ((ReadBigEndian16(ip + 6) & 0x1FFFu) != 0) return FrameFate::kLaterFragment;
    uint32_t totalLength = ReadBigEndian16(ip + 2);
    uint32_t ipEnd = totalLength < available ? totalLength : available;
    if (ipEnd < headerLength) return FrameFate::kHeaderTruncated;
    uint32_t transportAvailable = ipEnd - headerLength;
    uint32_t transportLength = kUdpOrIcmpHeader;
    if (protocol == kTcp) {
        if (transportAvailable < kMinTcpHeader) return FrameFate::kHeaderTruncated;
        transportLength = (ip[headerLength + 12] >> 4) * 4u;
        if (transportLength < kMinTcpHeader) return FrameFate::kHeaderTruncated;
    }
    return transportLength > transportAvailable ? FrameFate::kHeaderTruncated : FrameFate::kExamined;
}

}  // namespace

FrameFate ClassifyFrame(const uint8_t* frame, uint32_t length) {
    if (frame == nullptr || length == 0) return FrameFate::kHeaderTruncated;
    uint32_t ipOffset = 0;
    FrameFate fate = LinkFate(frame, length, &ipOffset);
    if (fate != FrameFate::kExamined) return fate;
    return IpFate(frame + ipOffset, length - ipOffset);
}

uint8_t LinkIpVersion(const uint8_t* frame, uint32_t length) {
    uint32_t ipOffset = 0;
    if (frame == nullptr) return 0;
    FrameFate fate = LinkFate(frame, length, &ipOffset);
    return fate == FrameFate::kExamined ? 4 : fate == FrameFate::kIpv6 ? 6 : 0;
}

const char* NotExaminedKey(FrameFate fate) {
    switch (fate) {
        case FrameFate::kNotIpv4:
            return "not_ipv4";
        case FrameFate::kIpv6:
            return "ipv6";
        case FrameFate::kVlanTagged:
            return "vlan_tagged";
        case FrameFate::kLaterFragment:
            return "later_fragment";
        case FrameFate::kHeaderTruncated:
            return "header_truncated";
        case FrameFate::kOtherProtocol:
            return "other_protocol";
        case FrameFate::kExamined:
            break;
    }
    return "examined";
}

void FrameCounters::CountFrame(FrameFate fate, uint32_t capturedBytes, bool tagsRemoved, uint8_t ipVersion) {
    ++frames;
    ipv4 += ipVersion == 4 ? 1 : 0;
    ipv6 += ipVersion == 6 ? 1 : 0;
    bytes += capturedBytes;
    if (tagsRemoved) ++vlanTagsRemoved;
    if (fate == FrameFate::kExamined) {
        ++examined;
    } else {
        ++notExamined[static_cast<size_t>(fate) - 1];
    }
}

void FrameCounters::Add(const FrameCounters& other) {
    frames += other.frames;
    bytes += other.bytes;
    examined += other.examined;
    for (size_t i = 0; i < kNotExaminedReasons; ++i) notExamined[i] += other.notExamined[i];
    vlanTagsRemoved += other.vlanTagsRemoved;
    ipv4 += other.ipv4;
    ipv6 += other.ipv6;
    matches += other.matches;
    drops += other.drops;
    rawTraffic += other.rawTraffic;
}

nlohmann::ordered_json FrameCounters::ToJson() const {
    nlohmann::ordered_json json;
    json["frames"] = frames;
    json["bytes"] = bytes;
    json["examined"] = examined;
    nlohmann::ordered_json reasons = nlohmann::ordered_json::object();
    for (size_t i = 0; i < kNotExaminedReasons; ++i)
        reasons[NotExaminedKey(static_cast<FrameFate>(i + 1))] = notExamined[i];
    json["not_examined"] = reasons;
    json["vlan_tags_removed"] = vlanTagsRemoved;
    json["ipv4"] = ipv4;
    json["ipv6"] = ipv6;
    json["matches"] = matches;
    json["drops"] = drops;
    json["raw_traffic"] = rawTraffic;
    return json;
}

FrameCounters FrameCounters::FromJson(const nlohmann::json& json) {
    FrameCounters counters;
    counters.frames = json.value("frames", uint64_t{0});
    counters.bytes = json.value("bytes", uint64_t{0});
    counters.examined = json.value("examined", uint64_t{0});
    if (json.contains("not_examined")) {
        const nlohmann::json& reasons = json["not_examined"];
        for (size_t i = 0; i < kNotExaminedReasons; ++i)
            counters.notExamined[i] =
                reasons.value(NotExaminedKey(static_cast<FrameFate>(i + 1)), uint64_t{0});
    }
    counters.vlanTagsRemoved = json.value("vlan_tags_removed", uint64_t{0});
    counters.ipv4 = json.value("ipv4", uint64_t{0});
    counters.ipv6 = json.value("ipv6", uint64_t{0});
    counters.matches = json.value("matches", uint64_t{0});
    counters.drops = json.value("drops", uint64_t{0});
    counters.rawTraffic = json.value("raw_traffic", uint64_t{0});
    return counters;
}
