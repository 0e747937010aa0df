// Per-packet matching cost against the rule count: N content rules on TCP port 80 that never match
// (distinct patterns, or a unique pattern behind a token most requests carry), tried on the frames of the
// shared bench-mixed-web.pcap (held in memory, offered in capture order as `vorlane inspect` offers them),
// with the prefilter and with the plain walk; and the bare libpcap read of the same capture as the floor; and
// `vorlane inspect` of the capture with profiles of the same rules (its frames/s from the summary). At the
// end the frames/s of every run are printed as a ratio to the 10-rule run of the same walk and rule-set
// shape, and to the libpcap read. The small sizes (1 to 32 rules) show where the prefilter starts to pay:
// kIdsPrefilterMinCandidates comes from them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_main.h"
#include "bench_profile.h"
#include "cli_path.h"
#include "cli_summary.h"
#include "engine/content_search.h"
#include "engine/prefilter.h"
#include "engine/rules.h"
#include "libpcap_read.h"
#include "match_in_turn.h"
#include "rate_reporter.h"
#include "tests/doubles/test_engine.h"

namespace {

const std::string kCapture = std::string(VORLANE_CAPTURES_DIR) + "/bench-mixed-web.pcap";

const std::vector<std::vector<uint8_t>>& Frames() {
    static const std::vector<std::vector<uint8_t>> frames = CaptureFrames(kCapture);
    return frames;
}

// The rule sets: N rules on port 80 whose patterns occur nowhere in web traffic, each entry alone
// (kDistinct, searched case-folded); behind a first entry that most web payloads hold, "HTTP/1.", so that
// the key chosen is the later entry (kCommonFirst); or behind a token most requests carry, one of
// "User-Agent:" and "HTTP/1.1" (exact) and "Host:" (case-folded), with the unique entries alternately
// exact and decoded (kSharedFirst); the same with unique entries of 7 bytes, shorter than the first
// two tokens, so that keying each rule on its longest entry would key it on the token (kSharedShort).
enum Shape : int { kDistinct = 0, kCommonFirst = 1, kSharedFirst = 2, kSharedShort = 3 };

std::string UniquePattern(int i) {
    return "zq" + std::to_string(i * 7919 % 100003) + "vx-" + std::to_string(i) + ".probe";
}

std::string ShortUniquePattern(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "zq%05d", i);
    return text;
}

std::string RuleText(int count, int shape) {
    static constexpr const char* kTokens[] = {"content = \"User-Agent:\" C", "content = \"HTTP/1.1\" C",
                                              "content = \"Host:\""};
    std::string text;
    for (int i = 0; i < count; ++i) {
        bool shared = shape == kSharedFirst || shape == kSharedShort;
        std::string first = shape == kCommonFirst ? "content = \"http/1.\", "
                            : shared              ? std::string(kTokens[i % 3]) + ", "
                                                  : "";
        std::string form = shared ? (i % 2 == 0 ? " C" : " H") : "";
        std::string unique = shape == kSharedShort ? ShortUniquePattern(i) : UniquePattern(i);
        text += "rule tcp, dest = (80), " + first + "content = \"" + unique + "\"" + form + ", msg = r" +
                std::to_string(i) + ";\n";
    }
    return text;
}

void Match(benchmark::State& state) {
    const auto& frames = Frames();
    if (frames.empty()) return state.SkipWithError("bench-mixed-web.pcap not found");
    TestEngine engine;
    const int rules = static_cast<int>(state.range(0));
    const bool plain = state.range(1) == 0;
    engine.match.plainWalk = plain;
    if (!engine.CompileText(RuleText(rules, static_cast<int>(state.range(2)))))
        return state.SkipWithError("rules did not compile");
    const int64_t matched = MatchFramesInTurn(state, engine.match, frames);
    if (matched != 0) state.SkipWithError("a rule matched");
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(plain ? "plain walk" : "prefilter");
}
BENCHMARK(Match)
    ->ArgNames({"rules", "prefilter", "shape"})
    ->ArgsProduct({{10, 300, 3000, 30000}, {1}, {kDistinct, kSharedFirst, kSharedShort}})
    ->Args({10, 0, kDistinct})
    ->Args({300, 0, kDistinct})
    ->Args({3000, 0, kDistinct})
    ->Args({10, 0, kSharedFirst})
    ->Args({300, 0, kSharedFirst});

// Where the prefilter starts to pay: few rules, both walks, also behind a first entry that the scan
// finds in most payloads.
BENCHMARK(Match)
    ->ArgNames({"rules", "prefilter", "shape"})
    ->ArgsProduct({{1, 2, 4, 8, 16, 32}, {0, 1}, {kDistinct, kCommonFirst}});

void PcapRead(benchmark::State& state) {
    BareLibpcapRead(state, kCapture);
}
BENCHMARK(PcapRead)->Unit(benchmark::kMillisecond);

// A profile of one signature group holding the rules of RuleText(count, kDistinct).
bool WriteProfile(int count, const std::string& path) {
    BenchProfileWriter profile(path);
    profile.BeginGroup(1, "Probes");
    for (int i = 0; i < count; ++i) {
        profile.Signature(static_cast<uint32_t>(i), "Probe " + std::to_string(i),
                          "rule tcp, dest = (80), content = \"" + UniquePattern(i) + "\", msg = \"r" +
                              std::to_string(i) + "\"");
    }
    profile.EndGroup();
    return profile.Finish();
}

// The frames/s line of an inspect summary on the child's standard error; 0 when the run failed.
double InspectFramesPerSecond(const std::string& profile) {
    ChildRun run = RunVorlane({"inspect", "-p", profile, "--local-addr", "192.168.1.10", kCapture});
    return run.ok ? static_cast<double>(SummaryCount(run.errors, "frames/s")) : 0;
}

void Inspect(benchmark::State& state) {
    if (Frames().empty()) return state.SkipWithError("bench-mixed-web.pcap not found");
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("vorlane_prefilter_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    const std::string profile = (directory / "profile.xml").string();
    if (!WriteProfile(static_cast<int>(state.range(0)), profile))
        return state.SkipWithError("cannot write profile");
    double rate = 0;
    for (auto _ : state) {
        rate = InspectFramesPerSecond(profile);
        state.SetIterationTime(rate > 0 ? static_cast<double>(Frames().size()) / rate : 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    if (rate <= 0) return state.SkipWithError("vorlane inspect failed");
    state.counters["items_per_second"] = rate;
    state.SetLabel("vorlane inspect");
}
BENCHMARK(Inspect)
    ->ArgNames({"rules"})
    ->Arg(10)
    ->Arg(300)
    ->Arg(3000)
    ->Arg(30000)
    ->Iterations(1)
    ->UseManualTime();

// Prints every run's frames/s as a ratio to the 10-rule run of its walk and to the libpcap read.
class RatioReporter : public RateReporter {
  public:
    void PrintRatios() const {
        double floor = RateOf("PcapRead");
        for (const auto& [name, rate] : m_rates) {
            bool inspect = name.rfind("Inspect/", 0) == 0;
            if (name.rfind("Match/", 0) != 0 && !inspect) continue;
            // The 10-rule run of the same walk and rule-set shape.
            std::string base =
                inspect ? "Inspect/rules:10/" : "Match/rules:10" + name.substr(name.find("/prefilter"));
            double baseRate = RateOf(base);
            std::printf("%-38s %6.3fx the 10-rule frames/s", name.c_str(),
                        baseRate > 0 ? rate / baseRate : 0.0);
            if (floor > 0) std::printf(", %6.3fx the libpcap read", rate / floor);
            std::printf("\n");
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter;
    return RunBenchmarksThenPrint(argc, argv, reporter, [&reporter] { reporter.PrintRatios(); });
}
