// CReject::Build: the resets of a dropped TCP segment (to its sender at the number it acknowledged,
// to its receiver at the number it expects), ICMP and ICMPv6 port unreachable for a UDP datagram
// quoting it, every checksum sound; no answer for a reset, ICMP, or a datagram to a group address.
#include "host/reject.h"

#include <gtest/gtest.h>

#include <cstring>

#include "doubles/frames.h"
#include "host/ether_types.h"

namespace {

constexpr size_t kEthernet = 14;

std::vector<std::vector<uint8_t>> Answers(const std::vector<uint8_t>& frame, CReject::Answer* answer) {
    FrameView view = FrameView::Decode(frame.data(), static_cast<uint32_t>(frame.size()), true);
    return CReject::Build(frame.data(), static_cast<uint32_t>(frame.size()), view, answer);
}

uint32_t Read32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

// The ones'-complement sum of the words, folded: 0xFFFF over data that holds its checksum.
uint16_t Sum(uint32_t sum, const uint8_t* bytes, size_t length) {
    for (size_t at = 0; at + 1 < length; at += 2) sum += ReadBigEndian16(bytes + at);
    if ((length & 1) != 0) sum += static_cast<uint32_t>(bytes[length - 1]) << 8;
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(sum);
}

// The transport checksum over its pseudo header (IPv4 or IPv6) and the payload.
uint16_t TransportSum(const std::vector<uint8_t>& packet) {
    bool v4 = (packet[0] >> 4) == 4;
    size_t header = v4 ? 20 : 40;
    size_t length = packet.size() - header;
    uint32_t pseudo = Sum(0, packet.data() + (v4 ? 12 : 8), v4 ? 8 : 32);
    pseudo += static_cast<uint32_t>(length) + packet[v4 ? 9 : 6];
    return Sum(pseudo, packet.data() + header, length);
}

std::vector<uint8_t> WithAck(std::vector<uint8_t> frame, uint32_t acknowledged) {
    for (size_t i = 0; i < 4; ++i)
        frame[kEthernet + 20 + 8 + i] = static_cast<uint8_t>(acknowledged >> (24 - 8 * i));
    return frame;
}

TEST(Reject, ASegmentGetsAResetToEachEnd) {
    FrameSpec spec = TcpFrame(80, "GET /x");
    const std::vector<uint8_t> frame = WithAck(BuildFrame(spec), 5000);
    CReject::Answer answer;
    std::vector<std::vector<uint8_t>> resets = Answers(frame, &answer);
    EXPECT_EQ(answer, CReject::Answer::kTcpReset);
    ASSERT_EQ(resets.size(), 2u);
    const struct {
        uint32_t source, destination;
        uint16_t sourcePort, destinationPort;
        uint32_t sequence, acknowledged;
        uint8_t flags;
    } expected[] = {
        {0x0A000002, 0x0A000001, 80, 40000, 5000, 0, 0x04},     // to the sender, as from the receiver
        {0x0A000001, 0x0A000002, 40000, 80, 1000, 5000, 0x14},  // to the receiver
    };
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::vector<uint8_t>& reset = resets[i];
        ASSERT_EQ(reset.size(), 40u);
        EXPECT_EQ(Read32(reset.data() + 12), expected[i].source);
        EXPECT_EQ(Read32(reset.data() + 16), expected[i].destination);
        EXPECT_EQ(ReadBigEndian16(reset.data() + 20), expected[i].sourcePort);
        EXPECT_EQ(ReadBigEndian16(reset.data() + 22), expected[i].destinationPort);
        EXPECT_EQ(Read32(reset.data() + 24), expected[i].sequence);
        EXPECT_EQ(Read32(reset.data() + 28), expected[i].acknowledged);
        EXPECT_EQ(reset[33], expected[i].flags);
        EXPECT_EQ(Sum(0, reset.data(), 20), 0xFFFF);
        EXPECT_EQ(TransportSum(reset), 0xFFFF);
    }
}

TEST(Reject, ASynIsAcknowledgedByItsReset) {
    FrameSpec spec = TcpFrame(80);
    spec.tcpFlags = 0x02;
    CReject::Answer answer;
    std::vector<std::vector<uint8_t>> resets = Answers(BuildFrame(spec), &answer);
    ASSERT_EQ(resets.size(), 2u);
    EXPECT_EQ(Read32(resets[0].data() + 24), 0u);
    EXPECT_EQ(Read32(resets[0].data() + 28), 1001u);
    EXPECT_EQ(resets[0][33], 0x14);
}

TEST(Reject, ADatagramGetsPortUnreachableQuotingIt) {
    const std::vector<uint8_t> frame = BuildFrame(UdpFrame(53, "query"));
    CReject::Answer answer;
    std::vector<std::vector<uint8_t>> answers = Answers(frame, &answer);
    EXPECT_EQ(answer, CReject::Answer::kPortUnreachable);
    ASSERT_EQ(answers.size(), 1u);
    const std::vector<uint8_t>& icmp = answers[0];
    EXPECT_EQ(icmp[9], 1);
    EXPECT_EQ(Read32(icmp.data() + 12), 0x0A000002u);
    EXPECT_EQ(Read32(icmp.data() + 16), 0x0A000001u);
    EXPECT_EQ(icmp[20], 3);
    EXPECT_EQ(icmp[21], 3);
    EXPECT_EQ(std::vector<uint8_t>(icmp.begin() + 28, icmp.end()),
              std::vector<uint8_t>(frame.begin() + kEthernet, frame.end()));
    EXPECT_EQ(Sum(0, icmp.data(), 20), 0xFFFF);
    EXPECT_EQ(Sum(0, icmp.data() + 20, icmp.size() - 20), 0xFFFF);
}

TEST(Reject, AnIpv6DatagramGetsIcmpv6PortUnreachable) {
    std::vector<uint8_t> frame(kEthernet, 0);
    frame[12] = 0x86;
    frame[13] = 0xDD;
    const uint8_t header[8] = {0x60, 0, 0, 0, 0, 12, 17, 64};
    frame.insert(frame.end(), header, header + 8);
    for (int last : {1, 2}) {
        const uint8_t address[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0,
                                     0,    0,    0,    0,    0, 0, 0, static_cast<uint8_t>(last)};
        frame.insert(frame.end(), address, address + 16);
    }
    const uint8_t udp[12] = {0x14, 0xE9, 0x00, 0x35, 0x00, 0x0C, 0x00, 0x00, 'q', 'u', 'e', 'y'};
    frame.insert(frame.end(), udp, udp + 12);
    CReject::Answer answer;
    std::vector<std::vector<uint8_t>> answers = Answers(frame, &answer);
    EXPECT_EQ(answer, CReject::Answer::kPortUnreachable);
    ASSERT_EQ(answers.size(), 1u);
    const std::vector<uint8_t>& icmp = answers[0];
    EXPECT_EQ(icmp[6], 58);
    EXPECT_EQ(icmp[23], 2);  // from the datagram's destination
    EXPECT_EQ(icmp[39], 1);  // to its sender
    EXPECT_EQ(icmp[40], 1);
    EXPECT_EQ(icmp[41], 4);
    EXPECT_EQ(ReadBigEndian16(icmp.data() + 4), icmp.size() - 40);
    EXPECT_EQ(TransportSum(icmp), 0xFFFF);
}

TEST(Reject, NoAnswerForResetsIcmpAndGroupAddresses) {
    FrameSpec reset = TcpFrame(80), group = UdpFrame(5353), broadcast = UdpFrame(67);
    reset.tcpFlags = 0x04;
    group.destination = 0xE00000FB;
    broadcast.destination = 0xFFFFFFFF;
    for (const FrameSpec& spec : {reset, group, broadcast, IcmpFrame()}) {
        CReject::Answer answer;
        EXPECT_TRUE(Answers(BuildFrame(spec), &answer).empty());
        EXPECT_EQ(answer, CReject::Answer::kNone);
    }
}

}  // namespace
