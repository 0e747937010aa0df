// Fuzz target for the IPv6 decode: the input, behind an Ethernet header of type 0x86DD, is decoded by
// the engine (IdsDecodeIpv6) and by the host's frame decoder, from a buffer of exactly its size; the
// two must agree on whether the frame is examined (and why not) and where its transport header lies,
// and what the engine reports must lie inside the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/ipv6.h"
#include "host/frame_decoder.h"

namespace {

FrameFate HostFateOf(uint32_t fate) {
    switch (fate) {
        case IDS_IPV6_EXAMINED:
            return FrameFate::kExamined;
        case IDS_IPV6_CHAIN_TOO_LONG:
            return FrameFate::kIpv6;
        case IDS_IPV6_LATER_FRAGMENT:
            return FrameFate::kLaterFragment;
        case IDS_IPV6_OTHER_PROTOCOL:
            return FrameFate::kOtherProtocol;
        default:
            return FrameFate::kHeaderTruncated;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 70000) return 0;
    const size_t length = 14 + size;
    std::unique_ptr<uint8_t[]> frame(new uint8_t[length]);
    std::memset(frame.get(), 0, 12);
    frame[12] = 0x86;
    frame[13] = 0xDD;
    if (size != 0) std::memcpy(frame.get() + 14, data, size);
    Ipv6Headers headers;
    const uint32_t fate = IdsDecodeIpv6(frame.get() + 14, static_cast<uint32_t>(size), &headers);
    const FrameView view = FrameView::Decode(frame.get(), static_cast<uint32_t>(length), true);
    if (view.fate != HostFateOf(fate)) std::abort();
    if (fate == IDS_IPV6_EXAMINED) {
        if (headers.ipEnd > size || headers.transportOffset + headers.transportLength > headers.ipEnd)
            std::abort();
        if (view.protocol != headers.protocol) std::abort();
        bool ports = headers.protocol != IDS_PROTO_ICMPV6;
        if (view.hasPorts != ports) std::abort();
        if (ports && view.destinationPort != (frame[14 + headers.transportOffset + 2] << 8 |
                                              frame[14 + headers.transportOffset + 3]))
            std::abort();
    }
    return 0;
}
