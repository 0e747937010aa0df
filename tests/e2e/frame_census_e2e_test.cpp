// The host's count of examined frames against the library's own decode: with a rule for every TCP,
// UDP and ICMP frame, a frame matches exactly when ClassifyFrame calls it examined, for whole frames
// of every kind and for every prefix of them.
#include <gtest/gtest.h>

#include "e2e_support.h"
#include "host/frame_census.h"

namespace {

// Compares two independent judgements of the same bytes: ClassifyFrame from the host code and the
// library's own decoding, seen through whether a rule matches. SetUp configures one rule each for
// TCP, UDP and ICMP with no further condition, so a frame matches whenever the library decodes it
// as one of these. The large test runs this comparison on each sample frame and on its prefixes. A
// separate test without a pipe checks the arithmetic and the JSON form of FrameCounters.
class FrameCensus : public EndToEnd {
  protected:
    void SetUp() override {
        // The base SetUp has to run first, since it opens the pipe that Configure uses.
        EndToEnd::SetUp();
        Configure(
            OneGroup({Signature(1, R"(rule tcp, msg = "tcp")"), Signature(2, R"(rule udp, msg = "udp")"),
                      Signature(3, R"(rule icmp, msg = "icmp")")}));
    }
    bool LibraryExamines(const std::vector<uint8_t>& frame) { return Offer(frame, 1, nullptr).mark == 0; }
};

// Bytes 12 and 13 of an Ethernet header hold the type, high byte first: 0x86DD becomes 0x86, 0xDD.
// The frame must have at least 14 bytes. Nothing is inserted, so for the VLAN types only the type
// field changes and no tag is added.
std::vector<uint8_t> WithEtherType(std::vector<uint8_t> frame, uint16_t type) {
    frame[12] = static_cast<uint8_t>(type >> 8);
    frame[13] = static_cast<uint8_t>(type);
    return frame;
}

TEST_F(FrameCensus, ExaminedExactlyWhenTheLibraryDecodesTheFrame) {
    FrameSpec snap = TcpFrame(80, "GET /");
    snap.link = LinkType::Snap;
    FrameSpec fragment = UdpFrame(53, "later");
    // Fragment offset 16 in units of 8 bytes, so this part starts at byte 128 and carries no UDP
    // header.
    fragment.flagsAndOffset = 0x0010;
    FrameSpec firstFragment = UdpFrame(53, "first");
    // The more-fragments flag with offset 0: the UDP header is present, so the frame can be
    // examined.
    firstFragment.flagsAndOffset = 0x2000;
    FrameSpec gre = TcpFrame(80);
    gre.protocol = 47;
    FrameSpec options = IcmpFrame();
    // 7 words make a 28-byte IP header, 8 bytes of them options.
    options.ipHeaderWords = 7;
    FrameSpec shortTotal = TcpFrame(80, "payload");
    // After a 20-byte IP header, a total length of 30 leaves 10 bytes, fewer than the 20 a TCP
    // header needs.
    shortTotal.totalLength = 30;
    FrameSpec badOffset = TcpFrame(80);
    // 3 words are 12 bytes, below the TCP minimum of 5 words.
    badOffset.tcpHeaderWords = 3;
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
        FrameFate fate;
    } cases[] = {
        {"tcp", BuildFrame(TcpFrame(80, "GET /")), FrameFate::kExamined},
        {"udp", BuildFrame(UdpFrame(53, "q")), FrameFate::kExamined},
        {"icmp with ip options", BuildFrame(options), FrameFate::kExamined},
        {"snap", BuildFrame(snap), FrameFate::kExamined},
        {"first fragment", BuildFrame(firstFragment), FrameFate::kExamined},
        {"later fragment", BuildFrame(fragment), FrameFate::kLaterFragment},
        {"gre", BuildFrame(gre), FrameFate::kOtherProtocol},
        {"total length inside the tcp header", BuildFrame(shortTotal), FrameFate::kHeaderTruncated},
        {"tcp data offset below 5", BuildFrame(badOffset), FrameFate::kHeaderTruncated},
        {"ipv6", WithEtherType(BuildFrame(TcpFrame(80)), 0x86DD), FrameFate::kIpv6},
        {"arp", WithEtherType(BuildFrame(TcpFrame(80)), 0x0806), FrameFate::kNotIpv4},
        {"802.1Q", WithEtherType(BuildFrame(TcpFrame(80)), 0x8100), FrameFate::kVlanTagged},
        {"802.1ad", WithEtherType(BuildFrame(TcpFrame(80)), 0x88A8), FrameFate::kVlanTagged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClassifyFrame(c.frame.data(), static_cast<uint32_t>(c.frame.size())), c.fate);
        // Starts at 1; the empty frame is covered by the null call after the loop.
        for (size_t length = 1; length <= c.frame.size(); ++length) {
            SCOPED_TRACE(length);
            // Each prefix gets a buffer of exactly its length, so the bytes cut off do not follow
            // it in memory.
            std::vector<uint8_t> prefix(c.frame.begin(),
                                        c.frame.begin() + static_cast<std::ptrdiff_t>(length));
            FrameFate fate = ClassifyFrame(prefix.data(), static_cast<uint32_t>(length));
            EXPECT_EQ(fate == FrameFate::kExamined, LibraryExamines(prefix)) << NotExaminedKey(fate);
        }
    }
    EXPECT_EQ(ClassifyFrame(nullptr, 0), FrameFate::kHeaderTruncated);
}

TEST(FrameCounters, ReasonsAddUpAndSurviveTheirJsonForm) {
    FrameCounters counters;
    // The sizes add up to 60 + 80 + 80 + 70 = 290 bytes, and only the third call reports a removed
    // VLAN tag.
    counters.CountFrame(FrameFate::kExamined, 60, false);
    counters.CountFrame(FrameFate::kIpv6, 80, false);
    counters.CountFrame(FrameFate::kIpv6, 80, true);
    counters.CountFrame(FrameFate::kOtherProtocol, 70, false);
    counters.matches = 1;
    EXPECT_EQ(counters.frames, 4u);
    EXPECT_EQ(counters.bytes, 290u);
    EXPECT_EQ(counters.vlanTagsRemoved, 1u);
    nlohmann::ordered_json json = counters.ToJson();
    EXPECT_EQ(json["not_examined"]["ipv6"], 2);
    EXPECT_EQ(json["not_examined"]["other_protocol"], 1);
    // Goes through text and back, then adds the original, so each total must double: 4 + 4 = 8
    // frames and 2 + 2 = 4 for ipv6. A field lost in the JSON form would show up as the single
    // value.
    FrameCounters again = FrameCounters::FromJson(nlohmann::json::parse(json.dump()));
    again.Add(counters);
    EXPECT_EQ(again.ToJson()["frames"], 8);
    EXPECT_EQ(again.ToJson()["not_examined"]["ipv6"], 4);
    EXPECT_EQ(again.ToJson()["matches"], 2);
}

}  // namespace
