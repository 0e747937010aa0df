// Costs that must grow with the profile and no faster: `vorlane dump` and `vorlane rules` of 10,000 and
// 80,000 signatures, `vorlane check` of one rule whose saddr list holds 20,000 and 160,000 entries, and
// the peak memory of a check that refuses a profile for its macro's expansion (a macro of 4 MB and 40 MB
// used by three rules), against the profile's size. Each case is one run of the built binary (found
// beside this one as ../tools/vorlane, or through VORLANE_CLI). The closing summary gives the growth as
// ratios: 8 times the input should cost about 8 times the time, and the refusal's peak a small
// multiple of the file.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_profile.h"
#include "cli_path.h"

namespace {

// The process id in the name keeps two benchmark processes running at once from overwriting each
// other's profiles. Within one process the same name gives the same path.
std::string ScratchFile(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("vorlane_cost_bench_" + std::to_string(getpid()) + "_" + name))
        .string();
}

// Size in units of 1,048,576 bytes, or 0 when the file cannot be examined; PrintSummary leaves out
// a case whose size is 0 rather than divide by it.
double Megabytes(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<double>(info.st_size) / (1 << 20) : 0;
}

// Content and message are unique to each signature, while the ports repeat after 60,000: signature
// 60000 is back at port 1. The file's size therefore grows nearly in step with the count.
std::string SignaturesProfile(uint32_t signatures) {
    const std::string path = ScratchFile("signatures_" + std::to_string(signatures) + ".xml");
    BenchProfileWriter profile(path);
    profile.BeginGroup(0, "Group");
    for (uint32_t i = 0; i < signatures; ++i) {
        profile.Signature(i, "Signature " + std::to_string(i),
                          "rule tcp, dest = (" + std::to_string(1 + i % 60000) + "), content = \"cost-" +
                              std::to_string(i) + "\", msg = \"m" + std::to_string(i) + "\"");
    }
    profile.EndGroup();
    profile.Finish();
    return path;
}

std::string AddressListProfile(uint32_t entries) {
    const std::string path = ScratchFile("addresses_" + std::to_string(entries) + ".xml");
    std::string list;
    for (uint32_t i = 0; i < entries; ++i) {
        list += (i == 0 ? "" : ", ") + std::string("10.") + std::to_string((i >> 16) & 255) + "." +
                std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255) + "/32";
    }
    BenchProfileWriter profile(path);
    profile.BeginGroup(0, "Group");
    // A single rule holds the whole list, so the growth from one size to the next comes from the
    // list and not from the number of rules.
    profile.Signature(0, "Listed", "rule tcp, saddr = (" + list + "), msg = \"listed\"");
    profile.EndGroup();
    profile.Finish();
    return path;
}

// A macro of about megabytes MB of one-digit ports, used by three rules: the compile refuses it.
std::string RefusedMacroProfile(uint32_t megabytes) {
    const std::string path = ScratchFile("macro_" + std::to_string(megabytes) + ".xml");
    std::string content = "(1";
    // Reserved in full because the loop below appends two bytes at a time. It stops while there is
    // still room for the closing bracket: for 4 MB, or 4,194,304 bytes, the finished text is
    // 4,194,303 bytes long and names 2,097,151 ports.
    content.reserve(size_t{megabytes} << 20);
    while (content.size() + 3 < (size_t{megabytes} << 20)) content += ",1";
    content += ")";
    // The stream is closed by its destructor on return, so the file is complete before Measure
    // starts the binary on it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\"?>\n<IdsSignatureLib><Version>1.1.0</Version><IdsGlobal><MacroZone>"
           "<Macro Enable=\"1\" Name=\"P\" Content=\""
        << content << "\"/></MacroZone><IdsSignatureGroupZone><IdsSignatureGroup Name=\"G\">";
    // The file stores the list once and each rule only names it, so writing it out in all three
    // rules would take about 12 MB of text for the 4 MB macro.
    for (int i = 1; i <= 3; ++i) {
        out << "<IdsSignature Enable=\"1\" Id=\"" << BenchId(2, static_cast<uint32_t>(i))
            << "\" Name=\"s\"><Action PacketProcess=\"DROP\"/><IdsTrafficCondition>rule tcp, dest = $P, msg "
               "= \"m\"</IdsTrafficCondition></IdsSignature>";
    }
    out << "</IdsSignatureGroup></IdsSignatureGroupZone></IdsGlobal></IdsSignatureLib>\n";
    return path;
}

// The results of one case: the time of its last run, the highest peak over its runs, and the size
// of the profile it read.
struct Figures {
    double seconds = 0, peakMegabytes = 0, fileMegabytes = 0;
};
// Filled by Measure and read by PrintSummary after all benchmarks have run. The keys, such as
// "dump/10000", are spelled out in both places and must agree, or the summary silently drops the
// case.
std::map<std::string, Figures> g_figures;

// Runs the binary once per iteration and reports the child's own time, so writing the profile
// beforehand is not counted. With mustSucceed false the expectation is turned round, and a run
// that succeeds is the error.
void Measure(benchmark::State& state, const std::string& key, const std::vector<std::string>& arguments,
             const std::string& path, bool mustSucceed) {
    Figures figures;
    figures.fileMegabytes = Megabytes(path);
    for (auto _ : state) {
        ChildRun run = RunVorlane(arguments, false);
        // Leaving here stores nothing in g_figures, so a failed case has no part in the closing
        // ratios. The caller still goes on to delete its own profile.
        if (mustSucceed && !run.ok) return state.SkipWithError(("vorlane failed: " + key).c_str());
        if (!mustSucceed && run.ok) return state.SkipWithError(("vorlane did not refuse: " + key).c_str());
        state.SetIterationTime(run.seconds);
        figures.seconds = run.seconds;
        figures.peakMegabytes = std::max(figures.peakMegabytes, run.peakMegabytes);
    }
    state.counters["peak_MB"] = figures.peakMegabytes;
    state.counters["file_MB"] = figures.fileMegabytes;
    g_figures[key] = figures;
}

// The signature profiles are written once and kept until the process ends.
const std::string& SignaturesProfileOf(uint32_t signatures) {
    // A map keeps its elements in place, so a reference handed out for one size stays valid when
    // the other size is added.
    static std::map<uint32_t, std::string> written;
    auto found = written.find(signatures);
    if (found == written.end()) found = written.emplace(signatures, SignaturesProfile(signatures)).first;
    return found->second;
}

void RemoveSignatureProfiles() {
    for (uint32_t signatures : {10000u, 80000u}) unlink(SignaturesProfileOf(signatures).c_str());
}

// Does not delete its profile, because BM_Rules reads the same file for the same count.
void BM_Dump(benchmark::State& state) {
    const auto signatures = static_cast<uint32_t>(state.range(0));
    const std::string& path = SignaturesProfileOf(signatures);
    Measure(state, "dump/" + std::to_string(signatures), {"dump", path}, path, true);
}

void BM_Rules(benchmark::State& state) {
    const auto signatures = static_cast<uint32_t>(state.range(0));
    const std::string& path = SignaturesProfileOf(signatures);
    Measure(state, "rules/" + std::to_string(signatures), {"rules", path}, path, true);
}

// No other benchmark uses this profile, so it is removed right after the measurement, also when
// Measure skipped the case.
void BM_CheckAddressList(benchmark::State& state) {
    const auto entries = static_cast<uint32_t>(state.range(0));
    const std::string path = AddressListProfile(entries);
    Measure(state, "addresses/" + std::to_string(entries), {"check", path}, path, true);
    unlink(path.c_str());
}

void BM_RefusedMacro(benchmark::State& state) {
    const auto megabytes = static_cast<uint32_t>(state.range(0));
    const std::string path = RefusedMacroProfile(megabytes);
    Measure(state, "macro/" + std::to_string(megabytes), {"check", path}, path, false);
    unlink(path.c_str());
}

// UseManualTime makes the reported time the one Measure sets, and Iterations(1) holds each case to
// one child process. The sizes are repeated in the keys of PrintSummary and in
// RemoveSignatureProfiles; change them together.
BENCHMARK(BM_Dump)->Arg(10000)->Arg(80000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rules)->Arg(10000)->Arg(80000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckAddressList)
    ->Arg(20000)
    ->Arg(160000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefusedMacro)->Arg(4)->Arg(40)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Prints nothing when either case is absent, for instance filtered out on the command line, or
// when the small one took no measurable time. The factor 8 is fixed text, so the two inputs must
// really be that far apart: 0.5 s and 4.2 s print as 8.4 times the time.
void PrintRatio(const char* what, const std::string& small, const std::string& large) {
    auto a = g_figures.find(small), b = g_figures.find(large);
    if (a == g_figures.end() || b == g_figures.end() || a->second.seconds <= 0) return;
    std::printf("%s: 8 times the input takes %.1f times the time\n", what,
                b->second.seconds / a->second.seconds);
}

void PrintSummary() {
    PrintRatio("dump", "dump/10000", "dump/80000");
    PrintRatio("rules", "rules/10000", "rules/80000");
    PrintRatio("check of an address list", "addresses/20000", "addresses/160000");
    for (const char* key : {"macro/4", "macro/40"}) {
        auto found = g_figures.find(key);
        if (found == g_figures.end() || found->second.fileMegabytes <= 0) continue;
        // key + 6 steps over "macro/" and leaves the size, "4" or "40". A peak of 20 MB for a 4 MB
        // profile prints as 5.0 times.
        std::printf("refused %s MB macro: peak memory %.1f times the profile's size\n", key + 6,
                    found->second.peakMegabytes / found->second.fileMegabytes);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Initialize takes the library's own flags out of argv, so whatever remains is unknown and
    // ends the program before any profile is written.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
    // Only now are the shared signature profiles free to go, since both BM_Dump and BM_Rules have
    // finished with them.
    RemoveSignatureProfiles();
    benchmark::Shutdown();
    return 0;
}
