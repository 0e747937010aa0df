// Loading large profiles: the time and peak memory (the child's ru_maxrss) of `vorlane check` on
// generated profiles of 1,000, 10,000 and 50,000 content signatures, laid out three ways: all in one
// signature group on port 80, spread over 1,000 destination ports, and in 500 groups of equal size; and
// in one group whose destination lists name one or two of 250 ports and 50 wide, overlapping ranges (a
// few signatures name none), so that many ports have sets of candidate rules of their own.
// Each case is one run of the built binary (found beside this one as ../tools/vorlane, or through
// VORLANE_CLI); --benchmark_repetitions=N gives steadier figures. At the end the growth from 1,000 to
// 10,000 and 50,000 signatures is printed as ratios, with the figures of the largest cases.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_profile.h"
#include "cli_path.h"
#include "seconds_reporter.h"

namespace {

enum class Layout { kOneGroup, kThousandPorts, kFiveHundredGroups, kPortsAndRanges };
constexpr Layout kLayouts[] = {Layout::kOneGroup, Layout::kThousandPorts, Layout::kFiveHundredGroups,
                               Layout::kPortsAndRanges};

const char* LayoutName(Layout layout) {
    switch (layout) {
        case Layout::kOneGroup:
            return "one_group";
        case Layout::kThousandPorts:
            return "1000_ports";
        case Layout::kFiveHundredGroups:
            return "500_groups";
        case Layout::kPortsAndRanges:
            return "ranges";
    }
    return "";
}

// The dest list of a signature ("" for none).
std::string DestinationPorts(Layout layout, uint32_t signature, std::mt19937& random) {
    if (layout == Layout::kThousandPorts) return std::to_string(1 + signature % 1000);
    if (layout != Layout::kPortsAndRanges) return "80";
    static const std::vector<std::string> pool = [] {
        std::mt19937 poolRandom(1234);
        std::vector<std::string> entries;
        for (int i = 0; i < 250; ++i) entries.push_back(std::to_string(1 + poolRandom() % 20000));
        for (int i = 0; i < 50; ++i) {
            auto low = static_cast<uint32_t>(poolRandom() % 60000);
            entries.push_back(std::to_string(low) + "-" + std::to_string(low + poolRandom() % 2000));
        }
        return entries;
    }();
    if (random() % 100 < 3) return "";
    std::string ports = pool[random() % pool.size()];
    if (signature % 2 != 0) ports += ", " + pool[random() % pool.size()];
    return ports;
}

std::string WriteProfile(Layout layout, uint32_t signatures, const std::string& path) {
    std::mt19937 random(signatures);
    uint32_t groups = layout == Layout::kFiveHundredGroups ? 500 : 1;
    BenchProfileWriter profile(path);
    uint32_t signature = 0;
    for (uint32_t group = 0; group < groups; ++group) {
        profile.BeginGroup(group, "Group " + std::to_string(group));
        uint32_t end = signatures / groups * (group + 1) + (group + 1 == groups ? signatures % groups : 0);
        for (; signature < end; ++signature) {
            std::string ports = DestinationPorts(layout, signature, random);
            profile.Signature(signature, "Signature " + std::to_string(signature),
                              BenchContentCondition(signature, ports));
        }
        profile.EndGroup();
    }
    return profile.Finish() ? "" : "cannot write " + path;
}

// The generated profiles live in one directory, removed when the process ends.
class ProfileDirectory {
  public:
    ProfileDirectory() {
        m_path = std::filesystem::temp_directory_path() / ("vorlane_check_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(m_path);
    }
    ~ProfileDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string Path(Layout layout, uint32_t signatures) const {
        return (m_path / (std::string(LayoutName(layout)) + "_" + std::to_string(signatures) + ".xml"))
            .string();
    }

  private:
    std::filesystem::path m_path;
};

// One `vorlane check` of the profile, its output thrown away.
ChildRun RunCheck(const std::string& profile) {
    return RunVorlane({"check", profile}, false);
}

ProfileDirectory* g_profiles = nullptr;

void BM_Check(benchmark::State& state, Layout layout, uint32_t signatures) {
    std::string path = g_profiles->Path(layout, signatures);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        std::string error = WriteProfile(layout, signatures, path);
        if (!error.empty()) return state.SkipWithError(error.c_str());
    }
    double peak = 0;
    for (auto _ : state) {
        ChildRun run = RunCheck(path);
        if (!run.ok) return state.SkipWithError(("vorlane check failed: " + VorlaneCliPath()).c_str());
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakMegabytes);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * signatures);
    state.counters["peak_MB"] = peak;
}

// Keeps seconds and peak memory per case for the closing summary.
class GrowthReporter : public SecondsReporter {
  public:
    GrowthReporter() : SecondsReporter(OO_Tabular) {}  // plain text for logs

    void PrintSummary() const {
        for (Layout layout : kLayouts) {
            const Figures* small = Find(layout, 1000);
            const Figures* middle = Find(layout, 10000);
            const Figures* large = Find(layout, 50000);
            if (small == nullptr || middle == nullptr || large == nullptr || small->seconds <= 0) continue;
            std::printf(
                "check %-10s: 10,000 / 1,000 signatures %.1f times the time, 50,000 / 1,000 %.1f times;"
                " 50,000: %.3f s, %.0f MB peak (%.1f times the peak of 1,000)\n",
                LayoutName(layout), middle->seconds / small->seconds, large->seconds / small->seconds,
                large->seconds, large->peakMegabytes, large->peakMegabytes / small->peakMegabytes);
        }
    }

  private:
    struct Figures {
        double seconds = 0;
        double peakMegabytes = 0;
    };
    void Keep(const Run& run, double seconds) override {
        Figures& figures = m_figures[run.run_name.function_name];
        figures.seconds = seconds;
        auto peak = run.counters.find("peak_MB");
        if (peak != run.counters.end()) figures.peakMegabytes = peak->second;
    }
    const Figures* Find(Layout layout, uint32_t signatures) const {
        auto found =
            m_figures.find(std::string("BM_Check/") + LayoutName(layout) + "/" + std::to_string(signatures));
        return found == m_figures.end() ? nullptr : &found->second;
    }
    std::map<std::string, Figures> m_figures;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ProfileDirectory profiles;
    g_profiles = &profiles;
    for (Layout layout : kLayouts) {
        for (uint32_t signatures : {1000u, 10000u, 50000u}) {
            std::string name =
                std::string("BM_Check/") + LayoutName(layout) + "/" + std::to_string(signatures);
            benchmark::RegisterBenchmark(name.c_str(), BM_Check, layout, signatures)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    GrowthReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    g_profiles = nullptr;
    return 0;
}
