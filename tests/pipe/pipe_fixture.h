// Test support for the pipe's unit tests: a pipe wired to a recording log, a network table and fixed
// context texts, a capture of the debug lines, and configuration from a profile description.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/debug_output.h"
#include "core/shared_state.h"
#include "doubles/frames.h"
#include "doubles/profile_builder.h"
#include "doubles/recording_log.h"
#include "host/context_texts.h"
#include "host/network_table.h"
#include "pipe/Vorlane.h"
#include "platform/platform.h"

// Gives each pipe test a fresh pipe in a known environment. SetUp clears the shared engine state,
// captures debug lines, fixes the tick count and registers one local address before it creates the
// pipe. Tests then call Configure to import and load a profile, and Offer to send a built frame
// through the pipe. TearDown undoes the global settings so that nothing reaches the next test.
struct DebugLines {
    std::vector<std::string> lines;
    static void Callback(const char* text, void* context) {
        static_cast<DebugLines*>(context)->lines.emplace_back(text);
    }
    // Compares whole lines, including the line feed that the debug output appends.
    bool Contains(const std::string& line) const {
        for (const std::string& seen : lines) {
            if (seen == line) return true;
        }
        return false;
    }
    size_t Count(const std::string& line) const {
        size_t count = 0;
        for (const std::string& seen : lines) count += seen == line ? 1 : 0;
        return count;
    }
};

class PipeTest : public ::testing::Test {
  protected:
    static constexpr uint32_t kLocalAddress = 0xC0A80005;  // 192.168.0.5

    void SetUp() override {
        IdsResetSharedStateForTest();
        IdsSetDebugOutput(DebugLines::Callback, &debug);
        platform::SetTickCountForTest(100000);
        network.AddEntry({NetAddress(kLocalAddress)});
        pipe = std::make_unique<CTrafficPipe>(&log, &network, &context);
    }
    void TearDown() override {
        // Must come first: libraries is declared after pipe, so the members' own destruction would
        // free the libraries while the pipe still exists.
        pipe.reset();
        IdsSetDebugOutput(nullptr, nullptr);
        g_idsDebugHook = nullptr;
        platform::ClearTickCountOverride();
        IdsResetSharedStateForTest();
    }

    // Imports the profile and hands it to the pipe; the library stays alive for the test.
    IIdsSignatureLib* Configure(const ProfileSpec& profile) {
        // Stored before the pipe sees it, so the library stays owned even when UseNewConfig
        // throws.
        libraries.emplace_back(ImportProfile(profile));
        pipe->UseNewConfig(libraries.back().get());
        return libraries.back().get();
    }
    std::string ConfigureFailure(const ProfileSpec& profile) {
        libraries.emplace_back(ImportProfile(profile));
        return ThrownReason([&] { pipe->UseNewConfig(libraries.back().get()); });
    }

    struct Answer {
        int32_t result;
        int32_t verdict;
        int32_t mark;
    };
    Answer Offer(const FrameSpec& spec, int32_t direction = 0, const char* app = "app.exe") {
        const std::vector<uint8_t> frame = BuildFrame(spec);
        // Start values that tell "not written" apart from a real answer: a -7 or -9 coming back
        // means the pipe left that output alone.
        Answer answer{0, -7, -9};
        answer.result = pipe->InspectPacket(app, frame.data(), static_cast<int32_t>(frame.size()), direction,
                                            11, 22, &answer.verdict, &answer.mark);
        return answer;
    }

    DebugLines debug;
    CRecordingLog log;
    CNetworkTable network;
    CContextTexts context{"text", "first", "second"};
    std::unique_ptr<CTrafficPipe> pipe;
    std::vector<LibraryPtr> libraries;
};
