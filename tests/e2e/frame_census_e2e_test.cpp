// The host's decoder against the library's own decode: with a rule for every TCP, UDP and ICMP frame,
// a frame matches exactly when the host calls it examined (for whole frames of every kind, for every
// prefix of them and for every frame of the shared captures), and a matched frame has the protocol,
// addresses and ports the host decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "e2e_support.h"
#include "host/capture_reader.h"
#include "host/frame_census.h"

namespace {

// Runs the same bytes through the host's decoder and through the pipe and compares the outcomes.
// The rules carry no condition beyond the protocol, so a mark of 0 says that the library decoded
// the frame, and any other mark that it did not. For matched frames the decoded fields are then
// read back from the pipe with VorlaneGetMatchInfo. Tests that examine IPv6 switch it on first and
// configure again with an added or changed ICMPv6 rule. The counter test at the end needs no pipe.
class FrameCensus : public EndToEnd {
  protected:
    // The base SetUp has to run first, because it opens the pipe that Configure uses.
    void SetUp() override {
        EndToEnd::SetUp();
        Configure(
            OneGroup({Signature(1, R"(rule tcp, msg = "tcp")"), Signature(2, R"(rule udp, msg = "udp")"),
                      Signature(3, R"(rule icmp, msg = "icmp")")}));
    }
    bool LibraryExamines(const std::vector<uint8_t>& frame) { return Offer(frame, 1, nullptr).mark == 0; }

    // The library's verdict on one frame against the host's decode of it.
    void ExpectDecodeAgrees(const uint8_t* data, uint32_t length, bool ipv6 = false) {
        FrameView view = FrameView::Decode(data, length, ipv6);
        // The mark starts at 1, so a 0 afterwards can only have been written by the pipe.
        int32_t verdict = 0, mark = 1;
        pipe->InspectPacket(nullptr, data, static_cast<int32_t>(length), 1, 0, 0, &verdict, &mark);
        // A failed ASSERT leaves only this helper, not the calling test; a caller that must stop
        // wraps the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(mark == 0, view.fate == FrameFate::kExamined) << FrameFateText(view.fate);
        // Without a match there are no fields of this frame to compare.
        if (mark != 0) return;
        VorlaneMatchInfo info{};
        ASSERT_EQ(VorlaneGetMatchInfo(pipe, &info), 0);
        EXPECT_EQ(info.protocol, view.protocol);
        EXPECT_EQ(info.sourceAddress, view.sourceAddress);
        EXPECT_EQ(info.destinationAddress, view.destinationAddress);
        EXPECT_EQ(info.sourcePort, view.sourcePort);
        EXPECT_EQ(info.destinationPort, view.destinationPort);
        EXPECT_EQ(view.hasPorts, view.protocol != kIpProtocolIcmp && view.protocol != kIpProtocolIcmpv6);
    }
};

// Bytes 12 and 13 of an Ethernet frame hold the EtherType, high byte first: 0x86DD is stored as
// 0x86, 0xDD. The frame is a copy and must have at least 14 bytes; what follows the type stays the
// IPv4 packet it was.
std::vector<uint8_t> WithEtherType(std::vector<uint8_t> frame, uint16_t type) {
    frame[12] = static_cast<uint8_t>(type >> 8);
    frame[13] = static_cast<uint8_t>(type);
    return frame;
}

TEST_F(FrameCensus, ExaminedExactlyWhenTheLibraryDecodesTheFrame) {
    FrameSpec snap = TcpFrame(80, "GET /");
    snap.link = LinkType::Snap;
    FrameSpec fragment = UdpFrame(53, "later");
    // The low 13 bits count units of 8 bytes: 0x0010 is offset 16, so this fragment starts at byte
    // 128 of the payload and carries no UDP header.
    fragment.flagsAndOffset = 0x0010;
    FrameSpec firstFragment = UdpFrame(53, "first");
    // 0x2000 is the more-fragments flag with offset 0, so the UDP header is present and the frame
    // can be examined.
    firstFragment.flagsAndOffset = 0x2000;
    FrameSpec gre = TcpFrame(80);
    gre.protocol = 47;
    FrameSpec options = IcmpFrame();
    // Seven words make a 28-byte IP header, 8 bytes of them options, so the ICMP header starts 8
    // bytes later than usual.
    options.ipHeaderWords = 7;
    FrameSpec shortTotal = TcpFrame(80, "payload");
    // A total length of 30 leaves 10 bytes after a 20-byte IP header, less than a TCP header
    // needs, although the frame itself holds more bytes.
    shortTotal.totalLength = 30;
    FrameSpec badOffset = TcpFrame(80);
    // Three words are 12 bytes, below the 20 bytes of the smallest TCP header.
    badOffset.tcpHeaderWords = 3;
    // The EtherType decides the IP version; the header's version field is not read.
    std::vector<uint8_t> versionSix = BuildFrame(UdpFrame(53, "v"));
    // Byte 14 is the first of the IP header. Only its upper half, the version, changes, so 0x45
    // becomes 0x65 and the header length stays valid.
    versionSix[14] = static_cast<uint8_t>(0x60 | (versionSix[14] & 0x0F));
    std::vector<uint8_t> versionZero = BuildFrame(TcpFrame(80, "v"));
    versionZero[14] &= 0x0F;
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
        {"ip version 6 behind type 0x0800", versionSix, FrameFate::kExamined},
        {"ip version 0 behind type 0x0800", versionZero, FrameFate::kExamined},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClassifyFrame(c.frame.data(), static_cast<uint32_t>(c.frame.size())), c.fate);
        // Every cut from one byte to the whole frame is tried. A prefix may have another fate than
        // the full frame, so only examined or not is compared here, not the fate in the table.
        for (size_t length = 1; length <= c.frame.size(); ++length) {
            SCOPED_TRACE(length);
            std::vector<uint8_t> prefix(c.frame.begin(),
                                        c.frame.begin() + static_cast<std::ptrdiff_t>(length));
            FrameFate fate = ClassifyFrame(prefix.data(), static_cast<uint32_t>(length));
            EXPECT_EQ(fate == FrameFate::kExamined, LibraryExamines(prefix)) << NotExaminedKey(fate);
        }
        ExpectDecodeAgrees(c.frame.data(), static_cast<uint32_t>(c.frame.size()));
    }
    // The loop above starts at length 1, so the empty frame with a null pointer is checked here.
    EXPECT_EQ(ClassifyFrame(nullptr, 0), FrameFate::kHeaderTruncated);
}

// With IPv6 on in both, IPv6 frames of every chain kind and every prefix of them.
TEST_F(FrameCensus, Ipv6FramesAgreeWithTheLibraryWhenBothExamineIpv6) {
    ASSERT_EQ(VorlaneSetIpv6Inspection(pipe, 1), 0);
    Configure(OneGroup({Signature(1, R"(rule tcp, msg = "tcp")"), Signature(2, R"(rule udp, msg = "udp")"),
                        Signature(3, R"(rule icmp6, msg = "icmp6")")}));
    // The first number of each entry is the IPv6 next-header value: 0 hop-by-hop options, 43
    // routing, 44 fragment, 60 destination options, 50 ESP. No expected fate is listed for a
    // chain; the test demands only that both decoders agree, also on nine headers in a row.
    const std::vector<std::vector<Ipv6Extension>> chains = {{},
                                                            {{0}},
                                                            {{43, 24}},
                                                            {{60, 16}},
                                                            {{44, 8, 0, true}},
                                                            {{44, 8, 9, false}},
                                                            {{0}, {60}, {43}, {44}, {60}},
                                                            std::vector<Ipv6Extension>(9, {60}),
                                                            {{50}}};
    for (const FrameSpec& spec : {TcpFrame(80, "GET /"), UdpFrame(53, "q"), IcmpFrame(128)}) {
        for (const auto& chain : chains) {
            std::vector<uint8_t> frame = BuildIpv6Frame(spec, chain);
            SCOPED_TRACE(testing::Message() << int(spec.protocol) << " chain " << chain.size());
            for (size_t length = 1; length <= frame.size(); ++length) {
                SCOPED_TRACE(length);
                std::vector<uint8_t> prefix(frame.begin(),
                                            frame.begin() + static_cast<std::ptrdiff_t>(length));
                FrameView view = FrameView::Decode(prefix.data(), static_cast<uint32_t>(length), true);
                int32_t verdict = 0, mark = 1;
                pipe->InspectPacket(nullptr, prefix.data(), static_cast<int32_t>(length), 1, 0, 0, &verdict,
                                    &mark);
                // This ASSERT stands in the test body itself, so the first disagreement ends the
                // whole test.
                ASSERT_EQ(mark == 0, view.fate == FrameFate::kExamined) << FrameFateText(view.fate);
                if (mark != 0) continue;
                VorlaneMatchInfo info{};
                ASSERT_EQ(VorlaneGetMatchInfo(pipe, &info), 0);
                EXPECT_EQ(info.protocol, view.protocol);
                EXPECT_EQ(info.destinationPort, view.destinationPort);
            }
        }
    }
}

// Every frame of every shared capture, as the CLI reads it (link types made Ethernet, tags removed).
TEST_F(FrameCensus, AgreesWithTheLibraryOnEverySharedCapture) {
    std::vector<std::filesystem::path> captures;
    for (const auto& entry : std::filesystem::directory_iterator(VORLANE_CAPTURES_DIR))
        if (entry.path().extension() == ".pcap" || entry.path().extension() == ".pcapng")
            captures.push_back(entry.path());
    // Directory iteration has no fixed order; sorting makes every run take the captures in the
    // same one.
    std::sort(captures.begin(), captures.end());
    // A minimum count keeps the test from passing on an empty or wrong directory, where the loops
    // below would check nothing.
    ASSERT_GE(captures.size(), 20u) << VORLANE_CAPTURES_DIR;
    // The pass without IPv6 has to come first, because the second one switches inspection on for
    // the same pipe and nothing switches it off.
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "IPv6 on" : "IPv6 off");
        if (ipv6) {
            ASSERT_EQ(VorlaneSetIpv6Inspection(pipe, 1), 0);
            Configure(OneGroup(
                {Signature(1, R"(rule tcp, msg = "tcp")"), Signature(2, R"(rule udp, msg = "udp")"),
                 Signature(3, R"(rule icmp, msg = "icmp")"), Signature(4, R"(rule icmp6, msg = "icmp6")")}));
        }
        for (const std::filesystem::path& path : captures) {
            SCOPED_TRACE(path.filename().string());
            std::string problem;
            std::unique_ptr<CCaptureReader> reader = CCaptureReader::OpenFile(path.string(), &problem);
            ASSERT_NE(reader, nullptr) << problem;
            CCaptureReader::Frame frame;
            uint64_t frames = 0;
            // The loop ends at the first status other than kFrame; the check behind it requires at
            // least one frame from each capture.
            while (reader->Next(&frame) == CCaptureReader::Status::kFrame) {
                SCOPED_TRACE(frame.number);
                ASSERT_NO_FATAL_FAILURE(ExpectDecodeAgrees(frame.data, frame.length, ipv6));
                ++frames;
            }
            EXPECT_GT(frames, 0u);
        }
    }
}

TEST(FrameCounters, ReasonsAddUpAndSurviveTheirJsonForm) {
    FrameCounters counters;
    counters.CountFrame(FrameFate::kExamined, 60, false);
    // Both IPv6 frames count under the same reason, and the last argument of the second adds a
    // removed VLAN tag. The bytes sum to 60 + 80 + 80 + 70 = 290.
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
    // The counters go through JSON text and back before the original is added, so each total
    // doubles: 4 + 4 frames, 2 + 2 for IPv6, 1 + 1 matches. A field lost on the way would keep its
    // single value.
    FrameCounters again = FrameCounters::FromJson(nlohmann::json::parse(json.dump()));
    again.Add(counters);
    EXPECT_EQ(again.ToJson()["frames"], 8);
    EXPECT_EQ(again.ToJson()["not_examined"]["ipv6"], 4);
    EXPECT_EQ(again.ToJson()["matches"], 2);
}

}  // namespace
