// CFlowBlock: a blocked flow is found from either direction and no other flow is; it is forgotten
// after its lifetime without packets, and a full table makes room by the flow quiet longest.
#include "host/flow_block.h"

#include <gtest/gtest.h>

#include "doubles/frames.h"

namespace {

using namespace std::chrono_literals;

CFlowBlock::Flow FlowOf(const FrameSpec& spec) {
    std::vector<uint8_t> frame = BuildFrame(spec);
    std::optional<CFlowBlock::Flow> flow =
        CFlowBlock::FlowOf(FrameView::Decode(frame.data(), static_cast<uint32_t>(frame.size())));
    EXPECT_TRUE(flow.has_value());
    return flow.value_or(CFlowBlock::Flow{});
}

FrameSpec Reversed(FrameSpec spec) {
    std::swap(spec.source, spec.destination);
    std::swap(spec.sourcePort, spec.destinationPort);
    return spec;
}

TEST(FlowBlock, ABlockedFlowIsFoundFromEitherDirectionAndNoOtherIs) {
    CFlowBlock blocks({});
    const CFlowBlock::Clock::time_point now{};
    const FrameSpec request = TcpFrame(80, "GET /");
    blocks.Block(FlowOf(request), now);
    EXPECT_TRUE(blocks.Blocked(FlowOf(request), now));
    EXPECT_TRUE(blocks.Blocked(FlowOf(Reversed(request)), now));
    FrameSpec otherPort = request, otherAddress = request, udp = request;
    otherPort.sourcePort = 40001;
    otherAddress.source = 0x0A000009;
    udp.protocol = 17;
    for (const FrameSpec& other : {otherPort, otherAddress, udp})
        EXPECT_FALSE(blocks.Blocked(FlowOf(other), now));
    EXPECT_EQ(blocks.Statistics().flows, 1u);
    EXPECT_EQ(blocks.Statistics().packets, 2u);
}

TEST(FlowBlock, OnlyTcpAndUdpOfAFirstFragmentHaveAFlow) {
    FrameSpec later = UdpFrame(53);
    later.flagsAndOffset = 0x0010;
    for (const FrameSpec& spec : {IcmpFrame(), later}) {
        std::vector<uint8_t> frame = BuildFrame(spec);
        EXPECT_FALSE(
            CFlowBlock::FlowOf(FrameView::Decode(frame.data(), static_cast<uint32_t>(frame.size()))));
    }
}

TEST(FlowBlock, AQuietFlowIsForgottenAndAPacketKeepsItBlocked) {
    CFlowBlock::Settings settings;
    settings.lifetime = 10s;
    CFlowBlock blocks(settings);
    const CFlowBlock::Flow flow = FlowOf(TcpFrame(80));
    const CFlowBlock::Clock::time_point start{};
    blocks.Block(flow, start);
    EXPECT_TRUE(blocks.Blocked(flow, start + 9s));
    EXPECT_TRUE(blocks.Blocked(flow, start + 18s));  // 9 s after its last packet
    EXPECT_FALSE(blocks.Blocked(flow, start + 28s));
    EXPECT_EQ(blocks.Size(), 0u);
    EXPECT_EQ(blocks.Statistics().expired, 1u);
}

TEST(FlowBlock, AFullTableForgetsTheFlowQuietLongest) {
    CFlowBlock::Settings settings;
    settings.capacity = 2;
    CFlowBlock blocks(settings);
    const CFlowBlock::Clock::time_point start{};
    CFlowBlock::Flow flows[3] = {FlowOf(TcpFrame(1)), FlowOf(TcpFrame(2)), FlowOf(TcpFrame(3))};
    blocks.Block(flows[0], start);
    blocks.Block(flows[1], start + 1s);
    EXPECT_TRUE(blocks.Blocked(flows[0], start + 2s));  // now flow 1 is the quiet one
    blocks.Block(flows[2], start + 3s);
    EXPECT_EQ(blocks.Size(), 2u);
    EXPECT_TRUE(blocks.Blocked(flows[0], start + 4s));
    EXPECT_FALSE(blocks.Blocked(flows[1], start + 4s));
    EXPECT_TRUE(blocks.Blocked(flows[2], start + 4s));
    EXPECT_EQ(blocks.Statistics().evicted, 1u);

    CFlowBlock none({0, 60s});
    none.Block(flows[0], start);
    EXPECT_FALSE(none.Blocked(flows[0], start));
}

}  // namespace
