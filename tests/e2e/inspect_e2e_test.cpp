// Offering frames to a configured pipe: verdicts and the match mark, and every argument of the match
// event (206) and the raw-traffic event (401) for TCP, UDP and ICMP matches in both directions.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

// Frames built from specs are offered to the fixture's pipe, and each test compares the returned
// answer and the calls kept by the recording log with values fixed in the test. The reporting test
// is table driven: ReportingProfile supplies the signatures, ReportCases the frames with the
// values they must produce, and ExpectEvent and ExpectTraffic each check one recorded call. The
// tables are tied together through ports, ICMP types and msg texts, so a changed signature needs
// its cases changed too. Recorded events add up within a test until the log is cleared.
class Inspect : public EndToEnd {};

// With a result of -1 both outputs must still hold the values they had before the call, so a host
// has to look at the result before it uses the verdict or the mark.
TEST_F(Inspect, AnUnconfiguredPipeAnswersMinusOneAndWritesNothing) {
    const Answer answer = Offer(Tcp(80));
    EXPECT_EQ(answer.result, -1);
    EXPECT_EQ(answer.verdict, kUntouchedVerdict);
    EXPECT_EQ(answer.mark, kUntouchedMark);
    EXPECT_EQ(log.EventCount(), 0u);
}

TEST_F(Inspect, VerdictsFollowThePacketDecision) {
    std::vector<SignatureSpec> signatures;
    // Decisions and ports are paired by index: i = 0 gives signature 1, port 80 and DROP, i = 4
    // gives signature 5, port 84 and the empty text. The case table below depends on this order.
    const char* decisions[] = {"DROP", "PASS", "DENY", "ASK", ""};
    for (unsigned i = 0; i < 5; ++i) {
        SignatureSpec signature = Signature(i + 1, "rule tcp, dest = (" + std::to_string(80 + i) + ")");
        signature.packetProcess = decisions[i];
        signatures.push_back(signature);
    }
    Configure(OneGroup(signatures));

    // DROP alone leads to the drop verdict. The other four share the verdict of a frame that
    // matches nothing, so it is the mark of 0 that tells a match from a miss.
    struct Case {
        uint16_t port;
        int32_t verdict;
    } cases[] = {{80, IDS_VERDICT_DROP},
                 {81, IDS_VERDICT_PASS},
                 {82, IDS_VERDICT_PASS},
                 {83, IDS_VERDICT_PASS},
                 {84, IDS_VERDICT_PASS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        const Answer answer = Offer(Tcp(c.port));
        EXPECT_EQ(answer.result, 0);
        EXPECT_EQ(answer.verdict, c.verdict);
        EXPECT_EQ(answer.mark, 0);
    }
    // One event per matching frame, whatever its decision. The same count is checked again after
    // the misses to show that they add none.
    EXPECT_EQ(log.EventCount(), 5u);

    // No rule: verdict 2, the mark as the host left it, nothing reported.
    for (const FrameSpec& miss : {Tcp(99), UdpFrame(80)}) {
        // Port 99 has no rule at all, while the UDP frame uses a port that has one, but for TCP
        // only.
        const Answer answer = Offer(miss);
        EXPECT_EQ(answer.result, 0);
        EXPECT_EQ(answer.verdict, IDS_VERDICT_PASS);
        EXPECT_EQ(answer.mark, kUntouchedMark);
    }
    // This frame would be dropped by the port 80 signature if it were read as IPv4. Only the two
    // type bytes behind the two 6-byte hardware addresses change, so the pass verdict comes from
    // the type check.
    std::vector<uint8_t> notIp = BuildFrame(Tcp(80));
    notIp[12] = 0x86;  // another ether type
    notIp[13] = 0xDD;
    EXPECT_EQ(Offer(notIp).verdict, IDS_VERDICT_PASS);
    EXPECT_EQ(log.EventCount(), 5u);
}

TEST_F(Inspect, ARuleWithoutSignatureAnswersMinusOne) {
    // A configuration with nothing to write keeps the previous rules, while the pipe's copy of the
    // library (where it looks for the signature behind a rule) has no signature left.
    Configure(OneGroup({Signature(1, "rule tcp, dest = (91), msg = \"second\"")}));
    // This is the only signature of the second import and it is disabled, which leaves that import
    // with nothing to write.
    SignatureSpec off = Signature(2, "rule tcp, dest = (92)");
    off.enable = 0;
    Configure(OneGroup({off}));
    // Cleared after both configurations, so that the texts found below can only come from the
    // Offer.
    debug.Clear();
    const Answer answer = Offer(Tcp(91));
    EXPECT_EQ(answer.result, -1);
    EXPECT_EQ(answer.verdict, kUntouchedVerdict);
    // The answer is only half filled: the mark shows that a rule matched, while the verdict is
    // left alone because the signature that would decide it was not found.
    EXPECT_EQ(answer.mark, 0);
    EXPECT_EQ(log.EventCount(), 0u);
    // The text is the msg of the first configuration's rule, which proves that the old rule is the
    // one that matched.
    EXPECT_TRUE(debug.Contains("second\n"));
    EXPECT_TRUE(debug.Contains("***IDS SearchIdsSignatureByRuleID failed\n"));
    // Port 90 matches no rule, so no signature has to be looked up. The -1 belongs to the matched
    // rule and not to the pipe as a whole.
    EXPECT_EQ(Offer(Tcp(90)).result, 0);
}

// ---- Event arguments ----------------------------------------------------------------------------------

struct ReportCase {
    const char* name;
    FrameSpec frame;
    // 0 means the host sends the frame and its source is the local side. Any other value counts as
    // received, which the last case checks with 5.
    int32_t direction;
    // Null offers the frame without an application name, and the event must then carry a null
    // pointer as well.
    const char* app;
    const char* msg;  // null: the rule has no msg
    // The severity expected in the event, which can differ from the one configured in
    // ReportingProfile.
    uint32_t severity;
    uint32_t protocolCode;
    // In these cases 0 goes with an empty or UNKNOWN host type, 1 with PASSIVE and 2 with ACTIVE.
    uint32_t hostTypeCode;
    bool raw;
    bool dropped;
};

// Six signatures: TCP 80 (severity 20, DROP, raw), UDP 53 (21, PASSIVE, raw), ICMP echo (1000, ACTIVE,
// DENY, raw), TCP 25 (no msg, UNKNOWN, no raw), UDP 54 (20, DROP, raw), ICMP echo reply (0, ASK, raw).
ProfileSpec ReportingProfile() {
    const struct {
        const char* condition;
        // The severity as configured. By the cases below, 0, 5 and 20 are reported unchanged,
        // while 21 and 1000 are both reported as 7, so 20 and 21 sit on either side of the limit.
        int severity;
        const char* hostType;
        const char* packetProcess;
        int logRawTraffic;
    } rows[] = {
        {"rule tcp, dest = (80), msg = \"tcp hit\"", 20, "", "DROP", 1},
        {"rule udp, dest = (53), msg = \"udp hit\"", 21, "PASSIVE", "", 1},
        {"rule icmp, type = 8, msg = \"icmp hit\"", 1000, "ACTIVE", "DENY", 1},
        {"rule tcp, dest = (25)", 5, "UNKNOWN", "", 0},
        {"rule udp, dest = (54), msg = \"any udp\"", 20, "", "DROP", 1},
        {"rule icmp, type = 0, msg = \"icmp reply\"", 0, "", "ASK", 1},
    };
    std::vector<SignatureSpec> signatures;
    for (const auto& row : rows) {
        // The size is read before the push_back, so ids start at 1 and follow the order of the
        // rows.
        SignatureSpec signature = Signature(static_cast<unsigned>(signatures.size() + 1), row.condition);
        signature.severity = row.severity;
        signature.hostType = row.hostType;
        signature.packetProcess = row.packetProcess;
        signature.logRawTraffic = row.logRawTraffic;
        signatures.push_back(signature);
    }
    return OneGroup(signatures);
}

// Later frames are copies of earlier ones with a few fields changed, so an edit to web, dns or
// ping also reaches the frames derived from it. The same web frame serves as sent and as received,
// which shows that the direction argument, not the addresses, decides which side is local.
std::vector<ReportCase> ReportCases() {
    FrameSpec web;
    web.source = 0x0A000001;
    web.destination = 0xC0A80005;
    web.sourcePort = 40001;
    web.destinationPort = 80;
    FrameSpec dns;
    dns.protocol = 17;
    dns.source = 0x08080808;
    dns.destination = 0xC0A80005;
    dns.sourcePort = 5353;
    dns.destinationPort = 53;
    // The ICMP type keeps its default, which has to be 8 here because the case expects the msg of
    // the type = 8 signature.
    FrameSpec ping;
    ping.protocol = 1;
    ping.source = 0xC0A80005;
    ping.destination = 0x01020304;
    FrameSpec query = dns;
    query.source = 0xC0A80005;
    query.destination = 0x08080404;
    query.destinationPort = 54;
    FrameSpec reply = ping;
    reply.icmpType = 0;
    reply.source = 0x01020304;
    reply.destination = 0xC0A80005;
    FrameSpec mail = web;
    mail.destinationPort = 25;
    FrameSpec snapWeb = web;
    snapWeb.link = LinkType::Snap;
    return {
        {"tcp sent", web, 0, "browser.exe", "tcp hit", 20, 2, 0, true, true},
        {"tcp received", web, 1, "server.exe", "tcp hit", 20, 2, 0, true, true},
        {"tcp over snap", snapWeb, 1, "server.exe", "tcp hit", 20, 2, 0, true, true},
        {"udp received", dns, 1, "resolver.exe", "udp hit", 7, 3, 1, true, false},
        {"udp sent", query, 0, "resolver.exe", "any udp", 20, 3, 0, true, true},
        {"icmp sent", ping, 0, "ping.exe", "icmp hit", 7, 4, 2, true, false},
        {"icmp received", reply, 1, "ping.exe", "icmp reply", 0, 4, 0, true, false},
        {"tcp without msg or app", mail, 5, nullptr, nullptr, 5, 2, 0, false, false},
    };
}

// The event speaks of local and remote, the frame of source and destination. For "tcp sent" the
// local address is 0x0A000001, for "tcp received" it is 0xC0A80005, from the same frame. Several
// fields are compared by pointer, so the frame passed in must be the very vector that was offered,
// not a copy.
void ExpectEvent(const RecordedEvent& event, const ReportCase& c, const std::vector<uint8_t>& frame,
                 const char* appPointer, const CContextTexts* context) {
    const uint32_t source = NetAddress(c.frame.source);
    const uint32_t destination = NetAddress(c.frame.destination);
    EXPECT_EQ(event.eventCode, 206u);
    EXPECT_EQ(event.severity, c.severity);
    if (c.msg != nullptr) {
        EXPECT_EQ(event.message.text, c.msg);
    } else {
        // A rule without msg must give a null pointer, not an empty text.
        EXPECT_EQ(event.message.pointer, nullptr);
    }
    EXPECT_EQ(event.localAddress, c.direction == 0 ? source : destination);
    EXPECT_EQ(event.remoteAddress, c.direction == 0 ? destination : source);
    EXPECT_EQ(event.reserved6, 0u);
    EXPECT_EQ(event.protocol, c.protocolCode);
    EXPECT_EQ(event.reserved8, 0u);
    EXPECT_EQ(event.hostType, c.hostTypeCode);
    EXPECT_EQ(event.hostValue1, kHostValue1);
    EXPECT_EQ(event.hostValue2, kHostValue2);
    EXPECT_EQ(event.hostValue1Again, kHostValue1);
    EXPECT_EQ(event.hostValue2Again, kHostValue2);
    EXPECT_EQ(event.reserved14, 1u);
    EXPECT_EQ(event.appName.pointer, appPointer);
    EXPECT_EQ(event.reserved16, 0u);
    EXPECT_EQ(event.reserved17, 0u);
    // An Ethernet header starts with the 6-byte destination address, followed by the source
    // address. Both pointers must lead into the offered frame itself.
    EXPECT_EQ(event.destinationHardwareAddress, frame.data());
    EXPECT_EQ(event.sourceHardwareAddress, frame.data() + 6);
    if (context != nullptr) {
        EXPECT_EQ(event.contextText.text, "context text");
        EXPECT_EQ(event.contextTextFirst.text, "context first");
        EXPECT_EQ(event.contextTextSecond.text, "context second");
    } else {
        EXPECT_EQ(event.contextText.pointer, nullptr);
        EXPECT_EQ(event.contextTextFirst.pointer, nullptr);
        EXPECT_EQ(event.contextTextSecond.pointer, nullptr);
    }
}

// Ports follow the same swap as the addresses: "udp received" goes from port 5353 to 53, so local
// is 53 and remote 5353. As in ExpectEvent, the frame must be the offered vector, because its
// address is compared too.
void ExpectTraffic(const RecordedTraffic& traffic, const ReportCase& c, const std::vector<uint8_t>& frame,
                   const char* appPointer) {
    const bool sent = c.direction == 0;
    // Protocol 1 is ICMP, which has no ports, so both port arguments are expected to be 0.
    const bool ports = c.frame.protocol != 1;
    EXPECT_EQ(traffic.eventCode, 401u);
    EXPECT_EQ(traffic.localAddress, NetAddress(sent ? c.frame.source : c.frame.destination));
    EXPECT_EQ(traffic.remoteAddress, NetAddress(sent ? c.frame.destination : c.frame.source));
    EXPECT_EQ(traffic.reserved4, 0u);
    EXPECT_EQ(traffic.localPort, ports ? (sent ? c.frame.sourcePort : c.frame.destinationPort) : 0u);
    EXPECT_EQ(traffic.remotePort, ports ? (sent ? c.frame.destinationPort : c.frame.sourcePort) : 0u);
    EXPECT_EQ(traffic.reserved7, 1u);
    EXPECT_EQ(traffic.appName.pointer, appPointer);
    EXPECT_EQ(traffic.frame, frame.data());
    EXPECT_EQ(traffic.frameLength, static_cast<int32_t>(frame.size()));
    EXPECT_EQ(traffic.frameBytes, frame);
    // The event has its own direction code, 2 for sent and 1 for received, unlike the 0 and
    // nonzero of the offering side.
    EXPECT_EQ(traffic.direction, sent ? 2u : 1u);
    EXPECT_EQ(traffic.dropped, c.dropped ? 1u : 0u);
}

TEST_F(Inspect, EveryEventArgumentWithAndWithoutContextTexts) {
    for (bool withContext : {true, false}) {
        SCOPED_TRACE(withContext ? "with context data" : "without context data");
        // Each pass opens the pipe anew, so the configuration has to follow it and cannot be
        // shared between the passes.
        OpenPipe(withContext);
        Configure(ReportingProfile());
        for (const ReportCase& c : ReportCases()) {
            SCOPED_TRACE(c.name);
            // Without this the first event and the first traffic record would still be those of an
            // earlier case.
            log.Clear();
            // The vector has to live until the checks are done, since they compare pointers into
            // it.
            const std::vector<uint8_t> frame = BuildFrame(c.frame);
            const Answer answer = Offer(frame, c.direction, c.app);
            ASSERT_EQ(answer.result, 0);
            EXPECT_EQ(answer.verdict, c.dropped ? IDS_VERDICT_DROP : IDS_VERDICT_PASS);
            ASSERT_EQ(log.EventCount(), 1u);
            ExpectEvent(log.Events()[0], c, frame, c.app, withContext ? &context : nullptr);
            ASSERT_EQ(log.TrafficCount(), c.raw ? 1u : 0u);
            if (c.raw) ExpectTraffic(log.Traffic()[0], c, frame, c.app);
        }
    }
}

// Each frame is offered in the one direction its rule does not cover. No other signature of the
// profile fits UDP port 53 or an echo request, so the untouched mark can only come from the host
// type.
TEST_F(Inspect, HostTypesLimitTheDirection) {
    Configure(ReportingProfile());
    FrameSpec dns = UdpFrame(53);
    EXPECT_EQ(Offer(dns, 0).mark, kUntouchedMark) << "a PASSIVE rule ignores what the host sends";
    FrameSpec ping = IcmpFrame();
    EXPECT_EQ(Offer(ping, 1).mark, kUntouchedMark) << "an ACTIVE rule ignores what the host receives";
    EXPECT_EQ(log.EventCount(), 0u);
}

}  // namespace
