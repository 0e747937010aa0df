// CIpv4Reassembler: datagrams put back together in any order, the first data for a byte winning,
// fragments given up (time, size, disagreement, memory) offered as they came, and the held memory
// kept under its limit.
#include "host/ipv4_reassembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doubles/frames.h"

namespace {

constexpr uint32_t kIpOffset = 14;

// What the reassembler handed on, in order: "offer N" (a frame of its own), "given-up N" (a fragment of
// a datagram given up), "whole N" (a datagram, N the number of the completing fragment), "absorbed N".
struct CRecordingSink : CIpv4Reassembler::ISink {
    std::vector<std::string> calls;
    std::vector<std::vector<uint8_t>> wholes;

    void OfferFrame(const CCaptureReader::Frame& frame, CIpv4Reassembler::Offered what) override {
        const bool whole = what == CIpv4Reassembler::Offered::kDatagram;
        EXPECT_EQ(whole, frame.data != frame.rawData) << "a datagram comes with its last fragment as read";
        const char* kind = whole                                         ? "whole "
                           : what == CIpv4Reassembler::Offered::kGivenUp ? "given-up "
                                                                         : "offer ";
        calls.push_back(kind + std::to_string(frame.number));
        if (whole) wholes.emplace_back(frame.data, frame.data + frame.length);
    }
    void FragmentAbsorbed(const CCaptureReader::Frame& fragment) override {
        calls.push_back("absorbed " + std::to_string(fragment.number));
    }
};

// A fragment of the datagram in `frame`: data bytes [start, end) of its IP payload, `replace` written
// over them, more-fragments as given.
std::vector<uint8_t> Fragment(const std::vector<uint8_t>& frame, uint32_t start, uint32_t end, bool more,
                              const std::string& replace = "") {
    const uint32_t headerEnd = kIpOffset + 20;
    std::vector<uint8_t> fragment(headerEnd + end - start);
    for (uint32_t i = 0; i < fragment.size(); ++i)
        fragment[i] = i < headerEnd ? frame.at(i) : frame.at(i + start);
    for (size_t i = 0; i < replace.size() && i < end - start; ++i)
        fragment[headerEnd + i] = static_cast<uint8_t>(replace[i]);
    const uint32_t total = 20 + end - start;
    fragment[kIpOffset + 2] = static_cast<uint8_t>(total >> 8);
    fragment[kIpOffset + 3] = static_cast<uint8_t>(total);
    const uint32_t flags = (more ? 0x2000u : 0u) | (start / 8);
    fragment[kIpOffset + 6] = static_cast<uint8_t>(flags >> 8);
    fragment[kIpOffset + 7] = static_cast<uint8_t>(flags);
    return fragment;
}

std::vector<uint8_t> Datagram(const std::string& payload, uint16_t identification = 0x1234) {
    FrameSpec spec = UdpFrame(53, payload);
    spec.flagsAndOffset = 0;
    spec.identification = identification;
    return BuildFrame(spec);
}

// The UDP payload of a whole datagram's frame.
std::string PayloadOf(const std::vector<uint8_t>& frame) {
    return std::string(frame.begin() + kIpOffset + 28, frame.end());
}

class Reassembler : public ::testing::Test {
  protected:
    CIpv4Reassembler::Outcome Offer(const std::vector<uint8_t>& bytes, int64_t seconds = 100) {
        CCaptureReader::Frame frame;
        frame.data = bytes.data();
        frame.length = static_cast<uint32_t>(bytes.size());
        frame.rawData = frame.data;
        frame.rawLength = frame.length;
        frame.wireLength = frame.length;
        frame.seconds = seconds;
        frame.number = ++m_number;
        return reassembler.Offer(frame, FrameView::Decode(frame.data, frame.length), sink);
    }

    CIpv4Reassembler reassembler;
    CRecordingSink sink;
    uint64_t m_number = 0;
};

using Calls = std::vector<std::string>;
using Outcome = CIpv4Reassembler::Outcome;

TEST_F(Reassembler, PutsADatagramTogetherInAnyOrder) {
    const std::string payload = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ";  // 8 + 46 bytes of UDP
    const std::vector<uint8_t> whole = Datagram(payload);
    const struct {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> pieces;  // data ranges, in arrival order
    } cases[] = {
        {"in order", {{0, 16}, {16, 32}, {32, 54}}},
        {"reversed", {{32, 54}, {16, 32}, {0, 16}}},
        {"last first", {{32, 54}, {0, 16}, {16, 32}}},
        {"one big and one tiny", {{0, 48}, {48, 54}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink = CRecordingSink{};
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            auto [start, end] = c.pieces[i];
            Outcome outcome = Offer(Fragment(whole, start, end, end != 54));
            EXPECT_EQ(outcome, i + 1 == c.pieces.size() ? Outcome::kReassembled : Outcome::kHeld);
        }
        ASSERT_EQ(sink.wholes.size(), 1u);
        EXPECT_EQ(PayloadOf(sink.wholes[0]), payload);
        const std::vector<uint8_t>& got = sink.wholes[0];
        EXPECT_EQ(got.size(), whole.size());
        EXPECT_EQ((got[kIpOffset + 2] << 8) | got[kIpOffset + 3], 20 + 54);
        EXPECT_EQ(got[kIpOffset + 6] & 0x3F, 0) << "more-fragments and offset cleared";
        EXPECT_EQ(FrameView::Decode(got.data(), static_cast<uint32_t>(got.size())).fate,
                  FrameFate::kExamined);
        const std::string last = std::to_string(m_number);
        EXPECT_EQ(sink.calls.back(), "whole " + last) << "offered at the time of its last fragment";
        EXPECT_EQ(sink.calls.size(), c.pieces.size());
        EXPECT_EQ(reassembler.DatagramsHeld(), 0u);
        EXPECT_EQ(reassembler.MemoryInUse(), 0u);
    }
    EXPECT_EQ(reassembler.Counters().reassembled, 4u);
    EXPECT_EQ(reassembler.Counters().fragments, 11u);
    EXPECT_EQ(reassembler.Counters().overlapping, 0u);
}

TEST_F(Reassembler, TheFirstDataReceivedForAByteWins) {
    //                               0         1         2         3
    //                               0123456789012345678901234567890123456789
    const std::vector<uint8_t> whole = Datagram("GET /scripts/..%c1%9c../winnt/cmd.exe");
    const uint32_t end = 8 + 37;
    Offer(Fragment(whole, 0, 16, true));
    Offer(Fragment(whole, 24, 40, true, "XXXXXXXX"));         // first for 24..31: its X's stay
    Offer(Fragment(whole, 16, 32, true));                     // 16..23 new, 24..31 a second copy
    Offer(Fragment(whole, 8, 24, true, "ZZZZZZZZZZZZZZZZ"));  // every byte seen already
    EXPECT_EQ(Offer(Fragment(whole, 40, end, false)), Outcome::kReassembled);
    ASSERT_EQ(sink.wholes.size(), 1u);
    EXPECT_EQ(PayloadOf(sink.wholes[0]), "GET /scripts/..%XXXXXXXXwinnt/cmd.exe");
    EXPECT_EQ(reassembler.Counters().overlapping, 1u);
    EXPECT_EQ(sink.calls, (Calls{"absorbed 1", "absorbed 2", "absorbed 3", "absorbed 4", "whole 5"}));
}

TEST_F(Reassembler, DuplicatesAreHeldAndCountedAsOverlap) {
    const std::vector<uint8_t> whole = Datagram("duplicate fragments are fine");
    Offer(Fragment(whole, 0, 16, true));
    Offer(Fragment(whole, 0, 16, true));
    EXPECT_EQ(Offer(Fragment(whole, 16, 36, false)), Outcome::kReassembled);
    EXPECT_EQ(PayloadOf(sink.wholes.at(0)), "duplicate fragments are fine");
    EXPECT_EQ(reassembler.Counters().overlapping, 1u);
    EXPECT_EQ(reassembler.Counters().fragments, 3u);
}

TEST_F(Reassembler, FramesThatAreNoFragmentPassAsTheyAre) {
    FrameSpec tcp = TcpFrame(80, "GET /");
    FrameSpec gre = UdpFrame(53, "data");
    gre.protocol = 47;
    gre.flagsAndOffset = 0x2000;
    std::vector<uint8_t> cut = Fragment(Datagram("cut by the capture"), 0, 16, true);
    cut.resize(cut.size() - 4);  // the frame no longer holds its total length
    for (const std::vector<uint8_t>& frame : {BuildFrame(tcp), BuildFrame(gre), cut})
        EXPECT_EQ(Offer(frame), Outcome::kPassed);
    EXPECT_EQ(sink.calls, (Calls{"offer 1", "offer 2", "offer 3"}));
    EXPECT_EQ(reassembler.DatagramsHeld(), 0u);
    EXPECT_FALSE(reassembler.Counters().Any());
}

TEST_F(Reassembler, DatagramsAreKeptApartByAddressProtocolAndIdentification) {
    const std::vector<uint8_t> a = Datagram("first datagram, id 1", 1);
    const std::vector<uint8_t> b = Datagram("other datagram, id 2", 2);
    std::vector<uint8_t> c = Fragment(Datagram("same id, other source", 1), 16, 29, false);
    c[kIpOffset + 12] = 10, c[kIpOffset + 15] = 99;
    Offer(Fragment(a, 0, 16, true));
    Offer(Fragment(b, 0, 16, true));
    Offer(c);
    EXPECT_EQ(reassembler.DatagramsHeld(), 3u);
    EXPECT_EQ(Offer(Fragment(b, 16, 28, false)), Outcome::kReassembled);
    EXPECT_EQ(Offer(Fragment(a, 16, 28, false)), Outcome::kReassembled);
    ASSERT_EQ(sink.wholes.size(), 2u);
    EXPECT_EQ(PayloadOf(sink.wholes[0]), "other datagram, id 2");
    EXPECT_EQ(PayloadOf(sink.wholes[1]), "first datagram, id 1");
    EXPECT_EQ(reassembler.DatagramsHeld(), 1u);
}

TEST_F(Reassembler, GivesUpAndOffersTheFragmentsAsTheyCame) {
    const std::vector<uint8_t> whole = Datagram("a datagram that never completes");
    const uint32_t end = 8 + 31;
    struct Step {
        std::vector<uint8_t> frame;
        int64_t seconds;
        Outcome outcome;
    };
    std::vector<uint8_t> huge = Fragment(whole, 0, 16, true);
    huge[kIpOffset + 6] = 0x3F, huge[kIpOffset + 7] = 0xFF;  // offset 65528: its end passes 65535
    const struct {
        const char* name;
        std::vector<Step> steps;
        Calls calls;
        uint64_t ReassemblyCounters::*counter;
    } cases[] = {
        {"a hole until the time limit",
         {{Fragment(whole, 0, 16, true), 100, Outcome::kHeld},
          {Fragment(whole, 24, end, false), 110, Outcome::kHeld},
          {BuildFrame(TcpFrame(80)), 130, Outcome::kPassed}},
         {"given-up 1", "given-up 2", "offer 3"},
         &ReassemblyCounters::timedOut},
        {"a huge offset",
         {{Fragment(whole, 0, 16, true), 100, Outcome::kHeld}, {huge, 100, Outcome::kPassed}},
         {"given-up 1", "given-up 2"},
         &ReassemblyCounters::overLimit},
        {"two different ends",
         {{Fragment(whole, 16, end, false), 100, Outcome::kHeld},
          {Fragment(whole, 8, 24, false), 100, Outcome::kPassed}},
         {"given-up 1", "given-up 2"},
         &ReassemblyCounters::invalid},
        {"data behind the end",
         {{Fragment(whole, 8, 16, false), 100, Outcome::kHeld},
          {Fragment(whole, 16, 24, true), 100, Outcome::kPassed}},
         {"given-up 1", "given-up 2"},
         &ReassemblyCounters::invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reassembler = CIpv4Reassembler();
        sink = CRecordingSink{};
        m_number = 0;
        for (const Step& step : c.steps) EXPECT_EQ(Offer(step.frame, step.seconds), step.outcome);
        EXPECT_EQ(sink.calls, c.calls);
        EXPECT_EQ(reassembler.Counters().*c.counter, 1u);
        EXPECT_EQ(reassembler.Counters().reassembled, 0u);
        EXPECT_EQ(reassembler.DatagramsHeld(), 0u);
        EXPECT_EQ(reassembler.MemoryInUse(), 0u);
    }
}

TEST_F(Reassembler, WhatIsStillHeldAtTheEndIsOfferedAsItIs) {
    const std::vector<uint8_t> whole = Datagram("left incomplete");
    Offer(Fragment(whole, 0, 8, true));
    Offer(Fragment(whole, 16, 23, false));
    EXPECT_TRUE(sink.calls.empty());
    reassembler.Flush(sink);
    EXPECT_EQ(sink.calls, (Calls{"given-up 1", "given-up 2"}));
    EXPECT_EQ(reassembler.Counters().timedOut, 1u);
}

TEST_F(Reassembler, AFloodOfIncompleteDatagramsStaysUnderTheMemoryLimit) {
    CIpv4Reassembler::Limits limits;
    limits.memoryBytes = 64 << 10;
    reassembler = CIpv4Reassembler(limits);
    const std::string payload(1400, 'f');
    uint64_t peak = 0;
    for (uint32_t id = 1; id <= 2000; ++id) {
        Offer(Fragment(Datagram(payload, static_cast<uint16_t>(id)), 0, 1400, true));
        peak = std::max(peak, reassembler.MemoryInUse());
        ASSERT_LE(reassembler.MemoryInUse(), limits.memoryBytes);
    }
    EXPECT_GT(peak, limits.memoryBytes / 2) << "the limit, not something smaller, held the flood back";
    EXPECT_GT(reassembler.Counters().overLimit, 1900u);
    EXPECT_EQ(sink.calls.size() + reassembler.DatagramsHeld(), 2000u) << "every fragment held or offered";
    // A datagram that arrives during the flood is still put together.
    const std::vector<uint8_t> whole = Datagram("still works", 9999);
    Offer(Fragment(whole, 0, 8, true));
    EXPECT_EQ(Offer(Fragment(whole, 8, 19, false)), Outcome::kReassembled);
    EXPECT_EQ(PayloadOf(sink.wholes.at(0)), "still works");
}

}  // namespace
