// Many captures against a large profile: the time of `vorlane inspect` with a generated profile of
// 50,000 content signatures on one capture (the example's), on 40 captures (a directory of 40 copies)
// and on the same 40 with -j 4. The profile is compiled once per run, whatever the number of captures;
// each capture starts from a fresh activation state. Each case is one run of the built binary (found
// beside this one as ../tools/vorlane, or through VORLANE_CLI). At the end the times of 40 captures are
// printed as ratios to the time of one.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_profile.h"
#include "cli_path.h"
#include "seconds_reporter.h"

namespace {

constexpr uint32_t kSignatures = 50000;
constexpr int kCaptures = 40;
const std::string kCapture = VORLANE_SOURCE_DIR "/examples/example.pcap";

// The profile and the directory of captures, removed when the process ends.
class Scratch {
  public:
    Scratch() {
        m_path =
            std::filesystem::temp_directory_path() / ("vorlane_inspect_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(m_path / "captures");
        for (int i = 0; i < kCaptures; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "capture-%02d.pcap", i);
            std::filesystem::copy_file(kCapture, m_path / "captures" / name);
        }
        BenchProfileWriter profile(Profile());
        profile.BeginGroup(0, "Generated");
        for (uint32_t signature = 0; signature < kSignatures; ++signature)
            profile.Signature(signature, "Signature " + std::to_string(signature),
                              BenchContentCondition(signature, "80"));
        profile.EndGroup();
        m_ready = profile.Finish();
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    bool Ready() const { return m_ready; }
    std::string Profile() const { return (m_path / "profile.xml").string(); }
    std::string Captures() const { return (m_path / "captures").string(); }

  private:
    std::filesystem::path m_path;
    bool m_ready = false;
};

Scratch* g_scratch = nullptr;

void BM_Inspect(benchmark::State& state, int captures, unsigned jobs) {
    if (!g_scratch->Ready()) return state.SkipWithError("cannot write the profile");
    std::vector<std::string> arguments = {"inspect",      "-p", g_scratch->Profile(), "--local-addr",
                                          "192.168.1.10", "-j", std::to_string(jobs)};
    arguments.push_back(captures == 1 ? kCapture : g_scratch->Captures());
    for (auto _ : state) {
        ChildRun run = RunVorlane(arguments);
        if (!run.ok) return state.SkipWithError(("vorlane inspect failed: " + run.errors).c_str());
        state.SetIterationTime(run.seconds);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * captures);
}

// Keeps the seconds per case for the closing ratios.
class RatioReporter : public SecondsReporter {
  public:
    RatioReporter() : SecondsReporter(OO_Tabular) {}

    void PrintRatios() const {
        auto one = m_seconds.find("BM_Inspect/1_capture");
        if (one == m_seconds.end() || one->second <= 0) return;
        for (const char* name : {"BM_Inspect/40_captures", "BM_Inspect/40_captures_j4"}) {
            auto many = m_seconds.find(name);
            if (many != m_seconds.end())
                std::printf("inspect, %u signatures: %s / 1 capture: %.2f times the time\n", kSignatures,
                            name + 11, many->second / one->second);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Scratch scratch;
    g_scratch = &scratch;
    const struct {
        const char* name;
        int captures;
        unsigned jobs;
    } cases[] = {{"BM_Inspect/1_capture", 1, 1},
                 {"BM_Inspect/40_captures", kCaptures, 1},
                 {"BM_Inspect/40_captures_j4", kCaptures, 4}};
    for (const auto& c : cases) {
        benchmark::RegisterBenchmark(c.name, BM_Inspect, c.captures, c.jobs)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
