// IPv6 against IPv4 on the same traffic: the IPv4 frames of the shared bench-mixed-web.pcap (held in
// memory, in capture order) and their IPv6 twins (the same link header, ports, flags and payload behind
// an IPv6 header), matched against the same rules: 300 web content rules, DNS and ICMP rules (with
// their icmp6 twins). Runs: the IPv4 frames with IPv6 off (the library's default), the IPv4 frames with
// IPv6 on, the twins with IPv6 on. The end prints each run's frames/s as a ratio to the first.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_main.h"
#include "engine/content_search.h"
#include "engine/rules.h"
#include "libpcap_read.h"
#include "match_in_turn.h"
#include "rate_reporter.h"
#include "tests/doubles/frames.h"
#include "tests/doubles/test_engine.h"

namespace {

const std::string kCapture = std::string(VORLANE_CAPTURES_DIR) + "/bench-mixed-web.pcap";

std::string RuleText() {
    std::string text;
    for (int i = 0; i < 300; ++i) {
        const char* form = i % 3 == 0 ? " H" : i % 3 == 1 ? "" : " C";
        text += "rule tcp, dest = (80, 8080), content = \"/cgi-" + std::to_string(i) + "/probe.exe\"" + form +
                ", msg = web" + std::to_string(i) + ";\n";
    }
    text += "rule tcp, dest = (80), tcp_flag & syn|fin|urg, ttl < 2, msg = odd;\n";
    for (int i = 0; i < 10; ++i)
        text += "rule udp, dest = (53), content = \"bad" + std::to_string(i) + "\", msg = dns" +
                std::to_string(i) + ";\n";
    text += "rule icmp, type = 8, content = \"overflow\", msg = bigping;\n";
    text += "rule icmp6, type = 128, content = \"overflow\", msg = bigping6;\n";
    return text;
}

struct FrameSets {
    std::vector<std::vector<uint8_t>> ipv4;  // the capture's IPv4 frames that have a twin
    std::vector<std::vector<uint8_t>> ipv6;  // their twins, in the same order
};

const FrameSets& Frames() {
    static const FrameSets sets = [] {
        FrameSets made;
        for (std::vector<uint8_t>& frame : CaptureFrames(kCapture)) {
            std::vector<uint8_t> twin = Ipv6TwinOf(frame);
            if (twin.empty()) continue;
            made.ipv4.push_back(std::move(frame));
            made.ipv6.push_back(std::move(twin));
        }
        return made;
    }();
    return sets;
}

// frames: 0 the IPv4 originals, 1 the IPv6 twins; ipv6: the rule set examines IPv6.
void Match(benchmark::State& state) {
    const FrameSets& sets = Frames();
    if (sets.ipv4.empty()) return state.SkipWithError("bench-mixed-web.pcap not found");
    const bool twins = state.range(0) == 1;
    const bool ipv6 = state.range(1) == 1;
    const std::vector<std::vector<uint8_t>>& frames = twins ? sets.ipv6 : sets.ipv4;
    TestEngine engine;
    engine.compile.ipv6 = ipv6;
    std::string text = RuleText();
    if (!ipv6) text.erase(text.find("rule icmp6"));
    if (!engine.CompileText(text)) return state.SkipWithError("rules did not compile");
    const int64_t matched = MatchFramesInTurn(state, engine.match, frames);
    state.counters["matched"] = static_cast<double>(matched);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(twins ? "IPv6 twins" : ipv6 ? "IPv4, IPv6 on" : "IPv4, IPv6 off");
}
BENCHMARK(Match)->ArgNames({"twins", "ipv6"})->Args({0, 0})->Args({0, 1})->Args({1, 1});

// Prints every run's frames/s as a ratio to the IPv4 run with IPv6 off.
class RatioReporter : public RateReporter {
  public:
    void PrintRatios() const {
        if (m_rates.empty() || m_rates.front().second <= 0) return;
        std::printf("%zu IPv4 frames and as many IPv6 twins\n", Frames().ipv4.size());
        for (const auto& [name, rate] : m_rates)
            std::printf("%-28s %6.3fx the frames/s of the IPv4 frames with IPv6 off\n", name.c_str(),
                        rate / m_rates.front().second);
    }
};

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter;
    return RunBenchmarksThenPrint(argc, argv, reporter, [&reporter] { reporter.PrintRatios(); });
}
