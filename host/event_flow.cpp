// EventFlow's texts and the flow keys: the Community ID (v1) hashes, with SHA-1, the seed, the two
// endpoints in a fixed order, the protocol and the ports (for ICMP the type and the type's answer, or
// the code when the type has none); the flow number is taken from the same digest.
#include "host/event_flow.h"

#include <arpa/inet.h>
#include <nettle/base64.h>
#include <nettle/sha1.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "host/frame_decoder.h"

namespace {

// Derives direction-independent keys and address texts from a frame's flow. FromFrame copies the
// decoded header fields into an EventFlow, and KeysOf puts the two endpoints in a fixed order,
// lays them out as bytes and hashes them once with SHA-1. Both the Community ID and the flow
// number come from that digest, so a change to the byte layout or the seed alters both. Addresses
// stay in network byte order throughout, while ports are in host order until they are written into
// the hash input.
constexpr uint8_t kIcmp = 1;
constexpr uint8_t kIcmpv6 = 58;
constexpr uint64_t kFlowIdMask = (uint64_t{1} << 53) - 1;

// The ICMP types that have an answer (requests and replies), as the Community ID pairs them.
int IcmpAnswer(uint8_t protocol, uint8_t type) {
    static constexpr std::pair<uint8_t, uint8_t> kIcmpPairs[] = {
        {8, 0}, {13, 14}, {15, 16}, {10, 9}, {17, 18}};
    static constexpr std::pair<uint8_t, uint8_t> kIcmpv6Pairs[] = {{128, 129}, {130, 131}, {133, 134},
                                                                   {135, 136}, {139, 140}, {144, 145}};
    // Looks in both columns, so 8 gives 0 and 0 gives 8; a type in neither, such as 3, gives -1.
    auto answer = [type](const auto& pairs) {
        for (const auto& [request, reply] : pairs) {
            if (type == request) return static_cast<int>(reply);
            if (type == reply) return static_cast<int>(request);
        }
        return -1;
    };
    return protocol == kIcmp ? answer(kIcmpPairs) : protocol == kIcmpv6 ? answer(kIcmpv6Pairs) : -1;
}

size_t AddressText(const EventFlow& flow, const std::array<uint8_t, 16>& address, char* buffer) {
    static_assert(EventFlow::kAddressTextSize >= INET6_ADDRSTRLEN);
    // Terminated first, so that an unknown flow leaves an empty string.
    buffer[0] = '\0';
    if (flow.ipVersion == 4) {
        uint32_t address4 = 0;
        std::memcpy(&address4, address.data(), 4);
        return FormatIpv4(address4, buffer);
    }
    if (flow.ipVersion != 6) return 0;
    if (inet_ntop(flow.ipVersion == 6 ? AF_INET6 : AF_INET, address.data(), buffer,
                  EventFlow::kAddressTextSize) == nullptr)
        return 0;
    return std::strlen(buffer);
}

// Writes the high byte first whatever the host's byte order: 443 becomes 01 BB. The seed is
// written the same way.
void PutPort(uint8_t* at, uint16_t port) {
    at[0] = static_cast<uint8_t>(port >> 8);
    at[1] = static_cast<uint8_t>(port);
}

}  // namespace

// Takes the bytes in memory order, which for a network-order address is the order of the dotted
// form. The longest text has 15 characters, which with the terminator fills the 16 bytes exactly.
size_t FormatIpv4(uint32_t address, char* text) {
    uint8_t bytes[4];
    std::memcpy(bytes, &address, 4);
    char* at = text;
    for (int i = 0; i < 4; ++i) {
        if (i != 0) *at++ = '.';
        at = std::to_chars(at, text + INET_ADDRSTRLEN, bytes[i]).ptr;
    }
    *at = '\0';
    return static_cast<size_t>(at - text);
}

EventFlow EventFlow::Ipv4(uint8_t protocol, uint32_t source, uint32_t destination) {
    EventFlow flow;
    flow.ipVersion = 4;
    flow.protocol = protocol;
    std::memcpy(flow.source.data(), &source, 4);
    std::memcpy(flow.destination.data(), &destination, 4);
    return flow;
}

size_t EventFlow::SourceText(char* buffer) const {
    return AddressText(*this, source, buffer);
}

size_t EventFlow::DestinationText(char* buffer) const {
    return AddressText(*this, destination, buffer);
}

EventFlow EventFlow::FromFrame(const FrameView& view) {
    EventFlow flow;
    if (view.IsIpv6()) {
        flow.ipVersion = 6;
        flow.protocol = view.protocol;
        std::copy(std::begin(view.sourceIpv6), std::end(view.sourceIpv6), flow.source.begin());
        std::copy(std::begin(view.destinationIpv6), std::end(view.destinationIpv6), flow.destination.begin());
    } else if (view.IsIpv4()) {
        flow = Ipv4(view.protocol, view.sourceAddress, view.destinationAddress);
    } else {
        // ipVersion is still 0 here, which marks the flow as unknown.
        return flow;
    }
    flow.hasPorts = view.hasPorts;
    flow.sourcePort = view.sourcePort;
    flow.destinationPort = view.destinationPort;
    flow.hasIcmp = view.hasIcmp;
    flow.icmpType = view.icmpType;
    flow.icmpCode = view.icmpCode;
    return flow;
}

FlowKeys KeysOf(const EventFlow& flow, uint16_t seed) {
    const size_t length = flow.AddressLength();
    const uint8_t* first = flow.source.data();
    const uint8_t* second = flow.destination.data();
    bool ports = flow.hasPorts || flow.hasIcmp;
    uint16_t firstPort = flow.sourcePort, secondPort = flow.destinationPort;
    bool oneWay = false;
    if (flow.hasIcmp) {
        int answer = IcmpAnswer(flow.protocol, flow.icmpType);
        firstPort = flow.icmpType;
        // An echo request from A to B gives A with 8 and B with 0. The reply from B gives B with 0
        // and A with 8, which the ordering below turns into the same pair.
        secondPort = answer >= 0 ? static_cast<uint16_t>(answer) : flow.icmpCode;
        // A type and its code are not two matching ends, so such a message keeps its direction and
        // is not swapped.
        oneWay = answer < 0;
    }
    // The smaller (address, port) endpoint first, so that both directions give one key.
    int order = std::memcmp(first, second, length);
    // Network byte order makes memcmp a numeric comparison. The ports decide only when both
    // addresses are equal, as in traffic of a host with itself.
    if (!oneWay && (order > 0 || (order == 0 && firstPort > secondPort))) {
        std::swap(first, second);
        std::swap(firstPort, secondPort);
    }
    // Sized for the longest case, IPv6 with ports, which uses all 40 bytes; IPv4 with ports uses
    // 16. Only the first at bytes are hashed.
    uint8_t input[2 + 16 + 16 + 2 + 4];
    size_t at = 0;
    PutPort(input, seed);
    at += 2;
    std::memcpy(input + at, first, length);
    at += length;
    std::memcpy(input + at, second, length);
    at += length;
    input[at++] = flow.protocol;
    // A padding byte of the Community ID layout; it takes part in the hash.
    input[at++] = 0;
    if (ports) {
        PutPort(input + at, firstPort);
        PutPort(input + at + 2, secondPort);
        at += 4;
    }
    sha1_ctx context;
    sha1_init(&context);
    sha1_update(&context, at, input);
    uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_digest(&context, sizeof digest, digest);

    FlowKeys keys;
    static_assert(FlowKeys::kCommunityIdLength == 2 + BASE64_ENCODE_RAW_LENGTH(SHA1_DIGEST_SIZE));
    keys.communityId[0] = '1';
    keys.communityId[1] = ':';
    // Writes 28 characters and no terminator, so the array must be read with its length, as
    // CommunityId does.
    base64_encode_raw(keys.communityId.data() + 2, sizeof digest, digest);
    // Reads the first 8 digest bytes as a big-endian number. The mask then drops the top 11 bits,
    // that is the first byte and the upper three bits of the second.
    for (size_t i = 0; i < 8; ++i) keys.flowId = keys.flowId << 8 | digest[i];
    keys.flowId &= kFlowIdMask;
    return keys;
}
