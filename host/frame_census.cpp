// ClassifyFrame and the run counters.
#include "host/frame_census.h"

// Sorts frames by fate and keeps the totals of a run. A frame's fate goes to CountFrame, which
// adds it either to examined or to one slot of notExamined; Add sums the counters of several
// captures, and ToJson and FromJson carry them to and from JSON. The slot of a reason is its
// FrameFate value minus one, which ties the array, NotExaminedKey and both JSON loops to the order
// of the enumerators.
FrameFate ClassifyFrame(const uint8_t* frame, uint32_t length, bool ipv6) {
    return FrameView::Decode(frame, length, ipv6).fate;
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
    // The IP version is counted apart from the fate: a frame cut short behind its fixed IPv4
    // header adds to ipv4 and to a reason, so ipv4 + ipv6 can exceed examined.
    ipv4 += ipVersion == 4 ? 1 : 0;
    ipv6 += ipVersion == 6 ? 1 : 0;
    bytes += capturedBytes;
    if (tagsRemoved) ++vlanTagsRemoved;
    if (fate == FrameFate::kExamined) {
        ++examined;
    } else {
        // kExamined is 0 and has no slot, so kNotIpv4 (1) lands in slot 0 and kOtherProtocol (6)
        // in slot 5. A further reason needs a larger kNotExaminedReasons, or this would write past
        // the array.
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
    reassembly.Add(other.reassembly);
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
    // operator[] on a const json needs the key to exist, hence the test first. Without the object
    // the reasons stay zero, just as a missing count reads as 0.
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
    if (json.contains("reassembly")) counters.reassembly = ReassemblyCounters::FromJson(json["reassembly"]);
    return counters;
}
