// IPv4 fragments reassembled by inspect and explain before the library sees them: a request split into
// fragments matches rules on its whole text, overlapping fragments are read with the first data for a
// byte winning, and the summary and --stats count what was put together.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_support.h"

namespace {

class CliReassembly : public testing::Test {
  protected:
    void SetUp() override {
        m_profile = ScratchPath("reassembly.xml");
        WriteFile(m_profile,
                  ProfileOfRules({
                      // the request line is in the first of 11 fragments, the browser in the second
                      "rule tcp, dest = (80), content = \"GET /convert_data.js?partner_id=29\", content = "
                      "\"Firefox/19.0\", msg = \"fragmented request\"",
                      // 'GET ' alone is in the first fragment; the rest comes in overlapping ones
                      "rule tcp, dest = (80), content = \"winnt/system32/cmd.exe\", msg = \"cmd.exe\"",
                      "rule udp, content = \"rnctest2\", msg = \"nfs call\"",
                      "rule tcp, dest = (21), msg = \"ftp\"",
                  }));
        m_stats = ScratchPath("reassembly-stats.json");
    }
    void TearDown() override {
        unlink(m_profile.c_str());
        unlink(m_stats.c_str());
    }

    CliRun Inspect(const std::string& capture) {
        return RunCli({"inspect", "-p", m_profile, "--local-addr", "192.168.1.10", "--stats", m_stats,
                       kSharedCaptures + "/" + capture});
    }
    nlohmann::json Reassembly() { return nlohmann::json::parse(ReadFile(m_stats))["reassembly"]; }

    std::string m_profile, m_stats;
};

TEST_F(CliReassembly, AFragmentedRequestMatchesOnItsWholeText) {
    CliRun run = Inspect("ipfrag-http-request.pcap");
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<nlohmann::ordered_json> matches = MatchEvents(run.out);
    ASSERT_EQ(matches.size(), 1u) << run.out;
    EXPECT_EQ(matches[0]["msg"], "fragmented request");
    EXPECT_EQ(matches[0]["packet"], 11) << "offered at its last fragment";
    EXPECT_EQ(SummaryValue(run.err, "frames"), "11");
    EXPECT_EQ(SummaryValue(run.err, "examined"), "1");
    EXPECT_EQ(SummaryValue(run.err, "reassembled"), "1 datagrams of 11 fragments");
    EXPECT_EQ(Reassembly()["reassembled"], 1);
    EXPECT_EQ(Reassembly()["fragments"], 11);
}

TEST_F(CliReassembly, OverlappingFragmentsAreReadFirstDataWins) {
    CliRun run = Inspect("ipfrag-overlap-http-cmdexe.pcap");
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<nlohmann::ordered_json> matches = MatchEvents(run.out);
    ASSERT_EQ(matches.size(), 1u) << run.out;
    EXPECT_EQ(matches[0]["msg"], "cmd.exe");
    EXPECT_EQ(matches[0]["packet"], 5);
    EXPECT_EQ(SummaryValue(run.err, "  overlapping"), "1");
    EXPECT_EQ(Reassembly()["overlapping"], 1);
}

TEST_F(CliReassembly, FragmentedNfsCallsGiveTheirSixDatagrams) {
    CliRun run = Inspect("ipfrag-udp-nfs.pcap");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Reassembly()["reassembled"], 6);
    size_t calls = 0;
    for (const nlohmann::ordered_json& match : MatchEvents(run.out)) calls += match["msg"] == "nfs call";
    EXPECT_EQ(calls, 6u);
    // The capture saw some fragments twice: the copies that came after their datagram was complete
    // wait for a datagram that never completes and are offered as they are at the end.
    EXPECT_EQ(Reassembly()["timed_out"], 2);
    EXPECT_EQ(SummaryValue(run.err, "frames"), "53");
}

TEST_F(CliReassembly, ExplainShowsAHeldFragmentAndTheDatagramItsLastOneCompletes) {
    const std::string capture = kSharedCaptures + "/ipfrag-overlap-http-cmdexe.pcap";
    CliRun held = RunCli({"explain", "-p", m_profile, capture, "--packet", "3", "--format", "jsonl"});
    ASSERT_EQ(held.status, 0) << held.err;
    nlohmann::json frame = nlohmann::json::parse(SplitLines(held.out).at(0));
    EXPECT_EQ(frame["reassembly"], "held");
    EXPECT_FALSE(frame["examined"]);
    CliRun completed = RunCli({"explain", "-p", m_profile, capture, "--packet", "5", "--format", "jsonl"});
    ASSERT_EQ(completed.status, 0) << completed.err;
    frame = nlohmann::json::parse(SplitLines(completed.out).at(0));
    EXPECT_EQ(frame["reassembly"], "completed");
    EXPECT_EQ(frame["matched"]["name"], "s2");
}

// ipfrag-tcp-ftp-segment.pcap holds five fragments of a datagram that never completes: inspect offers
// them as they came at the end of the capture, and explain --all shows them there, traced.
TEST_F(CliReassembly, ExplainAllShowsTheFragmentsGivenUpAtTheEndAsInspectOffersThem) {
    const std::string capture = "ipfrag-tcp-ftp-segment.pcap";
    CliRun inspected = Inspect(capture);
    ASSERT_EQ(inspected.status, 0) << inspected.err;
    std::vector<nlohmann::ordered_json> matches = MatchEvents(inspected.out);
    ASSERT_EQ(matches.size(), 1u) << inspected.out;
    EXPECT_EQ(matches[0]["packet"], 1);
    CliRun run = RunCli({"explain", "--all", "-p", m_profile, kSharedCaptures + "/" + capture, "--format",
                         "jsonl", "--rule", "s4"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> frames, verdicts;
    for (const std::string& line : SplitLines(run.out)) {
        nlohmann::json object = nlohmann::json::parse(line);
        const std::string packet = std::to_string(object["packet"].get<uint64_t>());
        if (object["type"] == "frame") {
            frames.push_back(packet + " " + object.value("reassembly", "") +
                             (object["examined"] ? " examined" : ""));
            if (object.contains("matched") && !object["matched"].is_null())
                frames.back() += " matched " + object["matched"]["name"].get<std::string>();
        } else if (object["type"] == "rule") {
            verdicts.push_back(packet + " " + object["verdict"].get<std::string>());
        }
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"1 held", "2 held", "3 held", "4 held", "5 held",
                                                "1 given-up examined matched s4", "2 given-up", "3 given-up",
                                                "4 given-up", "5 given-up"}));
    EXPECT_EQ(verdicts,
              (std::vector<std::string>{"1 not-matched", "2 not-matched", "3 not-matched", "4 not-matched",
                                        "5 not-matched", "1 matched", "2 not-examined", "3 not-examined",
                                        "4 not-examined", "5 not-examined"}));
}

}  // namespace
