// Throughput of `vorlane inspect` with the example profile on the largest shared capture, beside a
// loop that only reads the same capture with libpcap (pcap_next_ex). The inspect benchmark runs the
// built binary and takes the time of its inspection loop from its summary (the process time, with
// start-up and profile compile, is a counter). At the end the ratio of the two is printed.
// The binary is found beside this one (../tools/vorlane) or through VORLANE_CLI.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench_main.h"
#include "cli_path.h"
#include "cli_summary.h"
#include "libpcap_read.h"
#include "seconds_reporter.h"

namespace {

const std::string kCaptures = VORLANE_CAPTURES_DIR;
const std::string kExamples = VORLANE_SOURCE_DIR "/examples/";

std::string LargestCapture() {
    std::string largest;
    off_t largestSize = -1;
    DIR* directory = opendir(kCaptures.c_str());
    if (directory == nullptr) return "";
    while (dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (name.size() < 6 || name.substr(name.size() - 5) != ".pcap") continue;
        struct stat info {};
        std::string path = kCaptures + "/" + name;
        if (stat(path.c_str(), &info) == 0 && info.st_size > largestSize) {
            largest = path;
            largestSize = info.st_size;
        }
    }
    closedir(directory);
    return largest;
}

// Runs the CLI on the capture with the example profile and the extra options.
ChildRun RunInspect(const std::string& capture, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = {
        "inspect",      "-p",        kExamples + "profile.xml", "--local-addr",
        "192.168.1.10", "--app-map", kExamples + "app-map.txt"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(capture);
    return RunVorlane(arguments);
}

void BM_PcapNextEx(benchmark::State& state) {
    const std::string capture = LargestCapture();
    if (capture.empty()) return state.SkipWithError("no shared captures");
    if (!BareLibpcapRead(state, capture)) return;
    state.SetLabel(capture.substr(capture.find_last_of('/') + 1));
}
BENCHMARK(BM_PcapNextEx)->Unit(benchmark::kMillisecond);

void InspectBenchmark(benchmark::State& state, const std::vector<std::string>& extra) {
    const std::string capture = LargestCapture();
    if (capture.empty()) return state.SkipWithError("no shared captures");
    int64_t frames = 0;
    double processSeconds = 0;
    for (auto _ : state) {
        ChildRun run = RunInspect(capture, extra);
        processSeconds += run.seconds;
        double loop = InspectLoopSeconds(run);
        if (loop < 0) return state.SkipWithError(("vorlane inspect failed: " + VorlaneCliPath()).c_str());
        state.SetIterationTime(loop);
        frames += static_cast<int64_t>(SummaryCount(run.errors, "frames"));
    }
    state.SetItemsProcessed(frames);
    state.counters["process_ms"] =
        benchmark::Counter(processSeconds * 1000, benchmark::Counter::kAvgIterations);
    state.SetLabel(capture.substr(capture.find_last_of('/') + 1));
}
void BM_VorlaneInspect(benchmark::State& state) {
    InspectBenchmark(state, {});
}
BENCHMARK(BM_VorlaneInspect)->UseManualTime()->Unit(benchmark::kMillisecond);

// Every output at once: EVE, statistics with the rule profile, and the match capture.
void BM_VorlaneInspectAllOutputs(benchmark::State& state) {
    const std::string scratch = "/tmp/cli_bench_" + std::to_string(getpid());
    InspectBenchmark(state, {"--format", "eve", "--stats", scratch + ".stats.json", "--rule-stats",
                             "--write-matches", scratch + ".matches.pcap"});
    unlink((scratch + ".stats.json").c_str());
    unlink((scratch + ".matches.pcap").c_str());
}
BENCHMARK(BM_VorlaneInspectAllOutputs)->UseManualTime()->Unit(benchmark::kMillisecond);

// Keeps the real time per iteration of each benchmark for the ratio.
class RatioReporter : public SecondsReporter {
  public:
    void PrintRatio() const {
        auto pcap = m_seconds.find("BM_PcapNextEx");
        auto inspect = m_seconds.find("BM_VorlaneInspect");
        if (pcap == m_seconds.end() || inspect == m_seconds.end() || pcap->second <= 0) return;
        std::printf("vorlane inspect / libpcap alone: %.2f times the reading time (%s)\n",
                    inspect->second / pcap->second, LargestCapture().c_str());
        auto outputs = m_seconds.find("BM_VorlaneInspectAllOutputs");
        if (outputs != m_seconds.end() && inspect->second > 0)
            std::printf("with --format eve --stats --rule-stats --write-matches / without: %.2f\n",
                        outputs->second / inspect->second);
    }
};

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter;
    return RunBenchmarksThenPrint(argc, argv, reporter, [&reporter] { reporter.PrintRatio(); });
}
