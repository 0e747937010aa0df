// Pipes on threads over one rule set: one pipe compiles the example profile, the others take its
// configuration with VorlaneShareConfiguration, and every thread offers its own run of the shared
// captures' frames to its own pipe at once. Each pipe must answer every frame, report every event and
// name every match as a lone pipe does with the same run (and, in the ThreadSanitizer build, nothing
// races). A worker recompiles after an address change with what the shared rule set was compiled with,
// and a source whose recompile failed has nothing to hand on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "doubles/capture_frames.h"
#include "doubles/programs.h"
#include "e2e_support.h"
#include "vorlane/rule_lint.h"

namespace {

struct Frame {
    std::vector<uint8_t> bytes;
    const char* app;
};

std::vector<Frame> SharedFrames() {
    const struct {
        const char* capture;
        const char* app;
    } sources[] = {
        {"http-sqli-dvwa.pcap", "httpd.exe"},
        {"http-browsing.pcap", "browser.exe"},
        {"http-uri-dotdot.pcap", "httpd.exe"},
        {"dns-udp-queries.pcap", "resolver.exe"},
        {"icmp-echo-ping.pcap", nullptr},
        {"llc-snap-ipv4-http.pcap", "httpd.exe"},
        {"http-double-encoded-sqli.pcap", "httpd.exe"},
    };
    std::vector<Frame> frames;
    for (const auto& source : sources) {
        for (std::vector<uint8_t>& bytes :
             CaptureFrames(std::string(VORLANE_CAPTURES_DIR) + "/" + source.capture))
            frames.push_back({std::move(bytes), source.app});
    }
    return frames;
}

// What one pipe said about a run of frames: per frame its answer, verdict, mark and matched rule, and
// the messages of the events it reported.
struct RunRecord {
    std::vector<int64_t> answers;
    std::vector<std::string> events;
    bool operator==(const RunRecord&) const = default;
};

// Offers the frames from `first` on, `count` of them (wrapping), as one host thread does.
RunRecord OfferRun(ITavTrafficPipeEx_IDS* pipe, const CRecordingLog& log, const std::vector<Frame>& frames,
                   size_t first, size_t count) {
    RunRecord record;
    for (size_t i = 0; i < count; ++i) {
        const Frame& frame = frames[(first + i) % frames.size()];
        int32_t verdict = -7, mark = -9;
        const int32_t result =
            pipe->InspectPacket(frame.app, frame.bytes.data(), static_cast<int32_t>(frame.bytes.size()),
                                static_cast<int32_t>(i % 2), 1, 2, &verdict, &mark);
        VorlaneMatchInfo info{};
        const int32_t matched = VorlaneGetMatchInfo(pipe, &info);
        record.answers.push_back(int64_t{result} << 48 | int64_t{verdict & 0xFF} << 40 |
                                 int64_t{mark & 0xFF} << 32 | (matched == 0 ? info.ruleNumber : 0));
    }
    for (const RecordedEvent& event : log.Events()) record.events.push_back(event.message.text.value_or(""));
    return record;
}

class SharedRuleSetConcurrency : public EndToEnd {};

TEST_F(SharedRuleSetConcurrency, PipesOnThreadsEachGiveTheResultsOfALonePipe) {
    constexpr size_t kPipes = 4;
    const std::vector<Frame> frames = SharedFrames();
    ASSERT_GT(frames.size(), 100u) << "the shared captures are missing";
    const size_t count = frames.size() * 2;
    const std::string xml = ReadFile(std::string(VORLANE_SOURCE_DIR) + "/examples/profile.xml");
    ASSERT_FALSE(xml.empty());
    libraries.emplace_back(ImportProfile(xml));
    IIdsSignatureLib* library = libraries.back().get();
    network.Clear();
    network.AddAddress(NetAddress(0x0A000002));

    // What a lone, freshly configured pipe says about each thread's run.
    std::vector<RunRecord> lone(kPipes);
    for (size_t t = 0; t < kPipes; ++t) {
        CRecordingLog ownLog;
        ITavTrafficPipeEx_IDS* alone = TavCreateTrafficPipeEx_IDS(nullptr, &ownLog, &network, nullptr);
        alone->UseNewConfig(library);
        lone[t] = OfferRun(alone, ownLog, frames, t * 37, count);
        TavDeleteTrafficPipeEx_IDS(alone);
    }
    ASSERT_FALSE(lone[0].events.empty()) << "the runs should match some rules";

    std::vector<CRecordingLog> logs(kPipes);
    std::vector<ITavTrafficPipeEx_IDS*> pipes;
    for (size_t t = 0; t < kPipes; ++t) {
        pipes.push_back(TavCreateTrafficPipeEx_IDS(nullptr, &logs[t], &network, nullptr));
        ASSERT_NE(pipes.back(), nullptr);
    }
    pipes[0]->UseNewConfig(library);
    for (size_t t = 1; t < kPipes; ++t) ASSERT_EQ(VorlaneShareConfiguration(pipes[t], pipes[0]), 0);

    std::vector<RunRecord> shared(kPipes);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kPipes; ++t)
        threads.emplace_back([&, t] { shared[t] = OfferRun(pipes[t], logs[t], frames, t * 37, count); });
    for (std::thread& thread : threads) thread.join();

    for (size_t t = 0; t < kPipes; ++t) {
        SCOPED_TRACE("pipe " + std::to_string(t));
        EXPECT_EQ(shared[t].answers, lone[t].answers);
        EXPECT_EQ(shared[t].events, lone[t].events);
        TavDeleteTrafficPipeEx_IDS(pipes[t]);
    }
}

// The lint compiles with a context of its own: findings of texts linted on threads while a pipe
// configures and inspects are those of the same texts linted alone.
std::vector<std::string> LintFindings(const std::string& text) {
    std::vector<std::string> findings;
    const int32_t compiled = VorlaneLintRuleText(
        text.c_str(), nullptr,
        [](const VorlaneLintFinding* finding, void* context) {
            static_cast<std::vector<std::string>*>(context)->push_back(
                std::to_string(finding->rule) + ":" + std::to_string(finding->line) + ":" + finding->code +
                ":" + finding->message);
        },
        &findings);
    findings.push_back("compiled " + std::to_string(compiled));
    return findings;
}

TEST_F(SharedRuleSetConcurrency, TheLintRunsBesideConfiguringPipes) {
    const std::vector<std::string> texts = {
        "rule tcp, dest = (80), content = \"a\", tll = 3, msg = skipped;\nrule udp, dest = (70000), msg = p;",
        "var A = (1);\nrule tcp, ttl = x;",
        "rule tcp, dest = (80), msg = first;\nrule tcp, dest = (80), msg = hidden;\n",
    };
    std::vector<std::vector<std::string>> alone;
    for (const std::string& text : texts) alone.push_back(LintFindings(text));
    const std::string xml = ReadFile(std::string(VORLANE_SOURCE_DIR) + "/examples/profile.xml");
    libraries.emplace_back(ImportProfile(xml));
    IIdsSignatureLib* library = libraries.back().get();

    std::atomic<int> differences{0};
    auto lint = [&](size_t seed) {
        for (size_t round = 0; round < 60; ++round) {
            const size_t k = (seed + round) % texts.size();
            if (LintFindings(texts[k]) != alone[k]) ++differences;
        }
    };
    auto configure = [&] {
        for (int round = 0; round < 4; ++round) pipe->UseNewConfig(library);
    };
    std::vector<std::thread> threads;
    threads.emplace_back(lint, 0);
    threads.emplace_back(lint, 1);
    threads.emplace_back(configure);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(differences.load(), 0);
    EXPECT_NE(alone[1].back(), "compiled 1") << "the second text does not compile";
}

// The fixture's pipe compiles with IPv6 on and one local IPv6 address (the twin of 10.0.0.1, the
// frames' default source); its first rule holds an IPv6 entry, which only an IPv6 compile takes.
class SharedRuleSetRecompile : public EndToEnd {
  protected:
    void SetUp() override {
        EndToEnd::SetUp();
        uint8_t local[1][16];
        const std::vector<uint8_t> twin = Ipv6TwinAddress(0x0A000001);
        std::copy(twin.begin(), twin.end(), local[0]);
        ASSERT_EQ(VorlaneSetIpv6Inspection(pipe, 1), 0);
        ASSERT_EQ(VorlaneSetLocalIpv6Addresses(pipe, local, 1), 0);
        Configure(OneGroup({
            Signature(1, R"(rule tcp, dest = (80), saddr = ("2001:db8::/32"), msg = "ipv6 prefix")"),
            Signature(2, R"(rule tcp, dest = (81), saddr = $LOCALHOST, msg = "from this host")"),
        }));
        worker = TavCreateTrafficPipeEx_IDS(nullptr, &log, &network, nullptr);
        ASSERT_NE(worker, nullptr);
    }
    void TearDown() override {
        TavDeleteTrafficPipeEx_IDS(worker);
        EndToEnd::TearDown();
    }
    // The msg of the match event of the frame offered to `on`, or "-".
    std::string MatchOf(ITavTrafficPipeEx_IDS* on, const std::vector<uint8_t>& frame) {
        const size_t before = log.Events().size();
        int32_t verdict = kUntouchedVerdict, mark = kUntouchedMark;
        EXPECT_EQ(on->InspectPacket("app.exe", frame.data(), static_cast<int32_t>(frame.size()), 1, 0, 0,
                                    &verdict, &mark),
                  0);
        const std::vector<RecordedEvent> events = log.Events();
        if (events.size() == before) return "-";
        return events.back().message.text.value_or("");
    }
    void ExpectBothRules(ITavTrafficPipeEx_IDS* on) {
        EXPECT_EQ(MatchOf(on, BuildIpv6Frame(Tcp(80))), "ipv6 prefix");
        EXPECT_EQ(MatchOf(on, BuildIpv6Frame(Tcp(81))), "from this host");
    }
    void ChangeTheAddresses() {
        network.Clear();
        network.AddAddress(NetAddress(0x0A000009));
    }
    static VorlaneConfigResult ResultOf(ITavTrafficPipeEx_IDS* of) {
        VorlaneConfigResult result{};
        EXPECT_EQ(VorlaneGetConfigResult(of, &result), 0);
        return result;
    }

    ITavTrafficPipeEx_IDS* worker = nullptr;
};

TEST_F(SharedRuleSetRecompile, AWorkerRecompilesWithWhatTheSharedRuleSetWasCompiledWith) {
    // The source's next configuration would be without IPv6: that is the source's own.
    ASSERT_EQ(VorlaneSetIpv6Inspection(pipe, 0), 0);
    ASSERT_EQ(VorlaneSetLocalIpv6Addresses(pipe, nullptr, 0), 0);
    ASSERT_EQ(VorlaneShareConfiguration(worker, pipe), 0);
    ExpectBothRules(worker);

    ChangeTheAddresses();
    worker->CheckAddressChange();
    ExpectBothRules(worker);
    EXPECT_EQ(ResultOf(worker).outcome, VORLANE_CONFIG_LOADED) << ResultOf(worker).text;
}

// A recompile that fails leaves the pipe without rules, matching nothing; its result says so, and it
// hands nothing on: a worker keeps the rules it has.
TEST_F(SharedRuleSetRecompile, AFailedRecompileIsReportedAndNotHandedOn) {
    ASSERT_EQ(VorlaneShareConfiguration(worker, pipe), 0);
    ASSERT_EQ(VorlaneSetIpv6Inspection(pipe, 0), 0);  // the recompile reads the IPv6 entry without IPv6
    ChangeTheAddresses();
    EXPECT_NO_THROW(pipe->CheckAddressChange());
    const VorlaneConfigResult result = ResultOf(pipe);
    EXPECT_EQ(result.outcome, VORLANE_CONFIG_COMPILE_FAILED);
    EXPECT_EQ(result.ruleNumber, 1u);
    EXPECT_EQ(MatchOf(pipe, BuildFrame(Tcp(81))), "-");

    EXPECT_EQ(VorlaneShareConfiguration(worker, pipe), 1) << "nothing to hand over";
    ExpectBothRules(worker);
    EXPECT_EQ(ResultOf(worker).outcome, VORLANE_CONFIG_LOADED);
}

}  // namespace
