// The engine's IPv6 decode (extension-header chains of each kind, the bound on their number, later
// fragments, other protocols, frames cut at every byte read from buffers of exactly their size) and its
// address prefixes (text forms, list matching).
#include "engine/ipv6.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "doubles/frames.h"

namespace {

// The Ethernet header takes 14 bytes. The offsets in Ipv6Headers count from the IPv6 header behind
// it, so frame sizes are reduced by this much before they are compared.
constexpr uint32_t kIpOffset = 14;

// The length must lie between kIpOffset and the frame's size: below that the subtraction would
// wrap around, and above it the copy would read past the frame.
uint32_t Decode(const std::vector<uint8_t>& frame, Ipv6Headers* headers, size_t length) {
    // A buffer of exactly `length` bytes: a read behind it is a heap overflow the sanitizers report.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[length]);
    std::copy(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length), exact.get());
    return IdsDecodeIpv6(exact.get() + kIpOffset, static_cast<uint32_t>(length - kIpOffset), headers);
}

// One frame and the result expected for it. Both decode tests share these rows, so a new chain is
// also cut at every byte.
struct ChainCase {
    const char* name;
    FrameSpec spec;
    std::vector<Ipv6Extension> chain;
    uint32_t fate;
    uint32_t transportOffset;  // when examined
};

std::vector<ChainCase> ChainCases() {
    FrameSpec tcp = TcpFrame(80, "GET / HTTP/1.1");
    FrameSpec udp = UdpFrame(53, "query");
    FrameSpec icmp = IcmpFrame(128);
    FrameSpec shortTcp = TcpFrame(80);
    // Three words are 12 bytes, less than the 20 of the smallest TCP header, so the frame counts
    // as truncated although its bytes are all there.
    shortTcp.tcpHeaderWords = 3;
    // The first value is the header's protocol number and the second its size in bytes; hopByHop
    // and esp leave the size to its default, which for hop-by-hop moves the transport header from
    // 40 to 48.
    const Ipv6Extension hopByHop{0}, routing{43, 24}, destination{60, 16}, firstFragment{44, 8, 0, true},
        laterFragment{44, 8, 185, false}, esp{50};
    // The bound counts headers, not bytes: eight of 16 bytes put the UDP header at 40 + 128 = 168,
    // and one more gives up the whole chain.
    std::vector<Ipv6Extension> eight(8, destination), nine(9, destination);
    return {
        {"no extension header", tcp, {}, IDS_IPV6_EXAMINED, 40},
        {"hop-by-hop", udp, {hopByHop}, IDS_IPV6_EXAMINED, 48},
        {"routing", tcp, {routing}, IDS_IPV6_EXAMINED, 64},
        {"destination options", icmp, {destination}, IDS_IPV6_EXAMINED, 56},
        {"first fragment", udp, {firstFragment}, IDS_IPV6_EXAMINED, 48},
        {"every kind",
         tcp,
         {hopByHop, destination, routing, firstFragment, destination},
         IDS_IPV6_EXAMINED,
         40 + 8 + 16 + 24 + 8 + 16},
        {"eight headers, the bound", udp, eight, IDS_IPV6_EXAMINED, 40 + 8 * 16},
        {"nine headers", udp, nine, IDS_IPV6_CHAIN_TOO_LONG, 0},
        {"later fragment", tcp, {hopByHop, laterFragment}, IDS_IPV6_LATER_FRAGMENT, 0},
        {"esp", tcp, {esp}, IDS_IPV6_OTHER_PROTOCOL, 0},
        {"tcp data offset below 5", shortTcp, {}, IDS_IPV6_TRUNCATED, 0},
    };
}

TEST(Ipv6Decode, ChainsOfEachKind) {
    for (const ChainCase& c : ChainCases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frame = BuildIpv6Frame(c.spec, c.chain);
        Ipv6Headers headers;
        ASSERT_EQ(Decode(frame, &headers, frame.size()), c.fate);
        // The header fields are checked only for an examined frame; the other rows carry 0 as a
        // filler offset.
        if (c.fate != IDS_IPV6_EXAMINED) continue;
        EXPECT_EQ(headers.transportOffset, c.transportOffset);
        EXPECT_EQ(headers.ipEnd, frame.size() - kIpOffset);
        // The frame builder marks ICMP with the IPv4 number 1, while the decoded IPv6 frame must
        // report ICMPv6.
        EXPECT_EQ(headers.protocol, c.spec.protocol == 1 ? IDS_PROTO_ICMPV6 : c.spec.protocol);
        EXPECT_EQ(headers.extensionHeaders, c.chain.size());
        // TCP without options has a 20-byte header; UDP and the fixed part of ICMPv6 take 8.
        EXPECT_EQ(headers.transportLength, c.spec.protocol == 6 ? 20u : 8u);
    }
}

// Cut at every byte: examined exactly while the headers are whole (the payload is then cut to the
// frame), and nothing is read beyond the cut.
TEST(Ipv6Decode, FramesCutAtEveryByte) {
    for (const ChainCase& c : ChainCases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frame = BuildIpv6Frame(c.spec, c.chain);
        Ipv6Headers whole;
        // The decode of the uncut frame gives the reference that every cut below is measured
        // against.
        uint32_t fate = Decode(frame, &whole, frame.size());
        // The first cut leaves no IP byte at all, and the last leaves out just the final byte of
        // the frame.
        for (size_t length = kIpOffset; length < frame.size(); ++length) {
            SCOPED_TRACE(length);
            Ipv6Headers headers;
            uint32_t cut = Decode(frame, &headers, length);
            if (fate != IDS_IPV6_EXAMINED) {
                // A cut may change the reason a frame is turned down, but it must not turn such a
                // frame into an examined one.
                EXPECT_NE(cut, IDS_IPV6_EXAMINED);
                continue;
            }
            // For UDP behind a hop-by-hop header the headers end at 48 + 8 = 56: with 55 bytes the
            // frame is not examined, with 56 it is, with an empty payload.
            bool headersWhole = length - kIpOffset >= whole.transportOffset + whole.transportLength;
            EXPECT_EQ(cut == IDS_IPV6_EXAMINED, headersWhole);
            if (cut == IDS_IPV6_EXAMINED) {
                EXPECT_EQ(headers.ipEnd, length - kIpOffset);
            }
        }
    }
}

TEST(Ipv6Decode, ThePayloadLengthBoundsTheChain) {
    FrameSpec udp = UdpFrame(53, "query");
    // The chain is one 8-byte destination options header, then 8 bytes of UDP and the 5 of
    // "query". Decode gets the frame at its full size, so the payload length decides: 15 ends one
    // byte short of the UDP header's end.
    const struct {
        const char* name;
        uint16_t payloadLength;
        uint32_t fate;
    } cases[] = {
        {"as built", 8 + 8 + 5, IDS_IPV6_EXAMINED},
        {"shorter than the payload: cut", 8 + 8 + 1, IDS_IPV6_EXAMINED},
        {"ends inside the udp header", 8 + 7, IDS_IPV6_TRUNCATED},
        {"ends inside the extension header", 4, IDS_IPV6_TRUNCATED},
        {"zero (a jumbogram)", 0, IDS_IPV6_TRUNCATED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> frame = BuildIpv6Frame(udp, {{60}}, c.payloadLength);
        Ipv6Headers headers;
        EXPECT_EQ(Decode(frame, &headers, frame.size()), c.fate);
        if (c.fate == IDS_IPV6_EXAMINED) {
            // The payload length counts from behind the fixed 40-byte header, so 17 gives an end
            // at 57, four bytes before the end of the text.
            EXPECT_EQ(headers.ipEnd, 40u + c.payloadLength);
        }
    }
}

TEST(Ipv6Prefix, TextForms) {
    // Without a slash the prefix is the whole 128 bits. The address is stored as written, bits
    // behind the prefix included: "fe80::1/64" keeps its last byte 0x01. Refused are lengths above
    // 128, leading zeros, hex digits in the length, an empty part on either side of the slash, and
    // a plain IPv4 address.
    const struct {
        const char* text;
        bool ok;
        uint32_t bits;
        uint8_t first, last;  // first and last byte of the address
    } cases[] = {
        {"2001:db8::/32", true, 32, 0x20, 0x00},
        {"::1", true, 128, 0x00, 0x01},
        {"fe80::1/64", true, 64, 0xfe, 0x01},
        {"::ffff:10.0.0.1/96", true, 96, 0x00, 0x01},
        {"::/0", true, 0, 0x00, 0x00},
        {"2001:db8::/129", false, 0, 0, 0},
        {"2001:db8:::1", false, 0, 0, 0},
        {"/64", false, 0, 0, 0},
        {"2001:db8::/", false, 0, 0, 0},
        {"2001:db8::/6a", false, 0, 0, 0},
        {"2001:db8::/0064", false, 0, 0, 0},
        {"g::1", false, 0, 0, 0},
        {"10.0.0.1", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t address[16] = {};
        uint32_t bits = 0;
        ASSERT_EQ(IdsParseIpv6Prefix(c.text, address, &bits), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(address[0], c.first);
        EXPECT_EQ(address[15], c.last);
    }
    uint8_t address[16];
    uint32_t bits;
    EXPECT_FALSE(IdsParseIpv6Prefix(nullptr, address, &bits));
}

TEST(Ipv6Prefix, TheFirstEntryThatHoldsTheAddressDecides) {
    // Puts a new entry in front of next, so the nested calls below read in list order. The parse
    // is checked with EXPECT because an ASSERT cannot be used in a lambda that returns a value.
    auto entry = [](const char* text, bool exclude, IDS_ADDR6_MASK* next) {
        auto* made = new IDS_ADDR6_MASK{};
        EXPECT_TRUE(IdsParseIpv6Prefix(text, made->address, &made->prefixBits)) << text;
        made->exclude = exclude ? 1 : 0;
        made->next = next;
        return made;
    };
    // -2001:db8::1/128, 2001:db8::/33, fe80::1/64 (bits behind the prefix: never passes)
    IDS_ADDR6_MASK* list =
        entry("2001:db8::1/128", true, entry("2001:db8::/33", false, entry("fe80::1/64", false, nullptr)));
    // "2001:db8" fills 32 bits, so the 33rd is the top bit of the third group: 0 in 7fff, which
    // passes, and 1 in 8000, which does not. The first row would also fit the second entry, but
    // the excluding entry stands before it.
    const struct {
        const char* address;
        bool passes;
    } cases[] = {
        {"2001:db8::1", false},      // excluded by the first entry
        {"2001:db8::2", true},       // the second
        {"2001:db8:7fff::", true},   // bit 33 clear
        {"2001:db8:8000::", false},  // bit 33 set: no entry
        {"fe80::1", false},          // the stored address has bits behind its prefix
        {"::ffff:10.0.0.1", false},  // no entry
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        uint8_t address[16];
        uint32_t bits;
        ASSERT_TRUE(IdsParseIpv6Prefix(c.address, address, &bits));
        EXPECT_EQ(IdsMatchAddr6List(list, address), c.passes);
    }
    uint8_t any[16] = {0x20, 0x01};
    // A prefix of 0 bits leaves nothing to compare and holds any address, whereas a null list
    // holds none.
    IDS_ADDR6_MASK* everything = entry("::/0", false, nullptr);
    EXPECT_TRUE(IdsMatchAddr6List(everything, any));
    EXPECT_FALSE(IdsMatchAddr6List(nullptr, any));
    // The entries were made with new in the lambda, and each list is handed over by its head once
    // the last match is done.
    IdsFreeAddr6List(list);
    IdsFreeAddr6List(everything);
}

}  // namespace
