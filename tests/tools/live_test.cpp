// vorlane live on a veth pair in a network namespace that the test creates: the example capture is
// replayed into one end with tcpreplay while vorlane listens on the other, and it must report what
// vorlane inspect reports for the same frames. Needs root (skipped otherwise).
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli_support.h"

namespace {

// The example capture with its frames 1 ms apart: a quick replay then keeps the capture's
// order and, within a minute, its rule activations.
uint64_t WriteCompressedCapture(const std::string& from, const std::string& to) {
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* input = pcap_open_offline(from.c_str(), error);
    if (input == nullptr) return 0;
    pcap_t* dead = pcap_open_dead(pcap_datalink(input), 65535);
    pcap_dumper_t* output = pcap_dump_open(dead, to.c_str());
    uint64_t frames = 0;
    pcap_pkthdr* header;
    const u_char* data;
    while (pcap_next_ex(input, &header, &data) == 1) {
        pcap_pkthdr copy = *header;
        copy.ts.tv_sec = 1767323045 + static_cast<time_t>(frames / 1000);
        copy.ts.tv_usec = static_cast<suseconds_t>(frames % 1000 * 1000);
        pcap_dump(reinterpret_cast<u_char*>(output), &copy, data);
        ++frames;
    }
    pcap_dump_close(output);
    pcap_close(dead);
    pcap_close(input);
    return frames;
}

// The records without their capture time, which differs between a replay and the file.
std::vector<std::string> WithoutTimes(const std::string& jsonLines) {
    std::vector<std::string> records;
    for (const std::string& line : SplitLines(jsonLines)) {
        nlohmann::ordered_json record = nlohmann::ordered_json::parse(line);
        record.erase("time");
        record.erase("capture");  // the interface, or the file
        records.push_back(record.dump());
    }
    return records;
}

class LiveFixture : public testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
        if (!ProgramAvailable("ip") || !ProgramAvailable("tcpreplay"))
            GTEST_SKIP() << "needs ip (iproute2) and tcpreplay";
        if (!m_namespace.Create()) GTEST_SKIP() << "cannot create a network namespace here";
        // No IPv6 chatter on the new links: only the replayed frames cross them.
        for (const char* key : {"net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"}) {
            m_namespace.Run({"sysctl", "-qw", key});
        }
        ASSERT_EQ(
            m_namespace.Run({"ip", "link", "add", "vl-send", "type", "veth", "peer", "name", "vl-listen"})
                .status,
            0);
        ASSERT_EQ(m_namespace.Run({"ip", "link", "set", "vl-send", "up"}).status, 0);
        ASSERT_EQ(m_namespace.Run({"ip", "link", "set", "vl-listen", "up"}).status, 0);
    }

    ScratchNamespace m_namespace{"vorlane-live"};
};

const std::vector<std::string> kOptions = {
    "-p", kExamples + "profile.xml", "--local-addr", "192.168.1.10", "--app-map", kExamples + "app-map.txt"};

// Runs `vorlane live` on vl-listen with the options while the capture is replayed into vl-send; its
// standard output and error.
CliRun LiveRun(ScratchNamespace& space, const std::string& capture, uint64_t frames,
               const std::vector<std::string>& more) {
    const std::string outPath = ScratchPath("live.out"), errPath = ScratchPath("live.err");
    std::vector<std::string> live = {kCliPath,    "live",    "-i",      "vl-listen",
                                     "--filter",  "not ip6", "--count", std::to_string(frames),
                                     "--seconds", "30"};
    live.insert(live.end(), kOptions.begin(), kOptions.end());
    live.insert(live.end(), more.begin(), more.end());
    pid_t child = StartProgram(space.Inside(live), outPath, errPath);
    // Replay once vorlane listens.
    bool listening = false;
    for (int i = 0; i < 200 && !listening; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        listening = ReadFile(errPath).find("listening on vl-listen") != std::string::npos;
    }
    if (!listening) kill(child, SIGTERM);
    EXPECT_TRUE(listening) << ReadFile(errPath);
    CliRun replay = space.Run({"tcpreplay", "-q", "--pps", "2000", "-i", "vl-send", capture});
    EXPECT_EQ(replay.status, 0) << replay.out << replay.err;
    int status = 0;
    waitpid(child, &status, 0);
    CliRun run;
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return run;
}

TEST_F(LiveFixture, ReportsWhatInspectReportsForTheSameFrames) {
    const std::string capture = ScratchPath("compressed.pcap");
    uint64_t frames = WriteCompressedCapture(kExamples + "example.pcap", capture);
    ASSERT_GT(frames, 0u);
    std::vector<std::string> inspect = {"inspect"};
    inspect.insert(inspect.end(), kOptions.begin(), kOptions.end());
    inspect.push_back(capture);
    CliRun expected = RunCli(inspect);
    ASSERT_EQ(expected.status, 0) << expected.err;

    const std::string statsPath = ScratchPath("live.json");
    CliRun run = LiveRun(m_namespace, capture, frames, {"--stats", statsPath});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(SummaryValue(run.err, "frames"), std::to_string(frames)) << run.err;
    EXPECT_EQ(WithoutTimes(run.out), WithoutTimes(expected.out));
    EXPECT_EQ(SummaryValue(run.err, "matches"), SummaryValue(expected.err, "matches"));
    std::vector<std::string> lines = SplitLines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(nlohmann::json::parse(lines.front())["capture"], "live:vl-listen");
    nlohmann::json stats = nlohmann::json::parse(ReadFile(statsPath));
    EXPECT_EQ(stats["frames"], frames);
    EXPECT_EQ(stats["captures"][0]["capture"], "live:vl-listen");
    EXPECT_TRUE(stats.contains("capture_drops"));
    unlink(statsPath.c_str());
    unlink(capture.c_str());
}

// live reports and blocks nothing: its drop verdicts are alerts "allowed", in Suricata's layout.
TEST_F(LiveFixture, EveAlertsOfDropVerdictsAreAllowed) {
    const std::string capture = ScratchPath("compressed.pcap");
    uint64_t frames = WriteCompressedCapture(kExamples + "example.pcap", capture);
    ASSERT_GT(frames, 0u);
    CliRun run = LiveRun(m_namespace, capture, frames, {"--format", "eve"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(SummaryValue(run.err, "drops"), "0") << run.err;
    EXPECT_EQ(EveSchemaProblems(run.out), "");
    std::vector<std::string> lines = SplitLines(run.out);
    ASSERT_GT(lines.size(), 1u);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        nlohmann::json alert = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(alert["alert"]["action"], "allowed") << lines[i];
        EXPECT_EQ(alert["in_iface"], "vl-listen");
    }
    nlohmann::json stats = nlohmann::json::parse(lines.back());
    EXPECT_TRUE(stats["stats"].contains("capture")) << lines.back();
    EXPECT_FALSE(stats["stats"].contains("ips"));
    unlink(capture.c_str());
}

}  // namespace
