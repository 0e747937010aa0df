// CEventWriter: the JSON Lines and text records of match and raw-traffic reports, written after the
// verdict is known, and the counts of the run summary.
#include "host/event_writer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "doubles/programs.h"

namespace {

// Feeds made-up reports to a CEventWriter on a temporary file and compares what it wrote as JSON
// Lines, as a text table and as EVE records. A packet runs from BeginPacket through ReportEvent
// and ReportTraffic to EndPacket, which supplies the verdict and optional details; the reports
// wait until then, because their records show the verdict. SetCapture comes before the packets it
// names. The remaining tests cover the helpers behind the records: severity bands, signature
// numbers, terminal escaping and the keys that identify a flow.
uint32_t Address(const char* dotted) {
    return inet_addr(dotted);
}

// Collects what the writer writes.
class WriterFixture : public testing::Test {
  protected:
    // Each test gets its own unnamed file, which vanishes when TearDown closes it. The fixture
    // owns it: several writers may use it in turn, and none may close it.
    void SetUp() override { m_file = tmpfile(); }
    void TearDown() override { std::fclose(m_file); }

    // The flush makes buffered output readable and the rewind starts from the first record, so
    // each call returns everything written so far. Reading stops at the end of the file, where a
    // later write continues. An expected record has to stay under 4095 bytes, or it would come
    // back in pieces.
    std::vector<std::string> Lines() {
        std::fflush(m_file);
        std::rewind(m_file);
        std::vector<std::string> lines;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, m_file) != nullptr) {
            std::string line(buffer);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }

    // Only the values the tests vary are parameters; event 206 and the two addresses are fixed.
    // The protocol is the writer's own code (2 for TCP, 3 for UDP, 4 for ICMP), not the number
    // from the IP header.
    static void Match(CEventWriter& writer, const char* message, uint32_t protocol, const char* app,
                      uint32_t severity = 12, uint32_t hostType = 1) {
        const uint8_t mac[6] = {};
        writer.ReportEvent(206, severity, message, Address("192.168.1.10"), Address("203.0.113.50"), 0,
                           protocol, 0, hostType, 7, 0, 7, 0, 1, app, 0, 0, mac, mac, "", "", "");
    }

    // A dropped 60-byte frame received on port 80 from 203.0.113.50.
    static void RawTraffic(CEventWriter& writer) {
        const uint8_t frame[60] = {};
        // Port 80 is the local one and 40000 the remote one. The application name is passed, but
        // the expected raw-traffic records do not show it.
        writer.ReportTraffic(401, Address("192.168.1.10"), Address("203.0.113.50"), 0, 80, 40000, 1,
                             "httpd.exe", frame, 60, 1, 1);
    }

    FILE* m_file = nullptr;
};

TEST_F(WriterFixture, MatchAndRawTrafficLinesCarryTheVerdictAndKeepTheirKeyOrder) {
    CEventWriter writer(m_file, CEventWriter::Format::kJsonLines);
    // The arguments are the packet number, the seconds since 1970 and the microseconds. The 6 has
    // to be padded to six digits, giving 03:04:05.000006Z rather than 03:04:05.6Z.
    writer.BeginPacket(4, 1767323045, 6);
    Match(writer, "HTTP directory traversal", 2, "httpd.exe");
    RawTraffic(writer);
    EXPECT_TRUE(Lines().empty()) << "nothing is written before the verdict";
    // Verdict 3 is written as "drop" and 2 as "pass". Both waiting reports come out here in the
    // order they were made; the raw-traffic record repeats the packet number but carries no time.
    writer.EndPacket(3);
    writer.BeginPacket(5, 1767323046, 999999);
    Match(writer, "ICMP echo request", 4, nullptr, 2, 0);
    writer.EndPacket(2);
    writer.BeginPacket(6, 1767323047, 0);
    writer.EndPacket(2);  // no match: no line
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{
                  R"({"packet":4,"time":"2026-01-02T03:04:05.000006Z","event":206,"severity":12,)"
                  R"("msg":"HTTP directory traversal","protocol":"tcp","local":"192.168.1.10",)"
                  R"("remote":"203.0.113.50","host_type":1,"app":"httpd.exe","verdict":"drop",)"
                  R"("sid":null,"signature":null,"group":null,"src_ip":null,"src_port":null,)"
                  R"("dest_ip":null,"dest_port":null,"capture":""})",
                  R"({"packet":4,"event":401,"local":"192.168.1.10","remote":"203.0.113.50",)"
                  R"("local_port":80,"remote_port":40000,"direction":"in","dropped":true,"length":60})",
                  R"({"packet":5,"time":"2026-01-02T03:04:06.999999Z","event":206,"severity":2,)"
                  R"("msg":"ICMP echo request","protocol":"icmp","local":"192.168.1.10",)"
                  R"("remote":"203.0.113.50","host_type":0,"app":null,"verdict":"pass",)"
                  R"("sid":null,"signature":null,"group":null,"src_ip":null,"src_port":null,)"
                  R"("dest_ip":null,"dest_port":null,"capture":""})",
              }));
    // Packets 4 and 5 have one match each, and packet 6 has none and adds nothing. The raw-traffic
    // report has a counter of its own, so it raises neither the matches nor the drops.
    EXPECT_EQ(writer.Matches(), 2u);
    EXPECT_EQ(writer.Drops(), 1u);
    EXPECT_EQ(writer.RawTrafficEvents(), 1u);
}

TEST_F(WriterFixture, ProtocolCodesBecomeWordsAndOddTextsStayValidJson) {
    const struct {
        uint32_t code;
        const char* name;
    } protocols[] = {{2, "tcp"}, {3, "udp"}, {4, "icmp"}, {1, "other"}, {0, "other"}, {9, "other"}};
    // Codes without a word of their own become "other". That includes 1, which would be ICMP if
    // these were IP protocol numbers.
    for (const auto& protocol : protocols)
        EXPECT_STREQ(CEventWriter::ProtocolName(protocol.code), protocol.name);

    CEventWriter writer(m_file, CEventWriter::Format::kJsonLines);
    writer.BeginPacket(1, 0, 0);
    // The byte 0xFF cannot occur in UTF-8. It has to come out as U+FFFD (EF BF BD), since a raw
    // copy would make the line invalid JSON.
    Match(writer, "quote \" backslash \\ byte \xff end", 2, nullptr);
    // A null message is written as an empty string, whereas a null application is written as null.
    // An empty application name therefore has to stay distinct from a missing one.
    Match(writer, nullptr, 3, "");
    writer.EndPacket(2);
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(R"("msg":"quote \" backslash \\ byte )"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\xEF\xBF\xBD end"), std::string::npos) << "invalid UTF-8 is replaced";
    EXPECT_NE(lines[0].find(R"("time":"1970-01-01T00:00:00.000000Z")"), std::string::npos);
    EXPECT_NE(lines[1].find(R"("msg":"","protocol":"udp")"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(R"("app":"")"), std::string::npos) << "an empty name is a name";
}

TEST_F(WriterFixture, TextFormatIsAnAlignedTableUnderOneHeader) {
    CEventWriter writer(m_file, CEventWriter::Format::kText);
    writer.BeginPacket(4, 1767323045, 6);
    Match(writer, "HTTP directory traversal", 2, "httpd.exe");
    RawTraffic(writer);
    writer.EndPacket(3);
    writer.BeginPacket(123, 1767323046, 0);
    Match(writer, "ICMP echo request", 4, nullptr);
    writer.EndPacket(2);
    std::vector<std::string> lines = Lines();
    // One header, two rows for packet 4 and one for packet 123: the header is not repeated for a
    // new packet.
    ASSERT_EQ(lines.size(), 4u);
    // Positions are taken from the header row instead of being fixed numbers, so a column may move
    // as long as the header and the rows move together.
    size_t msgColumn = lines[0].find("msg");
    ASSERT_NE(msgColumn, std::string::npos);
    EXPECT_EQ(lines[1].find("HTTP directory traversal"), msgColumn) << lines[1];
    EXPECT_EQ(lines[3].find("ICMP echo request"), msgColumn) << lines[3];
    EXPECT_EQ(lines[1].find("drop"), lines[0].find("verdict"));
    EXPECT_EQ(lines[3].find("pass"), lines[0].find("verdict"));
    EXPECT_EQ(lines[1].find("passive"), lines[0].find("host"));
    // An incoming frame is shown from sender to receiver, so the remote end stands left of the
    // arrow although the report names the local address first.
    EXPECT_NE(lines[2].find("in   203.0.113.50:40000 -> 192.168.1.10:80  60 bytes, dropped"),
              std::string::npos)
        << lines[2];
    // The packet number is right-aligned in seven characters, here four spaces and "123", with two
    // spaces before the next column.
    EXPECT_EQ(lines[3].find("    123  "), 0u);
}

TEST_F(WriterFixture, TextRowsOfSeveralCapturesFollowTheNameOfTheirCapture) {
    CEventWriter writer(m_file, CEventWriter::Format::kText);
    writer.SetAnnounceCaptures(true);
    for (const char* capture : {"day1.pcap", "quiet.pcap", "day2.pcap"}) {
        // The name is only remembered here and is written ahead of the capture's first row. The
        // five lines are thus the header, then a name and a row for day1.pcap and again for
        // day2.pcap.
        writer.SetCapture(capture, false);
        writer.BeginPacket(1, 0, 0);
        if (std::string(capture) != "quiet.pcap") Match(writer, "m", 2, nullptr);
        writer.EndPacket(2);
    }
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "# capture day1.pcap");
    EXPECT_EQ(lines[3], "# capture day2.pcap") << "a capture without rows is not named";
}

TEST_F(WriterFixture, TopMessagesAreTheMostFrequentFirstWithTiesInOrderOfFirstMatch) {
    CEventWriter writer(m_file, CEventWriter::Format::kJsonLines);
    const char* messages[] = {"b", "a", "c", "a", "c", "d", "a"};
    for (const char* message : messages) {
        writer.BeginPacket(1, 0, 0);
        Match(writer, message, 2, nullptr);
        writer.EndPacket(2);
    }
    using Top = std::vector<std::pair<std::string, uint64_t>>;
    // "b" and "d" both occur once, and "b" comes first because it was seen first. A limit above
    // the number of distinct messages returns them all; a limit of 2 cuts the list after sorting,
    // not before.
    EXPECT_EQ(writer.TopMessages(10), (Top{{"a", 3}, {"c", 2}, {"b", 1}, {"d", 1}}));
    EXPECT_EQ(writer.TopMessages(2), (Top{{"a", 3}, {"c", 2}}));
}

// The protocol here is the IP number, 6 for TCP, unlike the code 2 that Match passes for the same
// packet. Addresses are in network byte order and ports in host order. The braces zero the fields
// that are not set below.
VorlaneMatchInfo WebMatch() {
    VorlaneMatchInfo info{};
    info.ruleNumber = 1;
    std::snprintf(info.signatureId, sizeof info.signatureId, "%s", "9B7574E0C3B04B49BAD6C90DB35BDD6A");
    std::snprintf(info.signatureName, sizeof info.signatureName, "%s", "Traversal");
    std::snprintf(info.groupName, sizeof info.groupName, "%s", "Web Attacks");
    info.protocol = 6;
    info.sourceAddress = Address("203.0.113.50");
    info.destinationAddress = Address("192.168.1.10");
    info.sourcePort = 40000;
    info.destinationPort = 80;
    return info;
}

// The details of WebMatch's frame: TCP from 203.0.113.50:40000 to 192.168.1.10:80.
EventDetails WebDetails(const VorlaneMatchInfo* match, const Enforcement* enforcement = nullptr) {
    // The details keep pointers to the match and the enforcement, so both have to outlive the
    // EndPacket call that reads them.
    EventDetails details;
    details.match = match;
    details.flow = EventFlow::Ipv4(6, Address("203.0.113.50"), Address("192.168.1.10"));
    // Ports count only with this flag set; a flow without it gets no port fields in its alert.
    details.flow.hasPorts = true;
    details.flow.sourcePort = 40000;
    details.flow.destinationPort = 80;
    details.enforcement = enforcement;
    return details;
}

TEST_F(WriterFixture, MatchDetailsFollowTheVerdictAndEveCarriesThemInItsLayout) {
    const VorlaneMatchInfo match = WebMatch();
    const Enforcement blocked{true, "tcp-reset"};
    // The two differ only in the enforcement. Without one the JSON Lines record ends after
    // "capture"; with one it goes on with "flow_blocked" and "reject".
    const EventDetails reported = WebDetails(&match), details = WebDetails(&match, &blocked);
    {
        CEventWriter writer(m_file, CEventWriter::Format::kJsonLines);
        writer.SetCapture("day1.pcap", false);
        writer.BeginPacket(4, 1767323045, 6);
        Match(writer, "HTTP directory traversal", 2, "httpd.exe");
        writer.EndPacket(3, &reported);
        writer.BeginPacket(5, 1767323045, 6);
        Match(writer, "HTTP directory traversal", 2, "httpd.exe");
        writer.EndPacket(3, &details);
    }
    {
        // This writer uses the same file and continues behind the two records of the first, so the
        // single comparison below covers both formats.
        CEventWriter writer(m_file, CEventWriter::Format::kEve);
        // With true as the second argument the name is reported as the interface, "in_iface".
        writer.SetCapture("eth0", true);
        writer.BeginPacket(4, 1767323045, 6);
        // Severity 15 falls in the top band and becomes EVE severity 1. The original number is
        // kept in the metadata as "vorlane_severity".
        Match(writer, "HTTP directory traversal", 2, nullptr, 15);
        // EVE has no record for this report: only the alert and the stats object are expected from
        // this writer.
        RawTraffic(writer);
        writer.EndPacket(3, &details);
        writer.WriteEveStats({{"frames", 1}}, 1767323045, 6);
    }
    EXPECT_EQ(
        Lines(),
        (std::vector<std::string>{
            R"({"packet":4,"time":"2026-01-02T03:04:05.000006Z","event":206,"severity":12,)"
            R"("msg":"HTTP directory traversal","protocol":"tcp","local":"192.168.1.10",)"
            R"("remote":"203.0.113.50","host_type":1,"app":"httpd.exe","verdict":"drop",)"
            R"("sid":"9B7574E0C3B04B49BAD6C90DB35BDD6A","signature":"Traversal","group":"Web Attacks",)"
            R"("src_ip":"203.0.113.50","src_port":40000,"dest_ip":"192.168.1.10","dest_port":80,)"
            R"("capture":"day1.pcap"})",
            R"({"packet":5,"time":"2026-01-02T03:04:05.000006Z","event":206,"severity":12,)"
            R"("msg":"HTTP directory traversal","protocol":"tcp","local":"192.168.1.10",)"
            R"("remote":"203.0.113.50","host_type":1,"app":"httpd.exe","verdict":"drop",)"
            R"("sid":"9B7574E0C3B04B49BAD6C90DB35BDD6A","signature":"Traversal","group":"Web Attacks",)"
            R"("src_ip":"203.0.113.50","src_port":40000,"dest_ip":"192.168.1.10","dest_port":80,)"
            R"("capture":"day1.pcap","flow_blocked":true,"reject":"tcp-reset"})",
            // The Community ID worked out apart from the writer: base64 of the SHA-1 of
            // 0000 c0a8010a cb007132 06 00 0050 9c40 (seed, the smaller endpoint first, protocol, ports).
            R"({"timestamp":"2026-01-02T03:04:05.000006+0000","flow_id":1483669033394265,"event_type":"alert",)"
            R"("src_ip":"203.0.113.50","src_port":40000,"dest_ip":"192.168.1.10","dest_port":80,"ip_v":4,)"
            R"("proto":"TCP","community_id":"1:4EVFY52zIFkumaWmIPbo3QNhzA4=","in_iface":"eth0",)"
            R"("alert":{"action":"blocked","gid":1,"signature_id":)" +
                std::to_string(CEventWriter::EveSignatureId(match.signatureId)) +
                R"(,"rev":0,"signature":"HTTP directory traversal","category":"Web Attacks","severity":1,)"
                R"("metadata":{"vorlane_sid":["9B7574E0C3B04B49BAD6C90DB35BDD6A"],"vorlane_name":["Traversal"],)"
                R"("vorlane_severity":["15"],"host_type":["passive"],"vorlane_flow":["blocked"]}},)"
                R"("verdict":{"action":"drop","reject":["tcp-reset"],"reject_target":"both"}})",
            R"({"timestamp":"2026-01-02T03:04:05.000006+0000","event_type":"stats","stats":{"frames":1}})",
        }));
}

TEST(EveFields, SeverityBandsAndAStableSignatureNumber) {
    // The values sit on both sides of each boundary: up to 6 gives 3, 7 to 13 gives 2, and 14
    // upwards gives 1. The scales run in opposite directions, as 1 is the most severe in EVE.
    const struct {
        uint32_t severity;
        int eve;
    } bands[] = {{0, 3}, {6, 3}, {7, 2}, {13, 2}, {14, 1}, {20, 1}};
    for (const auto& band : bands)
        EXPECT_EQ(CEventWriter::EveSeverity(band.severity), band.eve) << band.severity;
    // FNV-1a of the upper-case digits, top bit cleared: letter case does not matter, the value is fixed.
    EXPECT_EQ(CEventWriter::EveSignatureId("0f1e2d3c4b5a69788796a5b4c3d2e1f0"),
              CEventWriter::EveSignatureId("0F1E2D3C4B5A69788796A5B4C3D2E1F0"));
    // 2166136261 is the starting value of 32-bit FNV-1a, 0x811C9DC5. Clearing the top bit leaves
    // 0x011C9DC5, or 18652613.
    EXPECT_EQ(CEventWriter::EveSignatureId(""), 2166136261u & 0x7FFFFFFFu);
    EXPECT_NE(CEventWriter::EveSignatureId("00000000000000000000000000000001"),
              CEventWriter::EveSignatureId("00000000000000000000000000000002"));
    // With the top bit cleared each number also fits a signed 32-bit integer.
    EXPECT_LT(CEventWriter::EveSignatureId("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"), 0x80000000u);
}

TEST(TerminalText, ControlsAndEscapeSequencesArePrintedAsEscapes) {
    // Two of the literals are split after \x9b because a hexadecimal escape in C++ takes in all
    // digits that follow; unsplit, the "31" of "31m" would become part of it.
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain text", "plain text"},
        {"\x1b[2J\x1b[31mred", "\\x1b[2J\\x1b[31mred"},
        {"title\x1b]0;owned\x07", "title\\x1b]0;owned\\x07"},
        {"tab\tnewline\ncr\r", "tab\\x09newline\\x0acr\\x0d"},
        {"del\x7f", "del\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"c1 csi \xc2\x9b"
         "31m",
         "c1 csi \\u009b31m"},
        {"8-bit csi \x9b"
         "31m",
         "8-bit csi \\x9b31m"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(CEventWriter::EscapeForTerminal(c.text), c.shown) << c.shown;
}

TEST_F(WriterFixture, TextRowsEscapeMessagesAndApplications) {
    CEventWriter writer(m_file, CEventWriter::Format::kText);
    writer.BeginPacket(1, 0, 0);
    Match(writer, "\x1b[2Jcleared", 2, "app\x1b]0;x\x07");
    writer.EndPacket(2);
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    // The whole row is searched, so an escape byte from either the message or the application name
    // would fail here.
    EXPECT_EQ(lines[1].find('\x1b'), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("\\x1b[2Jcleared"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("app\\x1b]0;x\\x07"), std::string::npos) << lines[1];
}

// The EVE alert of one match with the given details, parsed.
nlohmann::json EveAlert(FILE* file, const EventDetails& details, int32_t verdict, uint32_t protocol = 2) {
    CEventWriter writer(file, CEventWriter::Format::kEve);
    writer.SetCapture("day1.pcap", false);
    writer.BeginPacket(1, 0, 0);
    const uint8_t mac[6] = {};
    writer.ReportEvent(206, 12, "m", Address("192.168.1.10"), Address("203.0.113.50"), 0, protocol, 0, 1, 0,
                       0, 0, 0, 1, nullptr, 0, 0, mac, mac, "", "", "");
    // The record is written during this call, so the flush and the reading have to come after it.
    writer.EndPacket(verdict, &details);
    std::fflush(file);
    std::rewind(file);
    char line[4096] = {};
    EXPECT_NE(std::fgets(line, sizeof line, file), nullptr);
    std::rewind(file);
    // The file is emptied and the position reset so that the next call starts afresh. Without the
    // truncation the end of a longer earlier alert would remain behind a shorter new one.
    EXPECT_EQ(ftruncate(fileno(file), 0), 0);
    return nlohmann::json::parse(line);
}

TEST_F(WriterFixture, OnlyAnEnforcedDropIsBlocked) {
    const VorlaneMatchInfo match = WebMatch();
    const struct {
        int32_t verdict;
        bool enforced;
        const char* action;
    } cases[] = {{3, true, "blocked"}, {3, false, "allowed"}, {2, true, "allowed"}, {2, false, "allowed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.verdict) + (c.enforced ? " enforced" : ""));
        // A default-constructed enforcement is enough: the action depends on one being present
        // together with verdict 3, not on the flow being blocked or a reject being sent.
        const Enforcement carriedOut;
        EXPECT_EQ(EveAlert(m_file, WebDetails(&match, c.enforced ? &carriedOut : nullptr),
                           c.verdict)["alert"]["action"],
                  c.action);
    }
}

// guard's lines (a blocked flow, a reset, a port unreachable, a pass) and a stats object with every
// section are what Suricata's schema allows.
TEST_F(WriterFixture, EnforcedAlertsAndTheStatsObjectValidateAgainstSuricatasSchema) {
    const VorlaneMatchInfo match = WebMatch();
    const Enforcement reset{true, "tcp-reset"}, unreachable{true, "icmp-port-unreachable"}, none;
    EventDetails udp = WebDetails(&match, &unreachable);
    // An ICMP port unreachable answers a UDP datagram, so the flow is changed from TCP to UDP
    // (17).
    udp.flow.protocol = 17;
    const EventDetails lines[] = {WebDetails(&match, &reset), udp, WebDetails(&match, &none)};
    {
        CEventWriter writer(m_file, CEventWriter::Format::kEve);
        writer.SetCapture("nfqueue:0", true);
        for (const EventDetails& details : lines) {
            writer.BeginPacket(1, 1767323045, 0);
            Match(writer, "m", 2, "httpd.exe");
            // The loop variable is a reference into the array, so comparing addresses finds the
            // third element. That one gets the pass verdict 2, the two before it the drop verdict
            // 3.
            writer.EndPacket(&details == &lines[2] ? 2 : 3, &details);
        }
        writer.WriteEveStats(
            {{"decoder", {{"pkts", 3}, {"bytes", 180}, {"ipv4", 3}, {"ipv6", 0}, {"vlan", 0}}},
             {"detect", {{"alert", 3}}},
             {"ips", {{"accepted", 1}, {"blocked", 2}}},
             {"capture", {{"kernel_drops", 0}}}},
            1767323045, 0);
    }
    std::string eve;
    // Lines strips the line ends; they are put back because the validator is given one record per
    // line.
    for (const std::string& line : Lines()) eve += line + "\n";
    const std::string path = ScratchPath("enforced.eve.json");
    // The validator is a separate program that needs a path, and the fixture's temporary file has
    // none. Closing the copy before the program starts makes its content complete.
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(eve.c_str(), file);
    std::fclose(file);
    CliRun run =
        RunProgram("python3", {VORLANE_SOURCE_DIR "/tests/tools/validate_eve.py",
                               VORLANE_SOURCE_DIR "/tests/data/eve-schema/suricata-eve-schema.json", path});
    EXPECT_EQ(run.status, 0) << run.out << run.err << eve;
    // Three alerts and one stats object make four records. Checking the count as well as the exit
    // status catches a record that was never written.
    EXPECT_NE(run.out.find("valid 4 invalid 0"), std::string::npos) << run.out;
    unlink(path.c_str());
}

TEST_F(WriterFixture, IcmpAlertsCarryTypeAndCodeAndIpv6FlowsTheirAddresses) {
    EventDetails icmp;
    icmp.flow = EventFlow::Ipv4(1, Address("192.168.1.10"), Address("198.51.100.20"));
    icmp.flow.hasIcmp = true;
    icmp.flow.icmpType = 3;
    icmp.flow.icmpCode = 1;
    nlohmann::json alert = EveAlert(m_file, icmp, 2, 4);
    EXPECT_EQ(alert["proto"], "ICMP");
    EXPECT_EQ(alert["icmp_type"], 3);
    EXPECT_EQ(alert["icmp_code"], 1);
    // The flow sets hasIcmp and leaves hasPorts unset, so type and code take the place of the
    // ports.
    EXPECT_FALSE(alert.contains("src_port"));
    EXPECT_FALSE(alert.contains("dest_port"));

    EventDetails v6;
    v6.flow.ipVersion = 6;
    v6.flow.protocol = 58;
    v6.flow.source = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    v6.flow.destination = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    v6.flow.hasIcmp = true;
    v6.flow.icmpType = 128;
    // The report passes protocol code 1, which alone would read "other". The expected "IPv6-ICMP"
    // can only come from the flow's own protocol number, 58.
    alert = EveAlert(m_file, v6, 2, 1);
    EXPECT_EQ(alert["src_ip"], "2001:db8::1");
    EXPECT_EQ(alert["dest_ip"], "fe80::2");
    EXPECT_EQ(alert["ip_v"], 6);
    EXPECT_EQ(alert["proto"], "IPv6-ICMP");
    EXPECT_EQ(alert["icmp_type"], 128);
}

TEST(FlowKeys, BothDirectionsOfAFlowShareTheirKeysButOneWayIcmpDoesNot) {
    // The flow is taken by value, so the caller's copy stays as it was. ICMP type and code are not
    // swapped, since they do not belong to either end.
    auto reversed = [](EventFlow flow) {
        std::swap(flow.source, flow.destination);
        std::swap(flow.sourcePort, flow.destinationPort);
        return flow;
    };
    EventFlow tcp = EventFlow::Ipv4(6, Address("203.0.113.50"), Address("192.168.1.10"));
    tcp.hasPorts = true;
    tcp.sourcePort = 40000;
    tcp.destinationPort = 80;
    EXPECT_EQ(KeysOf(tcp).CommunityId(), KeysOf(reversed(tcp)).CommunityId());
    EXPECT_EQ(KeysOf(tcp).flowId, KeysOf(reversed(tcp)).flowId);
    // Below 2^53 an integer survives a JSON reader that holds numbers as doubles; a larger one
    // could be rounded to the id of another flow.
    EXPECT_LT(KeysOf(tcp).flowId, uint64_t{1} << 53);
    // A change of one port, 40000 to 40001, has to give another flow.
    EventFlow other = tcp;
    other.sourcePort = 40001;
    EXPECT_NE(KeysOf(other).flowId, KeysOf(tcp).flowId);
    EXPECT_NE(KeysOf(tcp, 1).CommunityId(), KeysOf(tcp).CommunityId()) << "the seed counts";

    // An echo request and its reply are one flow; an unreachable message has no answer.
    EventFlow request = EventFlow::Ipv4(1, Address("192.168.1.10"), Address("198.51.100.20"));
    request.hasIcmp = true;
    request.icmpType = 8;
    EventFlow reply = EventFlow::Ipv4(1, Address("198.51.100.20"), Address("192.168.1.10"));
    reply.hasIcmp = true;
    reply.icmpType = 0;
    // Types 8 and 0 answer each other, so the request and the reply, with their addresses swapped,
    // have to give the same ID.
    EXPECT_EQ(KeysOf(request).CommunityId(), KeysOf(reply).CommunityId());
    EventFlow unreachable = request;
    unreachable.icmpType = 3;
    // Type 3 has no counterpart, so its direction stays part of the key and swapping the addresses
    // gives a different ID.
    EXPECT_NE(KeysOf(unreachable).CommunityId(), KeysOf(reversed(unreachable)).CommunityId());
}

// The JSON Lines text of a message, as the writer writes it.
std::string MessageJson(FILE* file, const std::string& message) {
    CEventWriter writer(file, CEventWriter::Format::kJsonLines);
    writer.BeginPacket(1, 0, 0);
    const uint8_t mac[6] = {};
    writer.ReportEvent(206, 1, message.c_str(), 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 1, nullptr, 0, 0, mac, mac, "",
                       "", "");
    writer.EndPacket(2);
    std::fflush(file);
    std::rewind(file);
    std::string line(8192, '\0');
    // The string is cut to the number of bytes read, which drops the unused zero bytes of the
    // buffer.
    line.resize(std::fread(line.data(), 1, line.size(), file));
    std::rewind(file);
    EXPECT_EQ(ftruncate(fileno(file), 0), 0);
    const std::string key = R"("msg":)";
    // The result keeps the quotes around the text. The end marker cannot be found inside a
    // message, because the writer puts a backslash before each quote there.
    size_t start = line.find(key) + key.size();
    return line.substr(start, line.find(R"(,"protocol":)") - start);
}

// The document library the writer replaced wrote texts so; the streaming writer keeps every byte of
// it for printable texts (control characters differ only in the case of their \u00XX digits).
TEST_F(WriterFixture, TextsAreWrittenAsTheDocumentWriterWroteThem) {
    // Compact output, with non-ASCII characters left as they are. The replace handler puts U+FFFD
    // in place of invalid UTF-8, where the default one would throw.
    auto documentForm = [](const std::string& text) {
        return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    const std::string cases[] = {"plain",
                                 "quote \" backslash \\ slash /",
                                 "caf\xc3\xa9 \xe2\x82\xac",
                                 "\xf0\x9f\x98\x80",
                                 "lone \xff byte",
                                 "cut \xe2\x82",
                                 "cut at end \xf0\x9f\x98",
                                 "overlong \xc0\xaf",
                                 "surrogate \xed\xa0\x80",
                                 "beyond \xf4\x90\x80\x80",
                                 "\xe2\x82 then \xe2\x82\xac",
                                 "del \x7f"};
    for (const std::string& text : cases) EXPECT_EQ(MessageJson(m_file, text), documentForm(text)) << text;
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(21);
    // The second range starts at 1 because the message is passed as a C string and would end at a
    // zero byte.
    std::uniform_int_distribution<int> printable(0x20, 0xFF), any(1, 0xFF);
    // Lengths run from 1 to 12 and then start again. Random high bytes rarely form valid UTF-8, so
    // most texts exercise the replacement rules, including sequences cut off at the end of the
    // text.
    for (int round = 0; round < 2000; ++round) {
        std::string text(static_cast<size_t>(round % 12 + 1), ' ');
        for (char& c : text) c = static_cast<char>(printable(random));
        ASSERT_EQ(MessageJson(m_file, text), documentForm(text)) << testing::PrintToString(text);
        for (char& c : text) c = static_cast<char>(any(random));
        ASSERT_EQ(nlohmann::json::parse(MessageJson(m_file, text)), nlohmann::json::parse(documentForm(text)))
            << testing::PrintToString(text);
    }
}

}  // namespace
