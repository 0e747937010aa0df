// The event writer: events per second written as JSON Lines and as EVE by the streaming writer, beside
// the same JSON Lines record built as a document and serialized (how it was written before), one match
// report per event into /dev/null. Then `vorlane inspect` of the web capture with 3,000 rules of which
// 10 match (a sixth of the frames; or every frame, the worst case), its events written to a file,
// beside the same run whose 10 rules fail one last test (no events: the same rules and tests, no match
// path). At the end the time per event and the frames/s ratios are printed.
// The binary is found beside this one (../tools/vorlane) or through VORLANE_CLI.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "bench_main.h"
#include "bench_profile.h"
#include "cli_path.h"
#include "cli_summary.h"
#include "host/event_writer.h"

namespace {

const std::string kCapture = VORLANE_CAPTURES_DIR "/bench-mixed-web.pcap";

VorlaneMatchInfo WebMatch() {
    VorlaneMatchInfo info{};
    info.ruleNumber = 1;
    std::snprintf(info.signatureId, sizeof info.signatureId, "%s", "9B7574E0C3B04B49BAD6C90DB35BDD6A");
    std::snprintf(info.signatureName, sizeof info.signatureName, "%s", "HTTP directory traversal");
    std::snprintf(info.groupName, sizeof info.groupName, "%s", "Web Attacks");
    info.protocol = 6;
    info.sourceAddress = inet_addr("203.0.113.50");
    info.destinationAddress = inet_addr("192.168.1.10");
    info.sourcePort = 40000;
    info.destinationPort = 80;
    return info;
}

void WriterBenchmark(benchmark::State& state, CEventWriter::Format format) {
    FILE* sink = std::fopen("/dev/null", "w");
    CEventWriter writer(sink, format);
    writer.SetCapture("captures/day1.pcap", false);
    const VorlaneMatchInfo match = WebMatch();
    EventDetails details;
    details.match = &match;
    details.flow = EventFlow::Ipv4(6, match.sourceAddress, match.destinationAddress);
    details.flow.hasPorts = true;
    details.flow.sourcePort = match.sourcePort;
    details.flow.destinationPort = match.destinationPort;
    const uint8_t mac[6] = {};
    uint64_t packet = 0;
    for (auto _ : state) {
        ++packet;
        writer.BeginPacket(packet, 1767323045 + static_cast<int64_t>(packet / 1000),
                           static_cast<uint32_t>(packet % 1000000));
        writer.ReportEvent(206, 12, "HTTP directory traversal", match.destinationAddress, match.sourceAddress,
                           0, 2, 0, 1, 0, 0, 0, 0, 1, "httpd.exe", 0, 0, mac, mac, "", "", "");
        writer.EndPacket(3, &details);
    }
    state.SetItemsProcessed(state.iterations());
    std::fclose(sink);
}
void BM_EventWriterJsonLines(benchmark::State& state) {
    WriterBenchmark(state, CEventWriter::Format::kJsonLines);
}
BENCHMARK(BM_EventWriterJsonLines);
void BM_EventWriterEve(benchmark::State& state) {
    WriterBenchmark(state, CEventWriter::Format::kEve);
}
BENCHMARK(BM_EventWriterEve);

// The JSON Lines match record as a document, serialized: the former way, for the ratio.
void BM_DocumentPerEvent(benchmark::State& state) {
    FILE* sink = std::fopen("/dev/null", "w");
    const VorlaneMatchInfo match = WebMatch();
    uint64_t packet = 0;
    for (auto _ : state) {
        nlohmann::ordered_json line;
        line["packet"] = ++packet;
        line["time"] = CEventWriter::FormatTime(1767323045, 6);
        line["event"] = 206;
        line["severity"] = 12;
        line["msg"] = "HTTP directory traversal";
        line["protocol"] = "tcp";
        line["local"] = CEventWriter::FormatAddress(match.destinationAddress);
        line["remote"] = CEventWriter::FormatAddress(match.sourceAddress);
        line["host_type"] = 1;
        line["app"] = "httpd.exe";
        line["verdict"] = "drop";
        line["sid"] = match.signatureId;
        line["signature"] = match.signatureName;
        line["group"] = match.groupName;
        line["src_ip"] = CEventWriter::FormatAddress(match.sourceAddress);
        line["src_port"] = match.sourcePort;
        line["dest_ip"] = CEventWriter::FormatAddress(match.destinationAddress);
        line["dest_port"] = match.destinationPort;
        line["capture"] = "captures/day1.pcap";
        std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        std::fwrite(text.data(), 1, text.size(), sink);
        std::fputc('\n', sink);
    }
    state.SetItemsProcessed(state.iterations());
    std::fclose(sink);
}
BENCHMARK(BM_DocumentPerEvent);

// The ten signatures that match: header tests that 1.5% of the capture's frames pass (kRare, an alert
// rate of a busy network), a sixth of them (kSixth), or every frame's own ports (kEveryFrame, one event
// per frame: the writer's worst case). Their twins without events add a test that no frame passes
// (ttl > 255) where the matching ones add one that every frame passes (ttl >= 0): the same rules, the
// same candidates and tests, only no match.
enum class Rate { kRare, kSixth, kEveryFrame };
constexpr const char* kRateNames[] = {"rare", "sixth", "every_frame"};

// 2,990 signatures whose contents the capture does not hold, and the ten of `rate`.
std::string EventsProfile(Rate rate, bool events) {
    const std::string path = "/tmp/events_bench_" + std::to_string(getpid()) + "_" +
                             kRateNames[static_cast<int>(rate)] + (events ? "" : "_none") + ".xml";
    static const char* const kConditions[][10] = {
        {"rule udp, dest = (53), tot_len > 70", "rule udp, src = (53), tot_len > 200",
         "rule tcp, dest = (80), tot_len > 1000", "rule tcp, tcp_flag & rst",
         "rule tcp, dest = (80), tcp_flag & fin", "rule icmp, type = 3", "rule tcp, dest = (22)",
         "rule tcp, dest = (25)", "rule udp, dest = (123)", "rule udp, dest = (161)"},
        {"rule tcp, src = (80), tot_len > 1400", "rule tcp, dest = (80), tot_len > 400",
         "rule tcp, dest = (443), tot_len > 400", "rule udp, dest = (53)", "rule udp, src = (53)",
         "rule tcp, dest = (80), tcp_flag = syn", "rule tcp, src = (80), tcp_flag = syn|ack",
         "rule tcp, dest = (443), tcp_flag = syn", "rule tcp, src = (443), tcp_flag = syn|ack", "rule icmp"},
        {"rule tcp, dest = (80)", "rule tcp, src = (80)", "rule tcp, dest = (443)", "rule tcp, src = (443)",
         "rule udp, dest = (53)", "rule udp, src = (53)", "rule icmp", "rule tcp, dest = (8080)",
         "rule tcp, src = (8080)", "rule tcp, dest = (22)"}};
    BenchProfileWriter profile(path);
    profile.BeginGroup(1, "Generated");
    for (uint32_t i = 0; i < 3000; ++i) {
        const std::string number = std::to_string(i);
        std::string condition = "rule tcp, dest = (" + std::to_string(i % 2 == 0 ? 80 : 443) +
                                "), content = \"vorlane-events-" + number + "\"";
        if (i < 10)
            condition =
                std::string(kConditions[static_cast<int>(rate)][i]) + (events ? ", ttl >= 0" : ", ttl > 255");
        profile.Signature(i + 1, "Signature " + number, condition + ", msg = \"signature " + number + "\"");
    }
    profile.EndGroup();
    return profile.Finish() ? path : "";
}

void InspectBenchmark(benchmark::State& state, Rate rate, bool events, const std::string& format) {
    const std::string profile = EventsProfile(rate, events);
    if (profile.empty()) return state.SkipWithError("cannot write the profile");
    const std::string output = "/tmp/events_bench_" + std::to_string(getpid()) + ".out";
    uint64_t frames = 0, matches = 0;
    for (auto _ : state) {
        ChildRun run = RunVorlane(
            {"inspect", "-p", profile, "--format", format, "--local-addr", "192.168.1.10", kCapture}, true,
            output);
        double loop = InspectLoopSeconds(run);
        if (loop < 0) return state.SkipWithError(("vorlane inspect failed: " + VorlaneCliPath()).c_str());
        state.SetIterationTime(loop);
        frames += SummaryCount(run.errors, "frames");
        matches += SummaryCount(run.errors, "matches");
    }
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["events"] =
        benchmark::Counter(static_cast<double>(matches), benchmark::Counter::kAvgIterations);
    std::remove(profile.c_str());
    std::remove(output.c_str());
}
void BM_Inspect(benchmark::State& state) {
    const Rate rate = static_cast<Rate>(state.range(0));
    const bool events = state.range(1) != 0;
    const std::string format = state.range(2) != 0 ? "eve" : "jsonl";
    state.SetLabel(std::string(kRateNames[state.range(0)]) + (events ? " " + format : " without events"));
    InspectBenchmark(state, rate, events, format);
}
// (rate, events, EVE)
BENCHMARK(BM_Inspect)
    ->Args({0, 1, 0})
    ->Args({0, 1, 1})
    ->Args({0, 0, 1})
    ->Args({1, 1, 1})
    ->Args({1, 0, 1})
    ->Args({2, 1, 1})
    ->Args({2, 0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Keeps the time per item of each benchmark for the figures at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto items = run.counters.find("items_per_second");
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && items != run.counters.end() &&
                items->second.value > 0)
                m_perItem[run.run_name.function_name + "/" + run.run_name.args] = 1 / items->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintFigures() const {
        auto get = [this](const char* name) {
            auto found = m_perItem.find(name);
            return found == m_perItem.end() ? 0.0 : found->second;
        };
        double jsonl = get("BM_EventWriterJsonLines/"), eve = get("BM_EventWriterEve/"),
               document = get("BM_DocumentPerEvent/");
        if (jsonl > 0 && eve > 0)
            std::printf(
                "per event: JSON Lines %.0f ns, EVE %.0f ns (document per event: %.0f ns, %.1f times JSON "
                "Lines)\n",
                jsonl * 1e9, eve * 1e9, document * 1e9, jsonl > 0 ? document / jsonl : 0);
        const std::pair<const char*, const char*> pairs[] = {
            {"0/1/0", "0/0/1"}, {"0/1/1", "0/0/1"}, {"1/1/1", "1/0/1"}, {"2/1/1", "2/0/1"}};
        for (const auto& [with, without] : pairs) {
            double withEvents = get(("BM_Inspect/" + std::string(with)).c_str());
            double withoutEvents = get(("BM_Inspect/" + std::string(without)).c_str());
            if (withEvents > 0 && withoutEvents > 0)
                std::printf("inspect %s, events %s: %.2f of the frames/s without events\n",
                            kRateNames[with[0] - '0'], with[4] == '1' ? "EVE" : "JSON Lines",
                            withoutEvents / withEvents);
        }
    }

  private:
    std::map<std::string, double> m_perItem;
};

}  // namespace

int main(int argc, char** argv) {
    RatioReporter reporter;
    return RunBenchmarksThenPrint(argc, argv, reporter, [&reporter] { reporter.PrintFigures(); });
}
