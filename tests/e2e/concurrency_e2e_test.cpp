// Several host threads offering frames while another reconfigures the pipe and reports address
// changes: every frame is answered, nothing crashes, and (in the ThreadSanitizer build) nothing races.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "e2e_support.h"

namespace {

// Runs InspectPacket on several threads while one more thread works on the same pipe or on
// signature libraries. Each test configures the pipe once before any thread starts, shares a
// read-only list of frames, and lets the threads report through atomic counters. The expectations
// are checked after all threads have been joined. In the first test the extra thread reconfigures
// and changes the network table; in the second, one thread imports libraries while another
// configures.
class PipeConcurrency : public EndToEnd {};

ProfileSpec BusyProfile() {
    SignatureSpec web = Signature(1, "rule tcp, dest = (80), content = \"attack\", msg = \"web\"");
    web.packetProcess = "DROP";
    web.logRawTraffic = 1;
    // A match of this rule concerns signature 2 as well, so inspecting threads also work on the
    // state of a linked signature.
    web.links = {SignatureId(2)};
    SignatureSpec armed = Signature(2, "rule tcp, dest = (81), msg = \"armed\"");
    armed.expirationTime = 50;
    armed.expirationPackets = 3;
    SignatureSpec dns = Signature(3, "rule udp, dest = (53), msg = \"dns\"");
    SignatureSpec ping = Signature(4, "rule icmp, type = 8, msg = \"ping\"");
    ping.logRawTraffic = 1;
    // The only rule here that depends on the network table, so address changes affect what it
    // matches.
    SignatureSpec local = Signature(5, "rule tcp, saddr = $LOCALHOST, dest = (22), msg = \"local\"");
    return OneGroup({web, armed, dns, ping, local});
}

std::vector<std::vector<uint8_t>> Frames() {
    FrameSpec web;
    web.destinationPort = 80;
    web.payload = "an attack";
    // Same port as web but without "attack" in the payload, so the content condition fails.
    FrameSpec follow = web;
    follow.payload = "follow-up";
    FrameSpec armed = web;
    armed.destinationPort = 81;
    FrameSpec dns = UdpFrame(53);
    FrameSpec ping = IcmpFrame();
    FrameSpec local = TcpFrame(22);
    local.source = 0x0A000001;
    // No rule in BusyProfile names port 9999.
    FrameSpec miss = TcpFrame(9999);
    std::vector<std::vector<uint8_t>> frames;
    for (const FrameSpec& spec : {web, follow, armed, dns, ping, local, miss})
        frames.push_back(BuildFrame(spec));
    FrameSpec snap = web;
    snap.link = LinkType::Snap;
    frames.push_back(BuildFrame(snap));
    return frames;
}

// Offers count frames from frames[seed] on, as one host thread does: every call must answer 0 with a
// verdict of pass or drop; counts the answers and the bad ones.
void OfferFrames(ITavTrafficPipeEx_IDS* pipe, const std::vector<std::vector<uint8_t>>& frames, int seed,
                 int count, std::atomic<int>& answered, std::atomic<int>& badAnswers) {
    for (int i = 0; i < count; ++i) {
        // Wraps around the list: with eight frames and seed 3, i = 5 gives index 0. Different
        // seeds make the threads start on different frames.
        const std::vector<uint8_t>& frame = frames[static_cast<size_t>(seed + i) % frames.size()];
        // Set anew for each call, so a verdict from the previous frame cannot pass for an answer
        // to this one.
        int32_t verdict = -7, mark = -9;
        // The direction alternates with i. As Frames() returns an even number of frames, one
        // thread offers a given frame in one direction only; threads with odd and even seeds
        // together cover both.
        const int32_t result = pipe->InspectPacket(
            "app.exe", frame.data(), static_cast<int32_t>(frame.size()), i & 1, 1, 2, &verdict, &mark);
        ++answered;
        if (result != 0 || (verdict != IDS_VERDICT_PASS && verdict != IDS_VERDICT_DROP)) ++badAnswers;
    }
}

TEST_F(PipeConcurrency, FramesAreAnsweredWhileThePipeIsReconfigured) {
    constexpr int kInspectors = 4;
    constexpr int kFramesPerInspector = 3000;
    constexpr int kReconfigurations = 12;

    network.Clear();
    network.AddAddress(NetAddress(0x0A000001));
    IIdsSignatureLib* library = Import(BusyProfile());
    // Must come before the threads start: a pipe without a configuration answers -1, which would
    // be counted as a bad answer.
    pipe->UseNewConfig(library);  // every UseNewConfig below sets the ready flag again
    const std::vector<std::vector<uint8_t>> frames = Frames();

    std::atomic<int> answered{0};
    std::atomic<int> badAnswers{0};
    std::atomic<int> configurationFailures{0};

    auto inspect = [&](int seed) {
        OfferFrames(pipe, frames, seed, kFramesPerInspector, answered, badAnswers);
    };
    auto reconfigure = [&] {
        for (int round = 0; round < kReconfigurations; ++round) {
            // ThrownReason turns an exception into text on this thread. One that escaped the
            // thread function would end the whole process through std::terminate.
            const std::string reason = ThrownReason([&] { pipe->UseNewConfig(library); });
            if (!reason.empty()) ++configurationFailures;
            network.Clear();
            network.AddAddress(NetAddress(0x0A000001 + static_cast<uint32_t>(round % 3)));
            if (!ThrownReason([&] { pipe->CheckAddressChange(); }).empty()) ++configurationFailures;
            // Moves the clock while frames are inspected, so that time-dependent state changes
            // during the run.
            g_hostTicks += 20;
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kInspectors; ++t) threads.emplace_back(inspect, t);
    threads.emplace_back(reconfigure);
    // The lambdas hold references to locals of this test, so every thread must end before the test
    // returns.
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(answered.load(), kInspectors * kFramesPerInspector);
    EXPECT_EQ(badAnswers.load(), 0);
    EXPECT_EQ(configurationFailures.load(), 0);
    // Shows that rules really matched; the checks above would also pass if no frame ever did.
    EXPECT_GT(log.EventCount(), 0u);
}

// Imports touch nothing that inspection or configuration reads: one host thread imports libraries
// with various numbers of links while others inspect and one configures a library imported before.
TEST_F(PipeConcurrency, ImportsRunWhileThePipeInspectsAndConfigures) {
    constexpr int kInspectors = 3;
    constexpr int kFramesPerInspector = 2000;
    constexpr int kImports = 40;
    constexpr int kConfigurations = 15;

    IIdsSignatureLib* configured = Import(BusyProfile());
    pipe->UseNewConfig(configured);
    const std::vector<std::vector<uint8_t>> frames = Frames();
    ProfileSpec manyLinks = BusyProfile();
    // Adds signatures 100 to 163 on UDP ports 2000 to 2063, all linked to signature 2, which gives
    // this profile 65 links against one in BusyProfile.
    for (unsigned i = 0; i < 64; ++i) {
        SignatureSpec linked = Signature(100 + i, "rule udp, dest = (" + std::to_string(2000 + i) + ")");
        linked.links = {SignatureId(2)};
        manyLinks.groups[0].signatures.push_back(linked);
    }
    const ProfileSpec imported[] = {manyLinks, OneGroup({Signature(9, "rule tcp, dest = (9)")}),
                                    BusyProfile()};

    std::atomic<int> answered{0};
    std::atomic<int> badAnswers{0};
    std::atomic<int> failures{0};
    auto inspect = [&](int seed) {
        OfferFrames(pipe, frames, seed, kFramesPerInspector, answered, badAnswers);
    };
    auto importInLoop = [&] {
        for (int round = 0; round < kImports; ++round) {
            // The library belongs to this round and is released at its end, so releasing libraries
            // overlaps with inspection too. The fixture's Import would instead append to its
            // shared vector and keep all 40 until TearDown.
            LibraryPtr library(ImportProfile(imported[round % 3]));
            if (library == nullptr) ++failures;
        }
    };
    auto configure = [&] {
        for (int round = 0; round < kConfigurations; ++round) {
            // Uses the library imported before the threads started, never one from the import
            // loop.
            if (!ThrownReason([&] { pipe->UseNewConfig(configured); }).empty()) ++failures;
            g_hostTicks += 20;
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kInspectors; ++t) threads.emplace_back(inspect, t);
    threads.emplace_back(importInLoop);
    threads.emplace_back(configure);
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(answered.load(), kInspectors * kFramesPerInspector);
    EXPECT_EQ(badAnswers.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(Matches("web"), 0u);
}

}  // namespace
