// Test support for the pipe's unit tests: a pipe wired to a recording log, a network table and fixed
// context texts, a capture of the debug lines, and configuration from a profile description.
//
// IPv6 twins: every pipe the fixture makes (its `pipe`, and NewPipe's) has an IPv6 twin (ipv6_twin.h).
// The fixture's Configure, ConfigureFailure, CheckAddressChange, Share and ResetActivation do the same
// to the twin, which must throw what the pipe throws; Offer and OfferTo offer the IPv6 twin of every
// IPv4 frame to the twin, which must answer as ipv6_twin::ExpectTwinAnswer says. A configuration step
// done to a pipe directly leaves its twin behind: the next frame offered fails where that shows (another
// rule text, readiness or address sum).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/debug_output.h"
#include "core/shared_state.h"
#include "doubles/frames.h"
#include "doubles/profile_builder.h"
#include "doubles/recording_log.h"
#include "host/context_texts.h"
#include "host/network_table.h"
#include "ipv6_twin.h"
#include "pipe/Vorlane.h"
#include "platform/platform.h"
#include "vorlane/match_info.h"
#include "vorlane/shared_config.h"

// The file and line of a call, as a default argument takes them from the caller (std::source_location
// is not there for clang++ 14 with this standard library).
struct CallSite {
    CallSite(const char* callerFile = __builtin_FILE(), int callerLine = __builtin_LINE())
        : file(callerFile), line(callerLine) {}
    const char* file;
    int line;
};

class PipeTest : public ::testing::Test {
  protected:
    static constexpr uint32_t kLocalAddress = 0xC0A80005;  // 192.168.0.5

    void SetUp() override {
        IdsResetSharedStateForTest();
        IdsSetDebugOutput(DebugLines::Callback, &debug);
        platform::SetTickCountForTest(100000);
        network.AddEntry({NetAddress(kLocalAddress)});
        pipe = NewPipe();
    }
    void TearDown() override {
        pipe.reset();
        IdsSetDebugOutput(nullptr, nullptr);
        g_idsDebugHook = nullptr;
        platform::ClearTickCountOverride();
        IdsResetSharedStateForTest();
    }

    // A pipe on the fixture's log, network table and context texts, with its IPv6 twin.
    std::unique_ptr<CTrafficPipe> NewPipe() {
        return std::make_unique<TwinnedPipe>(&log, &network, &context);
    }

    // Imports the profile and hands it to the pipe; the library stays alive for the test.
    IIdsSignatureLib* Configure(const ProfileSpec& profile) {
        libraries.emplace_back(ImportProfile(profile));
        IIdsSignatureLib* library = libraries.back().get();
        OnBoth(*pipe, [library](CTrafficPipe& on) { on.UseNewConfig(library); });
        return library;
    }
    std::string ConfigureFailure(const ProfileSpec& profile) {
        libraries.emplace_back(ImportProfile(profile));
        IIdsSignatureLib* library = libraries.back().get();
        return ThrownReason(
            [&] { OnBoth(*pipe, [library](CTrafficPipe& on) { on.UseNewConfig(library); }); });
    }
    void CheckAddressChange() {
        OnBoth(*pipe, [](CTrafficPipe& on) { on.CheckAddressChange(); });
    }
    // VorlaneShareConfiguration from source to target, and from the source's twin to the target's.
    int32_t Share(CTrafficPipe& target, CTrafficPipe& source) {
        const int32_t result = VorlaneShareConfiguration(&target, &source);
        TwinnedPipe* to = TwinnedOf(target);
        TwinnedPipe* from = TwinnedOf(source);
        if (to == nullptr || from == nullptr) return result;
        EXPECT_EQ(
            OnTwin(*to, [from](CTrafficPipe& twin) { return VorlaneShareConfiguration(&twin, &from->twin); }),
            result)
            << "the IPv6 twins";
        return result;
    }
    int32_t ResetActivation(CTrafficPipe& of) {
        const int32_t result = VorlaneResetActivation(&of);
        if (TwinnedPipe* twinned = TwinnedOf(of)) {
            EXPECT_EQ(OnTwin(*twinned, [](CTrafficPipe& twin) { return VorlaneResetActivation(&twin); }),
                      result)
                << "the IPv6 twin";
        }
        return result;
    }

    struct Answer {
        int32_t result;
        int32_t verdict;
        int32_t mark;
    };
    // Offers the frame of spec to the pipe, and its IPv6 twin to the pipe's twin (a failure of the twin
    // names the line of the offer).
    Answer Offer(const FrameSpec& spec, int32_t direction = 0, const char* app = "app.exe",
                 CallSite where = CallSite()) {
        return OfferTo(*pipe, spec, direction, app, where);
    }
    Answer OfferTo(CTrafficPipe& on, const FrameSpec& spec, int32_t direction = 0,
                   const char* app = "app.exe", CallSite where = CallSite()) {
        const std::vector<uint8_t> frame = BuildFrame(spec);
        const size_t events = log.EventCount(), traffic = log.TrafficCount(), lines = debug.lines.size();
        OfferedFrame offered = Inspect(on, frame, direction, app);
        offered.events = Since(log.Events(), events);
        offered.traffic = Since(log.Traffic(), traffic);
        offered.debugLines = Since(debug.lines, lines);
        if (TwinnedPipe* twinned = TwinnedOf(on)) {
            ::testing::ScopedTrace trace(where.file, where.line, "the IPv6 twin of the frame offered here");
            OfferToTwin(*twinned, frame, offered, direction, app);
        }
        return {offered.result, offered.verdict, offered.mark};
    }

    DebugLines debug;
    CRecordingLog log;
    CNetworkTable network;
    CContextTexts context{"text", "first", "second"};
    std::unique_ptr<CTrafficPipe> pipe;
    std::vector<LibraryPtr> libraries;

  private:
    template <class Item>
    static std::vector<Item> Since(const std::vector<Item>& items, size_t count) {
        return {items.begin() + static_cast<std::ptrdiff_t>(count), items.end()};
    }
    static OfferedFrame Inspect(CTrafficPipe& on, const std::vector<uint8_t>& frame, int32_t direction,
                                const char* app) {
        OfferedFrame offered{0, -7, -9, 0, {}, {}, {}, {}};
        offered.result = on.InspectPacket(app, frame.data(), static_cast<int32_t>(frame.size()), direction,
                                          11, 22, &offered.verdict, &offered.mark);
        offered.matchInfoAnswer = VorlaneGetMatchInfo(&on, &offered.matchInfo);
        return offered;
    }

    void OfferToTwin(TwinnedPipe& twinned, const std::vector<uint8_t>& frame, const OfferedFrame& ipv4,
                     int32_t direction, const char* app) {
        const std::vector<uint8_t> twinFrame = Ipv6TwinOf(frame);
        if (twinFrame.empty()) return;  // not an IPv4 frame
        ASSERT_TRUE(ipv6_twin::InStep(twinned)) << "a configuration step went to the pipe only";
        twinned.twinLog.Clear();
        twinned.twinDebug.lines.clear();
        OfferedFrame ipv6 =
            OnTwin(twinned, [&](CTrafficPipe& twin) { return Inspect(twin, twinFrame, direction, app); });
        ipv6.events = twinned.twinLog.Events();
        ipv6.traffic = twinned.twinLog.Traffic();
        ipv6.debugLines = twinned.twinDebug.lines;
        ipv6_twin::ExpectTwinAnswer(twinned, ipv4, frame, ipv6, twinFrame);
    }
    // The twin of a pipe the fixture made; null, and a failure, for another pipe.
    static TwinnedPipe* TwinnedOf(CTrafficPipe& pipe) {
        auto* twinned = dynamic_cast<TwinnedPipe*>(&pipe);
        if (twinned == nullptr) ADD_FAILURE() << "a pipe without an IPv6 twin: make it with NewPipe";
        return twinned;
    }
    // Runs the step on the twin, with the fixture's network table and the twin's debug lines.
    template <class Step>
    std::invoke_result_t<Step, CTrafficPipe&> OnTwin(TwinnedPipe& twinned, Step step) {
        twinned.twinNetwork.CopyFrom(network);
        IdsSetDebugOutput(DebugLines::Callback, &twinned.twinDebug);
        struct BackToTheFixture {
            DebugLines* lines;
            ~BackToTheFixture() { IdsSetDebugOutput(DebugLines::Callback, lines); }
        } restore{&debug};
        return step(twinned.twin);
    }
    // Does the step to the pipe, then to its twin, which must throw the same reason (or nothing). What
    // the pipe throws is passed on.
    template <class Step>
    void OnBoth(CTrafficPipe& on, Step step) {
        TwinnedPipe* twinned = TwinnedOf(on);
        auto twinReason = [&] {
            return twinned == nullptr ? std::string() : ThrownReason([&] { OnTwin(*twinned, step); });
        };
        try {
            step(on);
        } catch (CWexException* thrown) {
            EXPECT_EQ(twinReason(), std::string(thrown != nullptr ? thrown->reason.c_str() : ""))
                << "the IPv6 twin";
            throw;
        }
        EXPECT_EQ(twinReason(), "") << "the IPv6 twin";
    }
};
