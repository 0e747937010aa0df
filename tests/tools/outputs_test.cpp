// The outputs and inputs of `vorlane inspect` end to end: the EVE form against its schema and read
// with jq as a SIEM user would, the --stats counts on every shared capture, the per-signature
// profile, the match capture, directories, standard input and capture lists, the VLAN-tagged twin of
// the example, and worker processes that give exactly the output of one process.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <numeric>
#include <regex>
#include <set>

#include "cli_support.h"
#include "doubles/capture_frames.h"

namespace {

const std::string kProfile = kExamples + "profile.xml";
const std::string kCapture = kExamples + "example.pcap";

// The fixed options come first and the caller's options and captures follow. The exit status is
// left to the caller, since some tests expect a failure.
CliRun Inspect(const std::vector<std::string>& more) {
    std::vector<std::string> arguments = {
        "inspect", "-p", kProfile, "--local-addr", "192.168.1.10", "--app-map", kExamples + "app-map.txt"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return RunCli(arguments);
}

// The summary without the lines that hold times.
std::string SummaryWithoutTimes(const std::string& err) {
    std::string kept;
    // rfind with position 0 can match at the start of the line only: "frames/s" lines go, while
    // the line with the plain "frames" count stays and is compared.
    for (const std::string& line : SplitLines(err))
        if (line.rfind("elapsed", 0) != 0 && line.rfind("frames/s", 0) != 0) kept += line + "\n";
    return kept;
}

// Drops the two run times at the top level only. The times inside "rules" remain, so a test that
// compares profiled runs has to remove them itself.
nlohmann::json StatsWithoutTimes(const std::string& path) {
    nlohmann::json stats = nlohmann::json::parse(ReadFile(path));
    stats.erase("elapsed_seconds");
    stats.erase("frames_per_second");
    return stats;
}

struct Frame {
    int64_t seconds;
    uint32_t microseconds;
    std::string bytes;
};

// Copies each frame's bytes, because libpcap's data pointer does not outlive the read. The length
// is caplen, the bytes really stored, and not the length on the wire, which may be larger.
std::vector<Frame> ReadFrames(const std::string& path) {
    std::vector<Frame> frames;
    ForEachCaptureFrame(path, [&frames](const pcap_pkthdr& header, const u_char* data) {
        frames.push_back({header.ts.tv_sec, static_cast<uint32_t>(header.ts.tv_usec),
                          std::string(reinterpret_cast<const char*>(data), header.caplen)});
    });
    return frames;
}

// Has the generator write the tagged capture and returns its path; the caller removes the file. A
// failed generator is reported but does not stop the test here.
std::string VlanTwin() {
    const std::string path = ScratchPath("example-vlan.pcap");
    CliRun run = RunProgram(kGeneratorPath, {"--vlan", path});
    EXPECT_EQ(run.status, 0) << run.err;
    return path;
}

// What Suricata's schema leaves open and Vorlane's alerts promise: a flow number and Community ID on
// every alert, ports for TCP and UDP, type and code (and no ports) for ICMP, metadata as lists of texts,
// and no "blocked" from a command that enforces nothing.
std::string LayoutProblem(const nlohmann::json& alert) {
    // A Community ID is "1:" and a SHA-1 digest in base64: 20 bytes are 160 bits, which take 27
    // characters and one "=" of padding.
    static const std::regex kCommunityId("^1:[A-Za-z0-9+/]{27}=$");
    // Integers up to 2^53 are exact in a double, which is how many JSON readers hold numbers. A
    // larger flow_id could be rounded there, and two flows could fall together when grouped. The
    // function returns the name of the first field that breaks a promise, or "" when all hold.
    if (!alert["flow_id"].is_number_unsigned() || alert["flow_id"].get<uint64_t>() >= (uint64_t{1} << 53))
        return "flow_id";
    if (!std::regex_match(alert.value("community_id", ""), kCommunityId)) return "community_id";
    if (alert["ip_v"] != 4 && alert["ip_v"] != 6) return "ip_v";
    const bool icmp = alert["proto"] == "ICMP" || alert["proto"] == "IPv6-ICMP";
    // Comparing booleans checks both directions at once. For a TCP alert icmp is false, so a
    // present icmp_type is a problem; for an ICMP alert a missing one is.
    if (icmp != alert.contains("icmp_type") || icmp != alert.contains("icmp_code")) return "icmp_type";
    // The test is turned round for ports: equal values are the problem, so a TCP alert without
    // src_port (false == false) and an ICMP alert with one (true == true) both fail.
    if (icmp == alert.contains("src_port") || icmp == alert.contains("dest_port")) return "ports";
    // Metadata without keys passes, but a key that is present needs a list with at least one text
    // in it.
    for (const auto& [key, value] : alert["alert"]["metadata"].items()) {
        if (!value.is_array() || value.empty()) return "metadata " + key;
        for (const auto& item : value)
            if (!item.is_string()) return "metadata " + key;
    }
    if (alert["alert"]["action"] != "allowed") return "action";
    return "";
}

TEST(EveOutput, EveryLineOfEverySharedCaptureValidatesAgainstSuricatasSchema) {
    CliRun run = Inspect({"--format", "eve", kSharedCaptures, kCapture});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = SplitLines(run.out);
    ASSERT_GT(lines.size(), 100u);
    EXPECT_EQ(EveSchemaProblems(run.out), "");
    size_t icmp = 0;
    // The last line is the stats record, so the loop stops one line before it.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        nlohmann::json alert = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(LayoutProblem(alert), "") << lines[i];
        icmp += alert["proto"] == "ICMP" ? 1 : 0;
    }
    EXPECT_GT(icmp, 0u);
    nlohmann::json last = nlohmann::json::parse(lines.back());
    ASSERT_EQ(last["event_type"], "stats");
    const nlohmann::json& stats = last["stats"];
    // Every line but the last is an alert, hence the minus one.
    EXPECT_EQ(stats["detect"]["alert"], lines.size() - 1);
    EXPECT_EQ(std::to_string(stats["decoder"]["pkts"].get<uint64_t>()), SummaryValue(run.err, "frames"));
    // IPv6 is examined by default: no IPv6 frame of the shared captures is left out.
    EXPECT_EQ(SummaryValue(run.err, "  IPv6"), "");
    EXPECT_GT(stats["decoder"]["ipv6"].get<uint64_t>(), 0u);
    EXPECT_GT(stats["decoder"]["ipv4"].get<uint64_t>(), stats["decoder"]["ipv6"].get<uint64_t>());
    EXPECT_FALSE(stats.contains("ips")) << "inspect carries out no verdict";

    // The check is not vacuous: lines that break Suricata's layout are refused.
    const nlohmann::json alert = nlohmann::json::parse(lines.front());
    // Four separate lines, each wrong in one way: a port as text, an extra key inside alert, an
    // extra key at the top level, and a bare count in stats. They are checked one by one, as a
    // single line with all four faults would be refused even if only one was noticed.
    std::vector<nlohmann::json> broken(4, alert);
    broken[0]["src_port"] = "80";
    broken[1]["alert"]["vorlane_sid"] = "x";
    broken[2]["frames"] = 1;
    broken[3] = {{"timestamp", alert["timestamp"]}, {"event_type", "stats"}, {"stats", {{"frames", 1}}}};
    for (const nlohmann::json& line : broken) EXPECT_NE(EveSchemaProblems(line.dump() + "\n"), "") << line;
}

TEST(EveOutput, JqFiltersOfASocGiveTheRunsAnswers) {
    const std::string eve = ScratchPath("example.eve.json");
    // The same captures are run twice: the answers are worked out in C++ from the JSON lines and
    // must equal what jq gets from the EVE lines.
    CliRun json = Inspect({kSharedCaptures, kCapture});
    CliRun run = Inspect({"--format", "eve", kSharedCaptures, kCapture});
    ASSERT_EQ(run.status, 0) << run.err;
    WriteFile(eve, run.out);
    // -r prints texts without quotes and -c puts each result on one line, so that output can be
    // compared as text. With slurp, -s reads all lines as one array, which group_by and counts
    // over the whole run need.
    auto jq = [&](const std::string& filter, bool slurp = false) {
        std::vector<std::string> arguments = {"-r", "-c", filter, eve};
        if (slurp) arguments.insert(arguments.begin(), "-s");
        CliRun result = RunProgram("jq", arguments);
        EXPECT_EQ(result.status, 0) << filter << result.err;
        return result.out;
    };
    const std::vector<nlohmann::ordered_json> matches = MatchEvents(json.out);
    std::string messages;
    std::map<std::string, uint64_t> bySource;
    // A TCP or UDP flow is its two endpoints, whichever sent the frame.
    std::map<std::string, uint64_t> byFlow;
    for (const auto& match : matches) {
        // Kept in event order, so the comparison below checks the order of the alerts as well as
        // their texts.
        messages += match["msg"].get<std::string>() + "\n";
        ++bySource[match["src_ip"].get<std::string>()];
        if (match["protocol"] != "tcp" && match["protocol"] != "udp") continue;
        std::string a =
            match["src_ip"].get<std::string>() + ":" + std::to_string(match["src_port"].get<int>());
        std::string b =
            match["dest_ip"].get<std::string>() + ":" + std::to_string(match["dest_port"].get<int>());
        ++byFlow[match["protocol"].get<std::string>() + " " + std::min(a, b) + " " + std::max(a, b)];
    }
    EXPECT_EQ(jq(R"(select(.event_type=="alert") | .alert.signature)"), messages);

    // std::map goes through the addresses in text order and jq's group_by sorts its groups the
    // same way, so the two lists can be compared without sorting.
    std::string sources;
    for (const auto& [address, count] : bySource)
        sources += "[\"" + address + "\"," + std::to_string(count) + "]\n";
    EXPECT_EQ(
        jq(R"([.[] | select(.event_type=="alert")] | group_by(.src_ip) | .[] | [.[0].src_ip, length])", true),
        sources);

    // flow_id values cannot be foretold, so only the group sizes are compared, sorted because the
    // two sides order their groups by different keys. Were the directions of a flow given
    // different ids, one group of 5 might come back as 3 and 2.
    std::vector<uint64_t> flowSizes, jqFlowSizes;
    for (const auto& [flow, count] : byFlow) flowSizes.push_back(count);
    for (const std::string& line : SplitLines(jq(
             R"([.[] | select(.proto=="TCP" or .proto=="UDP")] | group_by(.flow_id) | .[] | length)", true)))
        jqFlowSizes.push_back(std::stoull(line));
    std::sort(flowSizes.begin(), flowSizes.end());
    std::sort(jqFlowSizes.begin(), jqFlowSizes.end());
    EXPECT_EQ(jqFlowSizes, flowSizes) << "one flow_id per flow, both directions";
    EXPECT_GT(flowSizes.size(), 10u);
    // The sum of the sizes is the number of matches, so this holds only if some flow has more than
    // one. With 12 flows of one match each, 12 < 12 fails, and the grouping above would have shown
    // nothing.
    EXPECT_LT(flowSizes.size(), std::accumulate(flowSizes.begin(), flowSizes.end(), uint64_t{0}));
    EXPECT_EQ(
        jq(R"([.[] | select(.event_type=="alert")] | group_by(.flow_id) | map(map(.community_id) | unique | length) | max)",
           true),
        "1\n")
        << "a flow has one Community ID";

    // The zero has meaning only together with the next check, which shows that the run did reach
    // drop verdicts.
    EXPECT_EQ(jq(R"([.[] | select(.alert.action=="blocked")] | length)", true), "0\n");
    EXPECT_NE(SummaryValue(run.err, "drops"), "0") << "drop verdicts that inspect does not carry out";
    EXPECT_EQ(jq(R"(select(.event_type=="stats") | .stats.decoder.pkts)"),
              SummaryValue(run.err, "frames") + "\n");
    EXPECT_EQ(jq(R"(select(.event_type=="stats") | .stats.detect.alert)"),
              SummaryValue(run.err, "matches") + "\n");
    // The single row shows that exactly one event has this signature, with its addresses, ports
    // and protocol in the right fields.
    EXPECT_EQ(
        jq(R"(select(.alert.signature=="TCP NULL scan") | [.src_ip, .src_port, .dest_ip, .dest_port, .proto] | @tsv)"),
        "192.168.1.10\t45001\t198.51.100.20\t22\tTCP\n");
    unlink(eve.c_str());
}

TEST(Statistics, CountsAddUpOnEverySharedCaptureAndNameWhyFramesWereNotExamined) {
    // The same captures are counted with IPv6 examined and with IPv6 left out. Frames may move
    // from examined to not_examined between the two runs, but the sums have to hold in both.
    for (bool ipv4Only : {false, true}) {
        SCOPED_TRACE(ipv4Only ? "--ipv4-only" : "IPv6 examined");
        const std::string statsPath = ScratchPath("stats.json");
        std::vector<std::string> arguments = {"--stats", statsPath, kSharedCaptures};
        if (ipv4Only) arguments.push_back("--ipv4-only");
        CliRun run = Inspect(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        nlohmann::json stats = nlohmann::json::parse(ReadFile(statsPath));
        std::map<std::string, uint64_t> eventsPerCapture;
        for (const auto& match : MatchEvents(run.out))
            ++eventsPerCapture[match["capture"].get<std::string>()];
        uint64_t frames = 0, examined = 0;
        ASSERT_GT(stats["captures"].size(), 20u);
        for (const auto& capture : stats["captures"]) {
            const std::string name = capture["capture"];
            SCOPED_TRACE(name);
            uint64_t notExamined = 0;
            // Each frame is either examined or counted under one reason. A frame counted twice or
            // forgotten would break the sum in the next check.
            for (const auto& [reason, count] : capture["not_examined"].items())
                notExamined += count.get<uint64_t>();
            EXPECT_EQ(capture["frames"], capture["examined"].get<uint64_t>() + notExamined);
            // The capture's name is a path that can be opened, so the frames are counted a second
            // time here, independently of the command.
            EXPECT_EQ(capture["frames"], ReadFrames(name).size());
            // operator[] gives 0 for a capture without events, which is what its matches must then
            // say.
            EXPECT_EQ(capture["matches"], eventsPerCapture[name]);
            frames += capture["frames"].get<uint64_t>();
            examined += capture["examined"].get<uint64_t>();
            // A capture with a known number of IPv6 frames pins the reason itself: all 15 are seen
            // in both runs, and only with --ipv4-only are they listed as not examined.
            if (name.find("dns-udp-queries.pcap") != std::string::npos) {
                EXPECT_EQ(capture["ipv6"], 15);
                EXPECT_EQ(capture["not_examined"]["ipv6"], ipv4Only ? 15 : 0);
            }
        }
        EXPECT_EQ(stats["frames"], frames);
        EXPECT_EQ(stats["examined"], examined);
        EXPECT_EQ(std::to_string(frames), SummaryValue(run.err, "frames"));
        EXPECT_EQ(SummaryValue(run.err, "examined"), std::to_string(examined));
        // The summary has this line only when IPv6 frames were left out; SummaryValue gives "" for
        // an absent line. The two leading spaces belong to the key.
        EXPECT_EQ(SummaryValue(run.err, "  IPv6") != "", ipv4Only);
        EXPECT_GT(stats["frames_per_second"].get<double>(), 0);
        unlink(statsPath.c_str());
    }
}

TEST(Statistics, RuleProfileListsEverySignatureWithMatchesThatAgreeWithTheEvents) {
    const std::string statsPath = ScratchPath("rules.json");
    CliRun run = Inspect({"--rule-stats", "--stats", statsPath, kCapture});
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, uint64_t> eventsPerSid;
    for (const auto& match : MatchEvents(run.out)) ++eventsPerSid[match["sid"].get<std::string>()];
    nlohmann::json rules = nlohmann::json::parse(ReadFile(statsPath))["rules"];
    ASSERT_EQ(rules.size(), 30u) << "the example's signatures";
    uint64_t matched = 0;
    for (const auto& rule : rules) {
        SCOPED_TRACE(rule.dump());
        // A signature without events gets 0 from operator[], so the profile must list it with no
        // match rather than leave it out.
        EXPECT_EQ(rule["matched"], eventsPerSid[rule["sid"].get<std::string>()]);
        // A match needs a try first, so matched can never exceed tried.
        EXPECT_GE(rule["tried"].get<uint64_t>(), rule["matched"].get<uint64_t>());
        EXPECT_FALSE(rule["signature"].get<std::string>().empty());
        EXPECT_FALSE(rule["group"].get<std::string>().empty());
        matched += rule["matched"].get<uint64_t>();
    }
    EXPECT_EQ(matched, 30u);
    EXPECT_NE(run.err.find("rules by time"), std::string::npos) << run.err;
    // The same capture without --rule-stats: the events must be the same byte for byte, and the
    // table of rule times must be gone.
    CliRun plain = Inspect({kCapture});
    EXPECT_EQ(plain.out, run.out) << "profiling changes no event";
    EXPECT_EQ(plain.err.find("rules by time"), std::string::npos);
    unlink(statsPath.c_str());
}

TEST(MatchCapture, HoldsEveryMatchedFrameAsReadInEventOrder) {
    const std::string twin = VlanTwin();
    const std::string matchesPath = ScratchPath("matches.pcap");
    // With two workers the captures may be finished in any order, yet the written frames must
    // still follow the events. Both rounds write to one path, so the second must replace the first
    // file: appending would give 120 frames.
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        CliRun run = Inspect({"-j", jobs, "--write-matches", matchesPath, kCapture, twin});
        ASSERT_EQ(run.status, 0) << run.err;
        std::map<std::string, std::vector<Frame>> inputs = {{kCapture, ReadFrames(kCapture)},
                                                            {twin, ReadFrames(twin)}};
        std::vector<Frame> written = ReadFrames(matchesPath);
        std::vector<nlohmann::ordered_json> matches = MatchEvents(run.out);
        // Has to stop the test on failure, since the loop uses one index for both lists. The 60
        // frames are 30 matches in the example and 30 in its twin.
        ASSERT_EQ(written.size(), matches.size());
        ASSERT_EQ(written.size(), 60u);
        for (size_t i = 0; i < written.size(); ++i) {
            // Packets count from 1 within their capture, so packet 10 is element 9. A match in the
            // twin is compared with the twin's own frame, so the VLAN tag must still be in the
            // written bytes.
            const Frame& original = inputs[matches[i]["capture"]][matches[i]["packet"].get<size_t>() - 1];
            EXPECT_EQ(written[i].bytes, original.bytes) << i;
            EXPECT_EQ(written[i].seconds, original.seconds);
            EXPECT_EQ(written[i].microseconds, original.microseconds);
        }
    }
    unlink(matchesPath.c_str());
    unlink(twin.c_str());
}

TEST(Inputs, TheVlanTaggedTwinGivesTheEventsOfTheExample) {
    const std::string twin = VlanTwin();
    const std::string statsPath = ScratchPath("twin.json");
    CliRun plain = Inspect({kCapture});
    CliRun tagged = Inspect({"--stats", statsPath, twin});
    ASSERT_EQ(tagged.status, 0) << tagged.err;
    // The capture's name is the one field that may differ; everything else, packet numbers
    // included, has to agree.
    auto withoutCapture = [](const std::string& out) {
        std::vector<std::string> records;
        for (auto& record : ParseJsonLines(out)) {
            record.erase("capture");
            records.push_back(record.dump());
        }
        return records;
    };
    EXPECT_EQ(withoutCapture(tagged.out), withoutCapture(plain.out));
    nlohmann::json stats = nlohmann::json::parse(ReadFile(statsPath));
    // Tags removed and frames examined are counted apart, 81 and 80 here. vlan_tagged at 0 means
    // that no frame was left out because of its tag.
    EXPECT_EQ(stats["vlan_tags_removed"], 81);
    EXPECT_EQ(stats["examined"], 80);
    EXPECT_EQ(stats["not_examined"]["vlan_tagged"], 0);
    unlink(statsPath.c_str());
    unlink(twin.c_str());
}

TEST(Inputs, DirectoriesStandardInputAndListsNameTheirCaptures) {
    const std::string directory = ScratchPath("captures");
    mkdir(directory.c_str(), 0700);
    // The second name ends in upper case and notes.txt is no capture: the directory run has to
    // take the first two, ignore the text file and still end with status 0.
    const std::string a = directory + "/a.pcap", b = directory + "/b.PCAP";
    WriteFile(a, ReadFile(kCapture));
    WriteFile(b, ReadFile(kSharedCaptures + "/icmp-echo-ping.pcap"));
    WriteFile(directory + "/notes.txt", "not a capture");
    const std::string list = ScratchPath("list.txt");
    // The list puts b before a, against name order, and mixes in a comment, an empty line and
    // blanks around a path, none of which may reach the file names.
    WriteFile(list, "# replay order\n" + b + "\n\n  " + a + "  \n");

    // Reduces a run to one entry per unbroken stretch of events from a capture. If events of two
    // captures were mixed, a capture would appear again and the list would be longer than two.
    auto captures = [](const CliRun& run) {
        std::vector<std::pair<std::string, uint64_t>> firsts;  // capture and its first matched packet
        for (const auto& match : MatchEvents(run.out))
            if (firsts.empty() || firsts.back().first != match["capture"])
                firsts.emplace_back(match["capture"], match["packet"]);
        return firsts;
    };
    CliRun fromDirectory = Inspect({directory});
    ASSERT_EQ(fromDirectory.status, 0) << fromDirectory.err;
    using Firsts = std::vector<std::pair<std::string, uint64_t>>;
    const Firsts direct = captures(Inspect({a, b}));
    EXPECT_EQ(captures(fromDirectory), direct) << "name order, and packets count from 1 in each capture";
    EXPECT_EQ(direct.size(), 2u);
    EXPECT_EQ(direct[0].second, 10u);
    CliRun fromList = Inspect({"--pcap-list", list});
    ASSERT_EQ(fromList.status, 0) << fromList.err;
    // The same entries in the order of the list, which shows that the list is not sorted by name.
    EXPECT_EQ(captures(fromList), (Firsts{direct[1], direct[0]}));

    CliRun fromFile = Inspect({kCapture});
    // A shell is needed for the redirection. The paths are pasted in without quotes, so they must
    // hold no blanks or characters special to the shell.
    std::string command = kCliPath + " inspect -p " + kProfile + " --local-addr 192.168.1.10 --app-map " +
                          kExamples + "app-map.txt - < " + kCapture;
    CliRun fromStandardInput = RunProgram("sh", {"-c", command});
    ASSERT_EQ(fromStandardInput.status, 0) << fromStandardInput.err;
    std::string expected = fromFile.out;
    // Puts "-" for the path in every record. The 12 extra characters are the 11 of "capture":"
    // with its quotes and colon, and the closing quote. The replacement no longer contains the
    // path, so the loop ends.
    for (size_t at; (at = expected.find("\"capture\":\"" + kCapture + "\"")) != std::string::npos;)
        expected.replace(at, kCapture.size() + 12, "\"capture\":\"-\"");
    EXPECT_EQ(fromStandardInput.out, expected);

    // rmdir removes only an empty directory, so the files go first.
    for (const std::string& path : {a, b, directory + "/notes.txt", list}) unlink(path.c_str());
    rmdir(directory.c_str());
}

TEST(Workers, FourWorkersWriteExactlyWhatOneProcessWrites) {
    const std::string truncated = ScratchPath("truncated.pcap");
    const std::string bytes = ReadFile(kCapture);
    // Seven bytes less leave the last record incomplete. The whole capture is listed after this
    // one, so the comparison also covers what is written after a failed input.
    WriteFile(truncated, bytes.substr(0, bytes.size() - 7));
    for (const char* format : {"jsonl", "text", "eve"}) {
        SCOPED_TRACE(format);
        const std::string oneStats = ScratchPath("one.json"), fourStats = ScratchPath("four.json");
        CliRun one = Inspect(
            {"--format", format, "--rule-stats", "--stats", oneStats, kSharedCaptures, truncated, kCapture});
        CliRun four = Inspect({"--format", format, "--rule-stats", "--stats", fourStats, "-j", "4",
                               kSharedCaptures, truncated, kCapture});
        EXPECT_EQ(one.status, 1) << "the truncated capture";
        EXPECT_EQ(four.status, one.status);
        EXPECT_EQ(four.out, one.out);
        EXPECT_GT(one.out.size(), 1000u);
        // Rule times differ from run to run; everything else is the same.
        auto withoutRuleTimes = [](const std::string& err) {
            std::string kept;
            bool inRules = false;
            for (const std::string& line : SplitLines(SummaryWithoutTimes(err))) {
                // The section is its heading and the indented lines below it; the first line that
                // is not indented ends it and is kept again.
                if (line.rfind("rules by time", 0) == 0)
                    inRules = true;
                else if (line[0] != ' ')
                    inRules = false;
                if (!inRules) kept += line + "\n";
            }
            return kept;
        };
        EXPECT_EQ(withoutRuleTimes(four.err), withoutRuleTimes(one.err));
        nlohmann::json oneJson = StatsWithoutTimes(oneStats), fourJson = StatsWithoutTimes(fourStats);
        // Only the two times are removed from each rule. The counts stay, so the four workers'
        // tries and matches must add up to those of one process.
        for (nlohmann::json* stats : {&oneJson, &fourJson})
            for (auto& rule : (*stats)["rules"]) {
                rule.erase("total_ns");
                rule.erase("mean_ns");
            }
        EXPECT_EQ(fourJson, oneJson);
        EXPECT_EQ(one.err.find('\r'), std::string::npos) << "no progress line off a terminal";
        unlink(oneStats.c_str());
        unlink(fourStats.c_str());
    }
    unlink(truncated.c_str());
}

TEST(Progress, OneSelfRewritingLineOnATerminalForLargeInputs) {
    const std::string big = kSharedCaptures + "/bench-mixed-web.pcap";
    struct stat info {};
    ASSERT_EQ(stat(big.c_str(), &info), 0);
    // The division rounds down, so the added copy takes the total over the limit: at 20 MiB a
    // file, 50 / 20 gives 2, and 3 copies make 60 MiB.
    const int copies = static_cast<int>((50 << 20) / info.st_size + 1);  // over 50 MB in all
    auto onTerminal = [&](int count) {
        std::vector<std::string> argv = {kCliPath, "inspect", "-p", kProfile};
        for (int i = 0; i < count; ++i) argv.push_back(big);
        int terminal = -1;
        // The child gets a pseudo-terminal as its standard streams, so the command finds a
        // terminal on standard error; the parent reads what it shows from the other end.
        pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (child == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);  // events away; standard error stays the terminal
            // execv wants writable char pointers with a null at the end. They point into argv's
            // strings, which must not change before the call.
            std::vector<char*> pointers;
            for (std::string& argument : argv) pointers.push_back(argument.data());
            pointers.push_back(nullptr);
            execv(pointers[0], pointers.data());
            // Reached only when execv fails. _exit keeps the child from running on into the test
            // program and from flushing buffers copied from the parent.
            _exit(127);
        }
        std::string seen;
        char buffer[4096];
        // Reads to the end before waitpid, since a child blocked on a full terminal buffer would
        // never exit. On Linux the read fails once the child's side is closed, so a negative
        // result is the usual end here.
        for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;)
            seen.append(buffer, static_cast<size_t>(got));
        int status = 0;
        waitpid(child, &status, 0);
        close(terminal);
        return seen;
    };
    std::string large = onTerminal(copies);
    // A carriage return and the escape sequence that clears to the end of the line: the mark of a
    // line that is rewritten in place.
    EXPECT_NE(large.find("\r\x1b[K"), std::string::npos);
    EXPECT_NE(large.find(" left"), std::string::npos);
    EXPECT_NE(large.find("frames/s"), std::string::npos);
    // Looks for " left" and not for "frames/s", because the final summary has a frames/s line of
    // its own.
    std::string small = onTerminal(1);
    EXPECT_EQ(small.find(" left"), std::string::npos) << "a small input has no progress line";
}

}  // namespace
