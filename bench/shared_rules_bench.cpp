// Pipes over one rule set against pipes that each compile their own: with a generated profile of
// 50,000 content signatures, one pipe is configured and three more either configure from the same
// library (each compiles its copy) or take the first one's configuration (VorlaneShareConfiguration).
// Each case reports the heap the four pipes hold and the time the three others took; at the end the
// memory of four pipes is printed as a ratio to that of one, and the hand-over's time as a ratio to
// that of the three compiles.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_profile.h"
#include "host/network_table.h"
#include "tests/doubles/profile_builder.h"
#include "vorlane/vorlane.h"

namespace {

constexpr uint32_t kSignatures = 50000;
constexpr size_t kPipes = 4;

// Bytes the heap holds for the process (arena blocks in use and mapped blocks).
double HeapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

IIdsSignatureLib* BenchLibrary() {
    static LibraryPtr library = [] {
        ProfileSpec profile;
        profile.groups.push_back({"bench", std::nullopt, "", {}});
        for (uint32_t s = 1; s <= kSignatures; ++s) {
            SignatureSpec signature = Signature(s, BenchContentCondition(s, "80"));
            signature.name = "bench " + std::to_string(s);
            profile.groups[0].signatures.push_back(signature);
        }
        return LibraryPtr(ImportProfile(profile));
    }();
    return library.get();
}

std::map<std::string, double>& Figures() {
    static std::map<std::string, double> figures;
    return figures;
}

// Configures one pipe, then kPipes - 1 more (shared or compiled); frees everything afterwards.
void Pipes(benchmark::State& state) {
    const bool share = state.range(0) == 1;
    IIdsSignatureLib* library = BenchLibrary();
    CNetworkTable network;
    network.AddAddress(0x0100007F);
    for (auto _ : state) {
        malloc_trim(0);
        const double before = HeapBytes();
        std::vector<ITavTrafficPipeEx_IDS*> pipes;
        for (size_t p = 0; p < kPipes; ++p)
            pipes.push_back(TavCreateTrafficPipeEx_IDS(nullptr, nullptr, &network, nullptr));
        pipes[0]->UseNewConfig(library);
        const double one = HeapBytes() - before;
        const auto start = std::chrono::steady_clock::now();
        for (size_t p = 1; p < kPipes; ++p) {
            if (share) {
                if (VorlaneShareConfiguration(pipes[p], pipes[0]) != 0)
                    state.SkipWithError("hand-over failed");
            } else {
                pipes[p]->UseNewConfig(library);
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double all = HeapBytes() - before;
        state.counters["one_pipe_MB"] = one / 1e6;
        state.counters["four_pipes_MB"] = all / 1e6;
        state.counters["others_s"] = seconds;
        Figures()[share ? "shared" : "compiled"] = all / one;
        Figures()[share ? "shared_s" : "compiled_s"] = seconds;
        for (ITavTrafficPipeEx_IDS* pipe : pipes) TavDeleteTrafficPipeEx_IDS(pipe);
    }
    state.SetLabel(share ? "3 take the rule set" : "3 compile their own");
}
BENCHMARK(Pipes)->ArgName("shared")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const std::map<std::string, double>& figures = Figures();
    if (figures.count("shared") != 0 && figures.count("compiled") != 0) {
        std::printf("heap of %zu pipes / heap of one: each compiling %.2f, sharing one rule set %.2f\n",
                    kPipes, figures.at("compiled"), figures.at("shared"));
        std::printf("time of %zu hand-overs / time of %zu compiles: %.2e\n", kPipes - 1, kPipes - 1,
                    figures.at("shared_s") / figures.at("compiled_s"));
    }
    return 0;
}
