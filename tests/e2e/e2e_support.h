// Support for the end-to-end tests, which see only the public headers, libvorlane.so and the host
// library: a host clock the library reads, debug-line capture, and a fixture that owns one pipe with
// a recording log, a network table and fixed context texts.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "doubles/frames.h"
#include "doubles/profile_builder.h"
#include "doubles/recording_log.h"
#include "host/context_texts.h"
#include "host/network_table.h"
#include "vorlane/vorlane.h"

// The host's clock, in milliseconds: the library takes its tick count from here.
inline std::atomic<uint32_t> g_hostTicks{50000};

struct HostDebugLines {
    std::mutex mutex;
    std::vector<std::string> lines;

    static void Callback(const char* text, void* context) {
        auto* self = static_cast<HostDebugLines*>(context);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->lines.emplace_back(text);
    }
    size_t Count(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex);
        size_t count = 0;
        for (const std::string& seen : lines) count += seen == line ? 1 : 0;
        return count;
    }
    bool Contains(const std::string& line) { return Count(line) > 0; }
    void Clear() {
        std::lock_guard<std::mutex> guard(mutex);
        lines.clear();
    }
};

// The two values of its own that the host passes with every frame.
inline constexpr uint32_t kHostValue1 = 0x11111111;
inline constexpr uint32_t kHostValue2 = 0x22222222;

class EndToEnd : public ::testing::Test {
  protected:
    static constexpr uint32_t kLocalAddress = 0xC0A80005;  // 192.168.0.5

    void SetUp() override {
        g_hostTicks = 50000;
        IdsSetDebugOutput(HostDebugLines::Callback, &debug);
        network.AddEntry({NetAddress(kLocalAddress)});
        OpenPipe(true);
    }
    void TearDown() override {
        ClosePipe();
        libraries.clear();
        IdsSetDebugOutput(nullptr, nullptr);
    }

    // Replaces the fixture's pipe by a new one.
    void OpenPipe(bool withContext) {
        ClosePipe();
        pipe = TavCreateTrafficPipeEx_IDS(nullptr, &log, &network, withContext ? &context : nullptr);
        ASSERT_NE(pipe, nullptr);
    }
    void ClosePipe() {
        TavDeleteTrafficPipeEx_IDS(pipe);
        pipe = nullptr;
    }

    IIdsSignatureLib* Import(const ProfileSpec& profile) {
        libraries.emplace_back(ImportProfile(profile));
        return libraries.back().get();
    }
    void Configure(const ProfileSpec& profile) { pipe->UseNewConfig(Import(profile)); }
    std::string ConfigureFailure(const ProfileSpec& profile) {
        IIdsSignatureLib* library = Import(profile);
        return ThrownReason([&] { pipe->UseNewConfig(library); });
    }

    struct Answer {
        int32_t result;
        int32_t verdict;
        int32_t mark;
    };
    static constexpr int32_t kUntouchedVerdict = -7;
    static constexpr int32_t kUntouchedMark = -9;

    Answer Offer(const std::vector<uint8_t>& frame, int32_t direction = 0, const char* app = "app.exe") {
        Answer answer{0, kUntouchedVerdict, kUntouchedMark};
        answer.result = pipe->InspectPacket(app, frame.data(), static_cast<int32_t>(frame.size()), direction,
                                            kHostValue1, kHostValue2, &answer.verdict, &answer.mark);
        return answer;
    }
    Answer Offer(const FrameSpec& spec, int32_t direction = 0, const char* app = "app.exe") {
        return Offer(BuildFrame(spec), direction, app);
    }
    static FrameSpec Tcp(uint16_t port, std::string payload = "") {
        return TcpFrame(port, std::move(payload));
    }
    // Number of match events whose message is msg.
    size_t Matches(const std::string& msg) const {
        size_t count = 0;
        for (const RecordedEvent& event : log.Events()) count += event.message.text == msg ? 1 : 0;
        return count;
    }

    HostDebugLines debug;
    CRecordingLog log;
    CNetworkTable network;
    CContextTexts context{"context text", "context first", "context second"};
    ITavTrafficPipeEx_IDS* pipe = nullptr;
    std::vector<LibraryPtr> libraries;
};
