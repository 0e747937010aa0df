// vorlane explain: the example capture's expired link target and application-limited group, the
// verdict on one rule, its usage errors, and agreement with inspect on every frame of every shared
// capture (one traced replay per capture, and the command itself on the smaller ones, compared with one
// plain inspect run, and the prefiltered walk held to the plain one frame by frame), and where the
// entries of a match were found.
#include "tools/explain.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "host/capture_reader.h"
#include "tools/traffic_replay.h"

namespace {

using nlohmann::json;

const std::string kProfile = kExamples + "profile.xml";
const std::string kCapture = kExamples + "example.pcap";
// The options each explain run here starts from. The frame choice, an optional rule and the
// capture follow through With.
const std::vector<std::string> kExplain = {
    "explain", "-p", kProfile, "--local-addr", "192.168.1.10", "--app-map", kExamples + "app-map.txt"};

// Extends a copy of kExplain, so the cases do not affect one another.
std::vector<std::string> With(const std::vector<std::string>& more) {
    std::vector<std::string> arguments = kExplain;
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

std::vector<json> JsonLines(const std::string& text) {
    std::vector<json> objects;
    // A line that is not valid JSON makes parse throw, which fails the calling test.
    for (const std::string& line : SplitLines(text)) objects.push_back(json::parse(line));
    return objects;
}

TEST(CliExplain, ExpiredLinkTargetIsShownWithItsTimes) {
    // Frame 58 is a web-shell command more than a minute after the POST that armed the rule.
    CliRun run = RunCli(With({"--packet", "58", "--rule", "Web shell command", kCapture}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("frame 58"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("203.0.113.50:41003 -> 192.168.1.10:80"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("direction    in"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("application  httpd.exe"), std::string::npos) << run.out;
    // The prefiltered walk scanned the decoded request and left out most rules; the plain walk tries
    // every one, which builds every form they search.
    EXPECT_NE(run.out.find("forms built: decoded (decoded: 115 bytes)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("prefilter    left out 8 of them untried"), std::string::npos) << run.out;
    CliRun plain = RunCli(With({"--packet", "58", "--plain", kCapture}));
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.out.find("forms built: raw, decoded, decoded-folded"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find("prefilter"), std::string::npos) << plain.out;
    const std::string dormant =
        "\"Web shell command\" (CF49657769DC4A1DB298F5E50F2FD164): dormant: link target "
        "armed at 2026-01-02T03:04:15.061000Z for 60000 ms, expired at "
        "2026-01-02T03:05:15.061000Z";
    EXPECT_NE(run.out.find("10. rule 10 " + dormant), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  rule 10 " + dormant), std::string::npos) << run.out;  // the --rule verdict
    EXPECT_NE(run.out.find("result       no rule matched"), std::string::npos) << run.out;
}

TEST(CliExplain, ApplicationLimitedGroupOnPort8080) {
    // Frame 42 is a traversal to port 8080, which the app map gives to python.exe, not a web server.
    CliRun run =
        RunCli(With({"--packet", "42", "--format", "jsonl", "--rule", "HTTP directory traversal", kCapture}));
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<json> lines = JsonLines(run.out);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front()["type"], "frame");
    EXPECT_EQ(lines.front()["destination"], "192.168.1.10:8080");
    EXPECT_EQ(lines.front()["app"], "python.exe");
    EXPECT_TRUE(lines.front()["matched"].is_null());
    EXPECT_EQ(lines[1]["type"], "trial");
    EXPECT_EQ(lines[1]["name"], "HTTP directory traversal");
    EXPECT_EQ(lines[1]["test"], "application");
    EXPECT_EQ(lines.back()["type"], "rule");
    EXPECT_EQ(lines.back()["verdict"], "failed");
    EXPECT_EQ(lines.back()["message"], "application python.exe is not in the rule's application list");
    auto trials = static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [](const json& j) { return j.value("type", "") == "trial"; }));
    EXPECT_EQ(trials, lines.front()["candidates"].size());  // nothing matched: every candidate was tried
}

TEST(CliExplain, VerdictOnOneRule) {
    struct Case {
        const char* packet;
        const char* rule;
        const char* verdict;
        bool plain = false;
    } cases[] = {
        {"10", "HTTP directory traversal", "matched"},
        {"10", "HTTP request for /etc/passwd", "after-match"},
        {"10", "FC4F333CBE8045D6ADC21EBDB8E3085E", "after-match"},  // by Id
        {"76", "TCP NULL scan", "other-protocol"},                  // a DNS query
        {"59", "HTTP directory traversal", "not-a-candidate"},      // a NULL scan to port 22
        {"58", "HTTP POST to a PHP script", "prefiltered"},         // its key, "POST", is not in a GET
        {"58", "HTTP POST to a PHP script", "failed", true},
        {"1", "TCP NULL scan", "not-examined"},  // an ARP frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.packet) + " " + c.rule + (c.plain ? " plain" : ""));
        std::vector<std::string> arguments;
        if (c.plain) arguments.push_back("--plain");
        for (const char* argument : {"--packet", c.packet, "--format", "jsonl", "--rule", c.rule})
            arguments.push_back(argument);
        arguments.push_back(kCapture);
        CliRun run = RunCli(With(arguments));
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<json> lines = JsonLines(run.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back()["verdict"], c.verdict) << lines.back().dump();
        if (lines.front()["examined"] == false) {
            EXPECT_EQ(lines.front()["reason"], "not IPv4 over Ethernet II or IEEE 802.3 LLC/SNAP");
        }
    }
}

// DVWA frame 57 is an OR injection whose Referer header carries the UNION SELECT of an earlier page:
// explain says so, in text and in JSON lines.
TEST(CliExplain, SaysWhereTheEntriesOfAMatchLie) {
    const std::string capture = kSharedCaptures + "/http-sqli-dvwa.pcap";
    const std::vector<std::string> arguments = {
        "explain", "-p", kProfile, "--local-addr", "192.168.1.10", "--app", "httpd.exe", "--packet", "57"};
    std::vector<std::string> text = arguments;
    text.push_back(capture);
    CliRun run = RunCli(text);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(
        run.out.find("\"SQL injection (UNION SELECT)\" (C65C11B912E241858BF2D872D34A6FD9): MATCHED\n"
                     "         content 1 found at offset 428 of the decoded request, upper-cased, in its "
                     "REFERER header: \"ERABILITIES/SQLI/?ID=1'+[UNION]+SELECT+NULL,+VERSION()+\"\n"
                     "         content 2 found at offset 434 of the decoded request, upper-cased, in its "
                     "REFERER header: \"ITIES/SQLI/?ID=1'+UNION+[SELECT]+NULL,+VERSION()+#&SUBMI\"\n"),
        std::string::npos)
        << run.out;
    std::vector<std::string> jsonl = arguments;
    jsonl.insert(jsonl.end(), {"--format", "jsonl", capture});
    run = RunCli(jsonl);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<json> lines = JsonLines(run.out);
    auto match = std::find_if(lines.begin(), lines.end(),
                              [](const json& j) { return j.value("result", "") == "match"; });
    ASSERT_NE(match, lines.end()) << run.out;
    const json found = (*match)["found"];
    ASSERT_EQ(found.size(), 2u) << match->dump();
    EXPECT_EQ(found[0],
              json::parse(R"({"test": "content", "entry": 1, "form": "decoded-folded", "offset": 428,
        "end": 433, "before": "ERABILITIES/SQLI/?ID=1'+", "bytes": "UNION", "after": "+SELECT+NULL,+VERSION()+",
        "header": "REFERER"})"));
    EXPECT_EQ(found[1]["offset"], 434);
    EXPECT_EQ(found[1]["bytes"], "SELECT");
    EXPECT_EQ(lines.front()["walk"], "fast");
    auto skipped = std::find_if(lines.begin(), lines.end(),
                                [](const json& j) { return j.value("result", "") == "skipped"; });
    ASSERT_NE(skipped, lines.end());
    EXPECT_EQ((*skipped)["test"], "prefiltered");
    EXPECT_EQ((*skipped)["form"], "decoded-folded");
}

// Where an entry lies, worded: the line it is in, the bytes around it escaped, a long regex window cut.
TEST(CliExplain, EachFoundEntryIsWordedWithItsPlace) {
    auto kept = [](uint32_t test, uint32_t form, const std::string& bytes, int64_t start, int64_t end) {
        VorlaneEntryFound found{test,
                                1,
                                form,
                                start,
                                end,
                                reinterpret_cast<const uint8_t*>(bytes.data()),
                                static_cast<int64_t>(bytes.size())};
        return DescribeFound(KeepFound(found));
    };
    const std::string request = "GET /a HTTP/1.1\r\nUser-Agent: sqlmap/1.8\r\n\r\n";
    const std::string binary = std::string("\x01\x02key\x1b[2J");
    const std::string longWindow(100, 'q');
    struct Case {
        std::string text;
        const char* expected;
    } cases[] = {
        {kept(VORLANE_TEST_CONTENT, VORLANE_FORM_FOLDED, request, 4, 6),
         "content 1 found at offset 4 of the payload, upper-cased, in its first line: "
         "\"GET [/a] HTTP/1.1\\x0d\\x0aUser-Agent: s\""},
        {kept(VORLANE_TEST_CONTENT, VORLANE_FORM_RAW, request, 29, 35),
         "content 1 found at offset 29 of the payload as it is, in its User-Agent header: "
         "\"a HTTP/1.1\\x0d\\x0aUser-Agent: [sqlmap]/1.8\\x0d\\x0a\\x0d\\x0a\""},
        {kept(VORLANE_TEST_CONTENT, VORLANE_FORM_DECODED, binary, 2, 5),
         "content 1 found at offset 2 of the decoded request, in its first line: "
         "\"\\x01\\x02[key]\\x1b[2J\""},
        {kept(VORLANE_TEST_REGEX, VORLANE_FORM_RAW, longWindow, 0, 100),
         "regexpcontent 1 matched its window [0, 100) of the payload as it is, in its first line: "
         "\"[qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq...]\""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

// An IPv6 frame (dns-udp-queries.pcap frame 21: LLMNR from fe80::4dc7:f593:1f7b:dc11) is examined by
// default and shows its own addresses; with --ipv4-only it is not examined, and says why.
TEST(CliExplain, Ipv6FramesShowTheirOwnAddresses) {
    const std::string capture = kSharedCaptures + "/dns-udp-queries.pcap";
    CliRun run = RunCli({"explain", "-p", kProfile, capture, "--packet", "21", "--format", "jsonl"});
    ASSERT_EQ(run.status, 0) << run.err;
    json frame = json::parse(SplitLines(run.out).at(0));
    EXPECT_TRUE(frame["examined"]);
    EXPECT_EQ(frame["protocol"], "udp");
    EXPECT_EQ(frame["source"], "[fe80::4dc7:f593:1f7b:dc11]:51837");
    EXPECT_EQ(frame["destination"], "[ff02::1:3]:5355");
    run = RunCli({"explain", "-p", kProfile, capture, "--packet", "21", "--format", "jsonl", "--ipv4-only"});
    ASSERT_EQ(run.status, 0) << run.err;
    frame = json::parse(SplitLines(run.out).at(0));
    EXPECT_FALSE(frame["examined"]);
    EXPECT_EQ(frame["reason"],
              "IPv6, not inspected (turned off, or more extension headers than are examined)");
}

// The same frame against IPv6 address lists: the failed test names the frame's own address and the
// entry that decided, counted in the list as written (IPv4 entries too).
TEST(CliExplain, AFailedAddressTestOfAnIpv6FrameNamesItsAddressAndEntry) {
    const std::string profile = ScratchPath("explain-ipv6.xml");
    WriteFile(profile,
              ProfileOfRules({
                  "rule udp, dest = (5355), saddr = (10.0.0.0/8, -\"fe80::/10\", \"::/0\"), msg = \"a\"",
                  "rule udp, dest = (5355), daddr = (\"2001:db8::/32\", 224.0.0.0/4), msg = \"b\"",
              }));
    CliRun run = RunCli({"explain", "-p", profile, kSharedCaptures + "/dns-udp-queries.pcap", "--packet",
                         "21", "--format", "jsonl"});
    unlink(profile.c_str());
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<json> lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[1]["test"], "saddr");
    EXPECT_EQ(lines[1]["value"], "fe80::4dc7:f593:1f7b:dc11");
    EXPECT_EQ(lines[1]["entry"], 2);
    EXPECT_EQ(lines[1]["message"], "saddr fe80::4dc7:f593:1f7b:dc11 is excluded by entry 2");
    EXPECT_EQ(lines[2]["test"], "daddr");
    EXPECT_EQ(lines[2]["value"], "ff02::1:3");
    EXPECT_EQ(lines[2]["entry"], 0);
    EXPECT_EQ(lines[2]["message"], "daddr ff02::1:3 is in no IPv6 entry of the list");
}

TEST(CliExplain, UsageErrors) {
    struct Case {
        std::vector<std::string> arguments;
        // Status 2 is for a command line that cannot be accepted, such as frame 0, as numbering
        // starts at 1. Status 1 is for requests that only the capture or the profile can refuse,
        // such as a frame number behind the end.
        int status;
        const char* message;
    } cases[] = {
        {With({kCapture}), 2, "--packet N or --all"},
        {With({"--packet", "0", kCapture}), 2, "--packet"},
        {With({"--packet", "1", "--all", kCapture}), 2, "excludes"},
        {With({"--packet", "100000", kCapture}), 1, "has no frame 100000"},
        {With({"--packet", "1", "--rule", "No such rule", kCapture}), 1, "no enabled signature"},
        {With({"--packet", "1", kExamples + "absent.pcap"}), 1, "absent.pcap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CliRun run = RunCli(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        // Only a part of the message is compared, so the text around it may change.
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

TEST(CliExplain, EachFailedTestIsWordedWithItsValues) {
    auto trial = [](uint32_t test, uint32_t op, int32_t constant, int64_t value) {
        VorlaneRuleTrial t{};
        t.failedTest = test;
        t.op = op;
        t.constant = constant;
        t.value = value;
        t.foundAt = -1;
        return t;
    };
    auto content = [](uint32_t test, uint32_t entry, uint32_t miss, int64_t foundAt, int64_t start,
                      int64_t end) {
        VorlaneRuleTrial t{};
        t.failedTest = test;
        t.entry = entry;
        t.miss = miss;
        t.form = VORLANE_FORM_DECODED_FOLDED;
        t.foundAt = foundAt;
        t.windowStart = start;
        t.windowEnd = end;
        return t;
    };
    VorlaneRuleTrial expired = trial(VORLANE_TEST_EXPIRED, 0, 0, 0);
    expired.activatedAt = 1000;
    expired.activeDuration = 500;
    expired.now = 2000;  // the frame's own tick: 1 s after the arming
    VorlaneRuleTrial limit = expired;
    limit.failedTest = VORLANE_TEST_DORMANT;
    limit.now = 1200;
    limit.packetLimit = 3;
    // An IPv6 frame's addresses: its address tests name them (the trial carries IPv4 ones only).
    VorlaneMatchAddresses ipv6{};
    ipv6.ipVersion = 6;
    inet_pton(AF_INET6, "2001:db8::1", ipv6.source);
    inet_pton(AF_INET6, "fe80::4dc7:f593:1f7b:dc11", ipv6.destination);
    VorlaneRuleTrial excluded6 = trial(VORLANE_TEST_DESTINATION_ADDRESS, 0, 0, 0);
    excluded6.entry = 3;
    struct Case {
        VorlaneRuleTrial trial;
        const char* text;
        VorlaneMatchAddresses addresses{};  // an IPv4 frame's unless given
    } cases[] = {
        {trial(VORLANE_TEST_HOST_TYPE, 2, 0, 0),
         "host type PASSIVE needs an incoming frame; this one is outgoing"},
        {trial(VORLANE_TEST_SOURCE_ADDRESS, 0, 0, 0x0100000A), "saddr 10.0.0.1 is in no entry of the list"},
        {trial(VORLANE_TEST_SOURCE_ADDRESS, 0, 0, 0), "saddr 2001:db8::1 is in no IPv6 entry of the list",
         ipv6},
        {excluded6, "daddr fe80::4dc7:f593:1f7b:dc11 is excluded by entry 3", ipv6},
        {trial(VORLANE_TEST_TTL, 1, 2, 64), "ttl 64 is not < 2"},
        {trial(VORLANE_TEST_IP_FLAG, 32, 0x2000, 0x4000), "ip_flag 0x4000 lacks some bit of 0x2000"},
        {trial(VORLANE_TEST_TCP_FLAG, 16, 2, 0x18), "tcp_flag 0x18 is not = 0x2 (frame: psh|ack; rule: syn)"},
        {trial(VORLANE_TEST_SOURCE_PORT, 0, 0, 40000), "source port 40000 is not in the rule's list"},
        {trial(VORLANE_TEST_ICMP_CODE, 2, 0, 0), "ICMP code 0 is not > 0"},
        {content(VORLANE_TEST_CONTENT, 1, VORLANE_MISS_NOT_FOUND, -1, 0, 9),
         "content 1 not found in the decoded request, upper-cased"},
        {content(VORLANE_TEST_CONTENT, 1, VORLANE_MISS_OUTSIDE_WINDOW, 12, 0, 4),
         "content 1 found at offset 12, outside its window [0, 4)"},
        {content(VORLANE_TEST_CONTENT, 2, VORLANE_MISS_BEFORE_START, 0, 7, 20),
         "content 2 found at offset 0, before the carried start 7 (behind content 1)"},
        {content(VORLANE_TEST_REGEX, 1, VORLANE_MISS_NO_REGEX_MATCH, -1, 0, 30),
         "regexpcontent 1 does not match the whole window [0, 30)"},
        {content(VORLANE_TEST_REGEX, 1, VORLANE_MISS_REGEX_OVER_BUDGET, -1, 0, 30),
         "regexpcontent 1 is over budget on the window [0, 30): its back references need more steps than one "
         "window may take, which counts as no match"},
        {expired,
         "expired at this frame: link target armed at 1970-01-01T00:00:09.000000Z for 500 ms, until "
         "1970-01-01T00:00:09.500000Z"},
        {limit,
         "dormant: link target armed at 1970-01-01T00:00:09.800000Z, disarmed when its session reached 3 "
         "packets"},
    };
    VorlanePacketTrace packet{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DescribeTrial(c.trial, packet, c.addresses, 10, 0), c.text);  // captured at 10 s
    }
}

// ---- Agreement with inspect -------------------------------------------------------------------------

std::vector<std::string> SharedCaptures() {
    std::vector<std::string> captures;
    DIR* directory = opendir(kSharedCaptures.c_str());
    // A directory that cannot be opened gives an empty list, on which the caller skips its test.
    if (directory == nullptr) return captures;
    while (dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        bool pcap = name.size() > 5 && name.substr(name.size() - 5) == ".pcap";
        // Captures in pcapng format are taken as well. The length tests keep the subtractions from
        // wrapping around on short names.
        bool pcapng = name.size() > 7 && name.substr(name.size() - 7) == ".pcapng";
        if (pcap || pcapng) captures.push_back(kSharedCaptures + "/" + name);
    }
    closedir(directory);
    std::sort(captures.begin(), captures.end());
    return captures;
}

// Used for both inspect and explain. The TrafficOptions in the agreement test must say the same,
// or the three results would differ for reasons of setup.
const std::vector<std::string> kReplayOptions = {"-p",           kProfile,    "--local-addr",
                                                 "192.168.1.10", "--app-map", kExamples + "app-map.txt"};

// The signature Id of the match inspect reported, per frame number.
std::map<uint64_t, std::string> InspectMatches(const std::string& capture) {
    std::vector<std::string> arguments = {"inspect"};
    arguments.insert(arguments.end(), kReplayOptions.begin(), kReplayOptions.end());
    arguments.push_back(capture);
    CliRun run = RunCli(arguments);
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<uint64_t, std::string> matches;
    for (const json& event : JsonLines(run.out)) {
        // Other records of the same frame, such as its raw traffic, are passed over. The frame
        // number is the key by which the results are compared.
        if (event["event"] == 206) matches[event["packet"].get<uint64_t>()] = event["sid"];
    }
    return matches;
}

// The same from `vorlane explain --all --format jsonl`: the Id of each frame's matched rule.
std::map<uint64_t, std::string> ExplainMatches(const std::string& capture) {
    std::vector<std::string> arguments = {"explain", "--all", "--format", "jsonl"};
    arguments.insert(arguments.end(), kReplayOptions.begin(), kReplayOptions.end());
    arguments.push_back(capture);
    CliRun run = RunCli(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<uint64_t, std::string> matches;
    for (const json& line : JsonLines(run.out)) {
        // contains has to come first: on a const object, operator[] with an absent key is
        // undefined. A null match means that no rule fired, and such a frame gets no entry, as in
        // InspectMatches.
        if (line["type"] == "frame" && line.contains("matched") && !line["matched"].is_null())
            matches[line["packet"].get<uint64_t>()] = line["matched"]["id"];
    }
    return matches;
}

// The explanation of one frame holds together: the rules tried are the first candidates in their
// order, every one but a matching last one failed a test, and the match is the last rule tried.
void ExpectCoherent(const TracedFrame& frame) {
    const VorlanePacketTrace& packet = frame.packet;
    ASSERT_LE(frame.trials.size(), frame.candidates.size());
    for (size_t i = 0; i < frame.trials.size(); ++i) {
        const VorlaneRuleTrial& trial = frame.trials[i];
        EXPECT_EQ(trial.ruleNumber, frame.candidates[i]);
        bool last = i + 1 == frame.trials.size();
        EXPECT_EQ(trial.failedTest == VORLANE_TEST_MATCHED, last && packet.matchedRule != 0) << "trial " << i;
        EXPECT_NE(DescribeTrial(trial, packet, VorlaneMatchAddresses{}, 0, 0), "failed");
    }
    if (packet.matchedRule != 0) {
        ASSERT_FALSE(frame.trials.empty());
        EXPECT_EQ(frame.trials.back().ruleNumber, packet.matchedRule);
    } else if (packet.appOnlySkipped == 0) {
        EXPECT_EQ(frame.trials.size(), frame.candidates.size());
    }
}

// Above this many frames, only the traced replay inside the test is compared, not the output of
// the command.
constexpr uint64_t kCommandFrames = 1000;

// The prefiltered walk accounts for the candidates of the plain one, in its order and with its match:
// each tried with the same outcome, or left out where the plain walk failed it.
void ExpectSameWalk(const TracedFrame& fast, const TracedFrame& plain) {
    ASSERT_EQ(fast.traced, plain.traced);
    EXPECT_EQ(fast.packet.matchedRule, plain.packet.matchedRule);
    EXPECT_EQ(fast.candidates, plain.candidates);
    ASSERT_EQ(fast.trials.size(), plain.trials.size());
    for (size_t i = 0; i < fast.trials.size(); ++i) {
        const VorlaneRuleTrial& a = fast.trials[i];
        const VorlaneRuleTrial& b = plain.trials[i];
        EXPECT_EQ(a.ruleNumber, b.ruleNumber) << "trial " << i;
        EXPECT_NE(b.failedTest, VORLANE_TEST_PREFILTERED) << "trial " << i;
        if (a.failedTest == VORLANE_TEST_PREFILTERED) {
            EXPECT_NE(b.failedTest, VORLANE_TEST_MATCHED) << "rule " << a.ruleNumber;
        } else {
            EXPECT_EQ(a.failedTest, b.failedTest) << "rule " << a.ruleNumber;
            EXPECT_EQ(fast.found[i].size(), plain.found[i].size()) << "rule " << a.ruleNumber;
        }
    }
}

// What a traced replay of a capture gave: the Id of each frame's match, and (when kept) every frame's
// trace.
struct CaptureTrace {
    std::map<uint64_t, std::string> matches;
    std::vector<TracedFrame> frames;
    uint64_t frameCount = 0;
};

// Replays the capture with the trace on, taking the chosen walk; each frame's explanation must hold
// together. One replay at a time: the engine's state is the process's.
CaptureTrace TraceCapture(const std::string& capture, uint32_t walk, bool keepFrames) {
    CaptureTrace result;
    TrafficOptions options;
    options.profile = kProfile;
    options.localAddresses = {"192.168.1.10"};
    options.appMap = kExamples + "app-map.txt";
    std::unique_ptr<FILE, int (*)(FILE*)> discard(std::fopen("/dev/null", "w"), std::fclose);
    std::unique_ptr<ITrafficReplay> replay = PrepareReplay(options, discard.get());
    EXPECT_NE(replay, nullptr);
    std::string problem;
    std::unique_ptr<CCaptureReader> reader = CCaptureReader::OpenFile(capture, &problem);
    EXPECT_NE(reader, nullptr) << problem;
    if (replay == nullptr || reader == nullptr) return result;
    replay->BeginCapture(capture, false, reader->LinkType());
    CFrameTracer tracer;
    EXPECT_EQ(VorlaneSetMatchTrace(replay->Pipe(), &tracer), 0);
    EXPECT_EQ(VorlaneSetMatchTraceWalk(replay->Pipe(), walk), 0);
    CCaptureReader::Frame frame;
    while (reader->Next(&frame) == CCaptureReader::Status::kFrame) {
        ++result.frameCount;
        tracer.Begin();
        replay->Offer(frame);
        const TracedFrame& traced = tracer.Frame();
        if (keepFrames) result.frames.push_back(traced);
        if (!traced.traced || traced.packet.examined == 0) continue;
        ExpectCoherent(traced);
        if (testing::Test::HasFatalFailure() || traced.packet.matchedRule == 0) continue;
        char id[33] = {0};
        EXPECT_EQ(
            VorlaneGetRuleSignature(replay->Pipe(), traced.packet.matchedRule, id, nullptr, nullptr, nullptr),
            0);
        result.matches[frame.number] = id;
    }
    VorlaneSetMatchTrace(replay->Pipe(), nullptr);
    return result;
}

TEST(CliExplain, AgreesWithInspectOnEverySharedCapture) {
    std::vector<std::string> captures = SharedCaptures();
    ASSERT_FALSE(captures.empty()) << kSharedCaptures << " holds no capture";
    for (const std::string& capture : captures) {
        SCOPED_TRACE(capture);
        std::map<uint64_t, std::string> expected = InspectMatches(capture);
        CaptureTrace fast = TraceCapture(capture, VORLANE_TRACE_WALK_FAST, true);
        EXPECT_EQ(fast.matches, expected);
        if (fast.frameCount > kCommandFrames) continue;
        // The plain walk on the captures of ordinary size, frame by frame; and the command itself (its
        // output has a line per candidate).
        CaptureTrace plain = TraceCapture(capture, VORLANE_TRACE_WALK_PLAIN, true);
        ASSERT_EQ(fast.frames.size(), plain.frames.size());
        for (size_t f = 0; f < fast.frames.size(); ++f)
            ASSERT_NO_FATAL_FAILURE(ExpectSameWalk(fast.frames[f], plain.frames[f])) << "frame " << f + 1;
        EXPECT_EQ(ExplainMatches(capture), expected);
    }
}

}  // namespace
