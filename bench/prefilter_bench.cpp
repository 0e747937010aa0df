// Per-packet matching cost against the rule count: N case-folded content rules on TCP port 80 that never
// match, tried on the frames of the shared bench-mixed-web.pcap (held in memory, offered in capture order
// as `vorlane inspect` offers them), with the prefilter and with the plain walk; and the bare libpcap read
// of the same capture as the floor. At the end the frames/s of every run are printed as a ratio to the
// 10-rule run of the same walk, and to the libpcap read. The small sizes (1 to 32 rules, the prefilter
// used on every array: always:1) show where it starts to pay: kIdsPrefilterMinCandidates comes from them.
#include <benchmark/benchmark.h>
#include <pcap/pcap.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine/content_search.h"
#include "engine/prefilter.h"
#include "engine/rules.h"

namespace {

const std::string kCapture = std::string(VORLANE_CAPTURES_DIR) + "/bench-mixed-web.pcap";

const std::vector<std::vector<uint8_t>>& Frames() {
    static const std::vector<std::vector<uint8_t>> frames = [] {
        std::vector<std::vector<uint8_t>> read;
        char error[PCAP_ERRBUF_SIZE];
        pcap_t* handle = pcap_open_offline(kCapture.c_str(), error);
        if (handle == nullptr) return read;
        pcap_pkthdr* header;
        const u_char* data;
        while (pcap_next_ex(handle, &header, &data) == 1) read.emplace_back(data, data + header->caplen);
        pcap_close(handle);
        return read;
    }();
    return frames;
}

// N rules whose patterns occur nowhere in web traffic, all on port 80, searched case-folded. With
// `commonFirst` every rule starts with an entry that most web payloads hold ("HTTP/1."), so that the
// scan finds it and the rule is tried anyway: the prefilter's worst case.
std::string RuleText(int count, bool commonFirst) {
    std::string text;
    char line[160];
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line,
                      "rule tcp, dest = (80), %scontent = \"zq%dvx-%d.probe\", msg = r%d;\n",
                      commonFirst ? "content = \"http/1.\", " : "", i * 7919 % 100003, i, i);
        text += line;
    }
    return text;
}

void Match(benchmark::State& state) {
    const auto& frames = Frames();
    if (frames.empty()) return state.SkipWithError("bench-mixed-web.pcap not found");
    for (int c = 0; c < 256; ++c) g_idsFoldTable[c] = static_cast<uint8_t>(std::toupper(c));
    const int rules = static_cast<int>(state.range(0));
    const bool plain = state.range(1) == 0;
    IdsPrefilterForcePlainWalk(plain);
    IdsPrefilterSetMinCandidates(state.range(2) != 0 ? 1 : kIdsPrefilterMinCandidates);
    if (IdsCompileRules(RuleText(rules, state.range(2) == 2).c_str()) != 1)
        return state.SkipWithError("rules did not compile");
    size_t next = 0;
    int64_t matched = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& frame = frames[next];
        next = next + 1 == frames.size() ? 0 : next + 1;
        matched += IdsMatchPacket(nullptr, 0, frame.data(), static_cast<int32_t>(frame.size()), 0) != nullptr;
    }
    if (matched != 0) state.SkipWithError("a rule matched");
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(plain ? "plain walk" : "prefilter");
    IdsPrefilterForcePlainWalk(false);
    IdsPrefilterSetMinCandidates(kIdsPrefilterMinCandidates);
    IdsResetEngine();
    IdsFreeMatchBuffers();
}
BENCHMARK(Match)
    ->ArgNames({"rules", "prefilter", "always"})
    ->Args({10, 1, 0})
    ->Args({300, 1, 0})
    ->Args({3000, 1, 0})
    ->Args({30000, 1, 0})
    ->Args({10, 0, 0})
    ->Args({300, 0, 0})
    ->Args({3000, 0, 0});

// Where the prefilter starts to pay: few rules, plain walk against the prefilter on every array
// (always:1), and the same with a first entry that the scan finds in most payloads (always:2).
BENCHMARK(Match)
    ->ArgNames({"rules", "prefilter", "always"})
    ->ArgsProduct({{1, 2, 4, 8, 16, 32}, {0, 1}, {1, 2}});

void PcapRead(benchmark::State& state) {
    int64_t frames = 0;
    for (auto _ : state) {
        char error[PCAP_ERRBUF_SIZE];
        pcap_t* handle = pcap_open_offline(kCapture.c_str(), error);
        if (handle == nullptr) return state.SkipWithError(error);
        pcap_pkthdr* header;
        const u_char* data;
        while (pcap_next_ex(handle, &header, &data) == 1) {
            benchmark::DoNotOptimize(data);
            ++frames;
        }
        pcap_close(handle);
    }
    state.SetItemsProcessed(frames);
}
BENCHMARK(PcapRead)->Unit(benchmark::kMillisecond);

// Prints every run's frames/s as a ratio to the 10-rule run of its walk and to the libpcap read.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto rate = run.counters.find("items_per_second");
            if (run.error_occurred || rate == run.counters.end()) continue;
            m_rates.emplace_back(run.benchmark_name(), rate->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const {
        double floor = RateOf("PcapRead");
        for (const auto& [name, rate] : m_rates) {
            if (name.rfind("Match/", 0) != 0) continue;
            bool plain = name.find("prefilter:0") != std::string::npos;
            double base = RateOf(plain ? "Match/rules:10/prefilter:0/" : "Match/rules:10/prefilter:1/");
            std::printf("%-34s %6.3fx the 10-rule frames/s", name.c_str(), base > 0 ? rate / base : 0.0);
            if (floor > 0) std::printf(", %6.3fx the libpcap read", rate / floor);
            std::printf("\n");
        }
    }

  private:
    double RateOf(const std::string& prefix) const {
        for (const auto& [name, rate] : m_rates)
            if (name.rfind(prefix, 0) == 0) return rate;
        return 0;
    }
    std::vector<std::pair<std::string, double>> m_rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
