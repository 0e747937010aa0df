// CEventWriter: the JSON Lines and text records of match and raw-traffic reports, written after the
// verdict is known, and the counts of the run summary.
#include "host/event_writer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Feeds made-up match and traffic reports to the writer, packet by packet, and compares the text
// that lands in a temporary file. Reports made between BeginPacket and EndPacket wait for the
// verdict that EndPacket brings, where 3 stands for a drop and 2 for a pass. The fixture owns the
// file, and its Lines method reads it back from the start, so output of successive writers adds
// up. The remaining tests call the static helpers for severity, signature number and terminal
// escaping directly.
uint32_t Address(const char* dotted) {
    return inet_addr(dotted);
}

// Collects what the writer writes.
class WriterFixture : public testing::Test {
  protected:
    void SetUp() override { m_file = tmpfile(); }
    // A tmpfile is deleted by the system when it is closed, so no other cleanup is needed.
    void TearDown() override { std::fclose(m_file); }

    std::vector<std::string> Lines() {
        // Flushing and repositioning are required before a stream that was written to may be read.
        // Reading on to the end of the file then allows further writing, so a test can call this
        // between packets.
        std::fflush(m_file);
        std::rewind(m_file);
        std::vector<std::string> lines;
        // A record has to fit into 4095 characters including its newline; a longer one would come
        // back as several lines.
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, m_file) != nullptr) {
            std::string line(buffer);
            if (!line.empty() && line.back() == '\n') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }

    // The protocol is the writer's own code, 2 for TCP, and not the IP protocol number used in the
    // match details. Addresses are the same in each call, so tests vary only the message,
    // protocol, application, severity and host type.
    static void Match(CEventWriter& writer, const char* message, uint32_t protocol, const char* app,
                      uint32_t severity = 12, uint32_t hostType = 1) {
        const uint8_t mac[6] = {};
        writer.ReportEvent(206, severity, message, Address("192.168.1.10"), Address("203.0.113.50"), 0,
                           protocol, 0, hostType, 7, 0, 7, 0, 1, app, 0, 0, mac, mac, "", "", "");
    }

    // A dropped 60-byte frame received on port 80 from 203.0.113.50.
    static void RawTraffic(CEventWriter& writer) {
        const uint8_t frame[60] = {};
        writer.ReportTraffic(401, Address("192.168.1.10"), Address("203.0.113.50"), 0, 80, 40000, 1,
                             "httpd.exe", frame, 60, 1, 1);
    }

    FILE* m_file = nullptr;
};

TEST_F(WriterFixture, MatchAndRawTrafficLinesCarryTheVerdictAndKeepTheirKeyOrder) {
    CEventWriter writer(m_file, CEventWriter::Format::kJsonLines);
    writer.BeginPacket(4, 1767323045, 6);
    Match(writer, "HTTP directory traversal", 2, "httpd.exe");
    RawTraffic(writer);
    EXPECT_TRUE(Lines().empty()) << "nothing is written before the verdict";
    writer.EndPacket(3);
    // The largest microsecond value must print as .999999 and not round up to the next second.
    writer.BeginPacket(5, 1767323046, 999999);
    Match(writer, "ICMP echo request", 4, nullptr, 2, 0);
    writer.EndPacket(2);
    writer.BeginPacket(6, 1767323047, 0);
    writer.EndPacket(2);  // no match: no line
    // EndPacket got no match details here, so the fields from sid to dest_port are null. The
    // capture is an empty string because SetCapture was not called. Keys are compared as plain
    // text, so a changed order fails too.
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
    // The traffic record of packet 4 has a counter of its own and adds neither a match nor a drop.
    EXPECT_EQ(writer.Matches(), 2u);
    EXPECT_EQ(writer.Drops(), 1u);
    EXPECT_EQ(writer.RawTrafficEvents(), 1u);
}

TEST_F(WriterFixture, ProtocolCodesBecomeWordsAndOddTextsStayValidJson) {
    const struct {
        // Codes outside 2 to 4 fall back to "other", including 0 and values beyond the range.
        uint32_t code;
        const char* name;
    } protocols[] = {{2, "tcp"}, {3, "udp"}, {4, "icmp"}, {1, "other"}, {0, "other"}, {9, "other"}};
    for (const auto& protocol : protocols)
        EXPECT_STREQ(CEventWriter::ProtocolName(protocol.code), protocol.name);

    CEventWriter writer(m_file, CEventWriter::Format::kJsonLines);
    writer.BeginPacket(1, 0, 0);
    // The byte 0xFF cannot occur in UTF-8. It is expected as U+FFFD, whose encoding is EF BF BD,
    // because a JSON text must be valid Unicode.
    Match(writer, "quote \" backslash \\ byte \xff end", 2, nullptr);
    // A null message becomes an empty string, whereas a null application becomes JSON null; an
    // empty application name must stay distinct from that.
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
    ASSERT_EQ(lines.size(), 4u);
    // Column positions are taken from the header line, so the widths can change as long as rows
    // and header move together.
    size_t msgColumn = lines[0].find("msg");
    ASSERT_NE(msgColumn, std::string::npos);
    EXPECT_EQ(lines[1].find("HTTP directory traversal"), msgColumn) << lines[1];
    EXPECT_EQ(lines[3].find("ICMP echo request"), msgColumn) << lines[3];
    EXPECT_EQ(lines[1].find("drop"), lines[0].find("verdict"));
    EXPECT_EQ(lines[3].find("pass"), lines[0].find("verdict"));
    // Host type 1 is shown as a word in the text table, unlike the number in the JSON lines.
    EXPECT_EQ(lines[1].find("passive"), lines[0].find("host"));
    // For inbound traffic the remote end stands left of the arrow, in the direction of travel.
    EXPECT_NE(lines[2].find("in   203.0.113.50:40000 -> 192.168.1.10:80  60 bytes, dropped"),
              std::string::npos)
        << lines[2];
    // The packet number is right-aligned to seven characters, four spaces and "123", followed by a
    // two-space gap.
    EXPECT_EQ(lines[3].find("    123  "), 0u);
}

TEST_F(WriterFixture, TextRowsOfSeveralCapturesFollowTheNameOfTheirCapture) {
    CEventWriter writer(m_file, CEventWriter::Format::kText);
    writer.SetAnnounceCaptures(true);
    for (const char* capture : {"day1.pcap", "quiet.pcap", "day2.pcap"}) {
        writer.SetCapture(capture, false);
        writer.BeginPacket(1, 0, 0);
        if (std::string(capture) != "quiet.pcap") Match(writer, "m", 2, nullptr);
        writer.EndPacket(2);
    }
    std::vector<std::string> lines = Lines();
    // The header, then a name line and a row for each of the two captures with a match. The name
    // has to wait for the first row, since only then is it clear that the capture has one.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "# capture day1.pcap");
    EXPECT_EQ(lines[3], "# capture day2.pcap") << "a capture without rows is not named";
}

TEST_F(WriterFixture, TopMessagesAreTheMostFrequentFirstWithTiesInOrderOfFirstMatch) {
    CEventWriter writer(m_file, CEventWriter::Format::kJsonLines);
    // The counts are a 3, c 2, b 1 and d 1; b precedes d because it was seen first.
    const char* messages[] = {"b", "a", "c", "a", "c", "d", "a"};
    for (const char* message : messages) {
        writer.BeginPacket(1, 0, 0);
        Match(writer, message, 2, nullptr);
        writer.EndPacket(2);
    }
    using Top = std::vector<std::pair<std::string, uint64_t>>;
    EXPECT_EQ(writer.TopMessages(10), (Top{{"a", 3}, {"c", 2}, {"b", 1}, {"d", 1}}));
    // The limit applies after sorting; otherwise b, the first message seen, would take a place.
    EXPECT_EQ(writer.TopMessages(2), (Top{{"a", 3}, {"c", 2}}));
}

VorlaneMatchInfo WebMatch() {
    // Zero-initialised, so members not set below are zero.
    VorlaneMatchInfo info{};
    info.ruleNumber = 1;
    std::snprintf(info.signatureId, sizeof info.signatureId, "%s", "9B7574E0C3B04B49BAD6C90DB35BDD6A");
    std::snprintf(info.signatureName, sizeof info.signatureName, "%s", "Traversal");
    std::snprintf(info.groupName, sizeof info.groupName, "%s", "Web Attacks");
    // This is the IP protocol number, 6 for TCP.
    info.protocol = 6;
    // The remote host is the source, so these details describe an inbound packet, in line with the
    // local and remote addresses that Match reports.
    info.sourceAddress = Address("203.0.113.50");
    info.destinationAddress = Address("192.168.1.10");
    info.sourcePort = 40000;
    info.destinationPort = 80;
    return info;
}

TEST_F(WriterFixture, MatchDetailsFollowTheVerdictAndEveCarriesThemInItsLayout) {
    const VorlaneMatchInfo match = WebMatch();
    {
        // Each writer lives in its own block, so the first one is gone before the second starts on
        // the same file.
        CEventWriter writer(m_file, CEventWriter::Format::kJsonLines);
        writer.SetCapture("day1.pcap", false);
        writer.BeginPacket(4, 1767323045, 6);
        Match(writer, "HTTP directory traversal", 2, "httpd.exe");
        writer.EndPacket(3, &match);
    }
    {
        CEventWriter writer(m_file, CEventWriter::Format::kEve);
        // With true as second argument the name is expected as in_iface in the EVE record.
        writer.SetCapture("eth0", true);
        writer.BeginPacket(4, 1767323045, 6);
        Match(writer, "HTTP directory traversal", 2, nullptr, 15);
        // EVE output has no line for this report: only the alert and the stats record are expected
        // below.
        RawTraffic(writer);
        writer.EndPacket(3, &match);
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
            R"({"timestamp":"2026-01-02T03:04:05.000006+0000","event_type":"alert","src_ip":"203.0.113.50",)"
            R"("src_port":40000,"dest_ip":"192.168.1.10","dest_port":80,"proto":"TCP","in_iface":"eth0",)"
            R"("alert":{"action":"blocked","gid":1,"signature_id":)" +
                std::to_string(CEventWriter::EveSignatureId(match.signatureId)) +
                R"(,"rev":0,"signature":"Traversal","category":"Web Attacks","severity":1,)"
                R"("metadata":{"vorlane_sid":"9B7574E0C3B04B49BAD6C90DB35BDD6A","vorlane_severity":15,)"
                R"("msg":"HTTP directory traversal","host_type":1,"app":null}}})",
            R"({"timestamp":"2026-01-02T03:04:05.000006+0000","event_type":"stats","stats":{"frames":1}})",
        }));
}

TEST(EveFields, SeverityBandsAndAStableSignatureNumber) {
    // The values sit on both sides of each boundary: 6 and 7 separate EVE severity 3 from 2, and
    // 13 and 14 separate 2 from 1.
    const struct {
        uint32_t severity;
        int eve;
    } bands[] = {{0, 3}, {6, 3}, {7, 2}, {13, 2}, {14, 1}, {20, 1}};
    for (const auto& band : bands)
        EXPECT_EQ(CEventWriter::EveSeverity(band.severity), band.eve) << band.severity;
    // FNV-1a of the upper-case digits, top bit cleared: letter case does not matter, the value is fixed.
    EXPECT_EQ(CEventWriter::EveSignatureId("0f1e2d3c4b5a69788796a5b4c3d2e1f0"),
              CEventWriter::EveSignatureId("0F1E2D3C4B5A69788796A5B4C3D2E1F0"));
    EXPECT_EQ(CEventWriter::EveSignatureId(""), 2166136261u & 0x7FFFFFFFu);
    EXPECT_NE(CEventWriter::EveSignatureId("00000000000000000000000000000001"),
              CEventWriter::EveSignatureId("00000000000000000000000000000002"));
    // Below 0x80000000 the number also fits a signed 32-bit integer.
    EXPECT_LT(CEventWriter::EveSignatureId("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"), 0x80000000u);
}

TEST(TerminalText, ControlsAndEscapeSequencesArePrintedAsEscapes) {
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
    // No raw escape byte may survive anywhere in the row, whether it came from the message or from
    // the application name.
    EXPECT_EQ(lines[1].find('\x1b'), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("\\x1b[2Jcleared"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("app\\x1b]0;x\\x07"), std::string::npos) << lines[1];
}

}  // namespace
