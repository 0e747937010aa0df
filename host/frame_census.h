// The host's own count of the frames a run offered: which frames the library examines and why the
// others are not (FrameView::Decode, host/frame_decoder.h), so that frames = examined + the sum of the
// reasons.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "host/frame_decoder.h"
#include "host/ipv4_reassembler.h"

constexpr size_t kNotExaminedReasons = 6;

// The fate of a frame as FrameView::Decode finds it (ipv6: the library inspects IPv6).
FrameFate ClassifyFrame(const uint8_t* frame, uint32_t length, bool ipv6 = false);
// "not_ipv4", "ipv6", "vlan_tagged", "later_fragment", "header_truncated", "other_protocol".
const char* NotExaminedKey(FrameFate fate);

// The counters of a run or of one capture.
struct FrameCounters {
    uint64_t frames = 0;
    uint64_t bytes = 0;  // captured bytes, as read
    uint64_t examined = 0;
    std::array<uint64_t, kNotExaminedReasons> notExamined{};  // by FrameFate - 1
    uint64_t vlanTagsRemoved = 0;                             // frames whose tags the reader removed
    uint64_t ipv4 = 0;                                        // frames whose link layer carries IPv4
    uint64_t ipv6 = 0;                                        // and IPv6
    uint64_t matches = 0;
    uint64_t drops = 0;
    uint64_t rawTraffic = 0;
    // Fragments put together by the host. A datagram counts as the one frame that completed it; its
    // other fragments count as later_fragment (their bytes reached the library in the datagram).
    ReassemblyCounters reassembly;

    // ipVersion: FrameView's (4, 6, or 0 for neither).
    void CountFrame(FrameFate fate, uint32_t capturedBytes, bool tagsRemoved, uint8_t ipVersion = 0);
    void Add(const FrameCounters& other);
    // The counts without the reassembly ones (the EVE stats object), and FromJson of that form, with
    // the reassembly counts read from "reassembly" when it is there.
    nlohmann::ordered_json ToJson() const;
    static FrameCounters FromJson(const nlohmann::json& json);
};
