// The IPv6 twins that PipeTest offers beside every IPv4 frame (pipe_fixture.h): a rule that cannot hold
// an IPv6 frame (IPv4 addresses, LOCALHOST's IPv4 entries, ip_flag, icmp of IPv4) never matches the
// twin, which goes on to the next rule that holds it.
#include <gtest/gtest.h>

#include <string>

#include "doubles/local_addresses.h"
#include "pipe_fixture.h"

namespace {

class Ipv6Twins : public PipeTest {
  protected:
    // The msg of the frame's match event, or "-"; for the twin as for the frame.
    struct Matches {
        std::string frame, twin;
    };
    Matches MatchesOf(const FrameSpec& spec) {
        log.Clear();
        Offer(spec);
        return {MessageOf(log), MessageOf(static_cast<TwinnedPipe&>(*pipe).twinLog)};
    }
    static std::string MessageOf(const CRecordingLog& of) {
        const std::vector<RecordedEvent> events = of.Events();
        return events.empty() ? "-" : events.back().message.text.value_or("");
    }
};

TEST_F(Ipv6Twins, RulesThatCannotHoldAnIpv6FrameNeverMatchTheTwin) {
    SetAddresses(network, {0x0A000001});  // the frames' source
    const struct {
        const char* rule;
        FrameSpec frame;
        const char* twin;  // what the twin matches instead
    } cases[] = {
        {"rule tcp, saddr = (10.0.0.0/8)", TcpFrame(80), "any tcp"},
        {"rule tcp, daddr = (10.0.0.2/32), dest = (80)", TcpFrame(80), "any tcp"},
        {"rule tcp, saddr = (-192.168.0.0/16, 0.0.0.0/0)", TcpFrame(80), "any tcp"},
        {"rule tcp, saddr = $LOCALHOST", TcpFrame(80), "any tcp"},
        {"rule tcp, ip_flag & 16384", TcpFrame(80), "any tcp"},
        {"rule udp, daddr = (0.0.0.0/0), dest = (53)", UdpFrame(53), "any udp"},
        {"rule icmp, type = 8", IcmpFrame(8), "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        Configure(OneGroup({Signature(1, std::string(c.rule) + ", msg = \"ipv4 only\""),
                            Signature(2, "rule tcp, msg = \"any tcp\""),
                            Signature(3, "rule udp, msg = \"any udp\"")}));
        const Matches matches = MatchesOf(c.frame);
        EXPECT_EQ(matches.frame, "ipv4 only");
        EXPECT_EQ(matches.twin, c.twin);
    }
}

// The actions and reports of the twins' matches: the fixture compares every event and raw-traffic
// report of the twin with the frame's; these frames give one of each kind.
TEST_F(Ipv6Twins, TheTwinIsDroppedAndReportedAsTheFrame) {
    SignatureSpec web = Signature(1, "rule tcp, dest = (80), content = \"GET\", msg = \"web\"");
    web.packetProcess = "DROP";
    web.logRawTraffic = 1;
    web.severity = 30;
    SignatureSpec dns = Signature(2, "rule udp, dest = (53), msg = \"dns\"");
    dns.packetProcess = "PASS";
    dns.logRawTraffic = 1;
    dns.hostType = "PASSIVE";
    Configure(OneGroup({web, dns}));
    FrameSpec snap = TcpFrame(80, "GET / HTTP/1.1");
    snap.link = LinkType::Snap;
    for (int32_t direction : {IDS_DIRECTION_RECEIVED, IDS_DIRECTION_SENT}) {
        SCOPED_TRACE(direction);
        EXPECT_EQ(Offer(TcpFrame(80, "GET /"), direction).verdict, IDS_VERDICT_DROP);
        EXPECT_EQ(Offer(snap, direction, nullptr).verdict, IDS_VERDICT_DROP);
        const Answer dnsAnswer = Offer(UdpFrame(53, "query"), direction);
        EXPECT_EQ(dnsAnswer.verdict, IDS_VERDICT_PASS);
        EXPECT_EQ(dnsAnswer.mark, direction == IDS_DIRECTION_SENT ? -9 : 0) << "a PASSIVE signature";
    }
    EXPECT_EQ(log.EventCount(), 5u);
    EXPECT_EQ(log.TrafficCount(), 5u);
}

}  // namespace
