// IPv6 inspection through the public API (vorlane/ipv6.h): off by default (an IPv6 frame is not
// examined), on from the next configuration; TCP, UDP and ICMPv6 rules, IPv6 prefixes, LOCALHOST's IPv6
// entries, the reports (event 206 with IPv4 addresses 0, the match's own addresses through
// VorlaneGetMatchAddresses) and the lint with IPv6 on.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "e2e_support.h"

namespace {

// Parses the text into 16 bytes in network order. Text that inet_pton rejects fails the test but
// does not stop it, and the caller then goes on with whatever is in the array.
std::array<uint8_t, 16> Ipv6(const char* text) {
    std::array<uint8_t, 16> address{};
    EXPECT_EQ(inet_pton(AF_INET6, text, address.data()), 1) << text;
    return address;
}

class Ipv6Inspection : public EndToEnd {
  protected:
    // The switch is set before Configure because a configuration takes up the setting that holds
    // when it is made; the other way round, the rules would still ignore IPv6 frames.
    void ConfigureWithIpv6(const std::vector<SignatureSpec>& signatures) {
        ASSERT_EQ(VorlaneSetIpv6Inspection(pipe, 1), 0);
        Configure(OneGroup(signatures));
    }
    // The msg of the frame's match event, or "-".
    std::string MatchOf(const std::vector<uint8_t>& frame, int32_t direction = 1) {
        // The log keeps growing over a test, so a match shows as growth across this one Offer. An
        // event without text gives "", which stays distinct from the "-" of no event.
        size_t before = log.Events().size();
        Offer(frame, direction, nullptr);
        std::vector<RecordedEvent> events = log.Events();
        if (events.size() == before) return "-";
        return events.back().message.text.value_or("");
    }
};

TEST_F(Ipv6Inspection, OffUntilTheHostTurnsItOn) {
    const std::vector<SignatureSpec> rules = {Signature(1, R"(rule tcp, content = "GET", msg = "web")")};
    Configure(OneGroup(rules));
    // The twin is the same TCP frame carried over IPv6, so one rule can be tried on both IP
    // versions.
    const std::vector<uint8_t> twin = BuildIpv6Frame(TcpFrame(80, "GET / HTTP/1.1"));
    EXPECT_EQ(MatchOf(twin), "-");
    EXPECT_EQ(VorlaneSetIpv6Inspection(pipe, 1), 0);
    // Setting the switch leaves the rules in force as they were; the Configure below brings it
    // into effect.
    EXPECT_EQ(MatchOf(twin), "-") << "from the next configuration";
    Configure(OneGroup(rules));
    EXPECT_EQ(MatchOf(twin), "web");
    EXPECT_EQ(MatchOf(BuildFrame(TcpFrame(80, "GET /"))), "web");
    EXPECT_EQ(VorlaneSetIpv6Inspection(pipe, 0), 0);
    Configure(OneGroup(rules));
    EXPECT_EQ(MatchOf(twin), "-");
    EXPECT_EQ(VorlaneSetIpv6Inspection(nullptr, 1), -1);
}

TEST_F(Ipv6Inspection, RulesOfEachKindOnIpv6Frames) {
    // Order matters, as the walk ends at the first rule that matches. Rule 1 would take the
    // "admin" twin before rule 2 if an IPv4 prefix could hold an IPv6 source, and rule 5 would
    // take the echo request before rule 6 if icmp covered ICMPv6.
    ConfigureWithIpv6({
        Signature(1, R"(rule tcp, dest = (80), saddr = (10.0.0.0/8), msg = "ipv4 source")"),
        Signature(2,
                  R"(rule tcp, dest = (80), saddr = ("2001:db8::/32"), content = "admin", msg = "prefix")"),
        Signature(3, R"(rule tcp, dest = (80), ttl < 2, msg = "hop limit")"),
        Signature(4, R"(rule udp, dest = (53), content = "evil", msg = "udp")"),
        Signature(5, R"(rule icmp, type = 128, msg = "icmp of ipv4")"),
        Signature(6, R"(rule icmp6, type = 128, code = 0, msg = "echo request")"),
        Signature(7, R"(rule tcp, dest = (80), ip_flag & 16384, msg = "dont fragment")"),
    });
    // The payload "x" keeps rule 2 from matching, so the frame gets as far as rule 3, where its
    // hop limit of 1 passes ttl < 2.
    FrameSpec lowHops = TcpFrame(80, "x");
    lowHops.ttl = 1;
    // Three extension headers are walked through to the TCP header and rule 2 still matches; nine
    // are too many, and a fragment with a nonzero offset matches nothing.
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
        const char* msg;
    } cases[] = {
        {"ipv4 frame, ipv4 address rule", BuildFrame(TcpFrame(80, "admin")), "ipv4 source"},
        {"twin: the ipv6 prefix", BuildIpv6Frame(TcpFrame(80, "admin")), "prefix"},
        {"twin: hop limit", BuildIpv6Frame(lowHops), "hop limit"},
        {"twin with extension headers", BuildIpv6Frame(TcpFrame(80, "admin"), {{0}, {60, 16}, {43, 24}}),
         "prefix"},
        {"udp twin", BuildIpv6Frame(UdpFrame(53, "evil")), "udp"},
        {"icmpv6 echo request", BuildIpv6Frame(IcmpFrame(128)), "echo request"},
        {"icmpv6 of another type", BuildIpv6Frame(IcmpFrame(129)), "-"},
        {"twin without a matching rule: ip_flag never passes", BuildIpv6Frame(TcpFrame(80, "x")), "-"},
        {"nine extension headers", BuildIpv6Frame(TcpFrame(80, "admin"), std::vector<Ipv6Extension>(9, {60})),
         "-"},
        {"a later fragment", BuildIpv6Frame(TcpFrame(80, "admin"), {{44, 8, 3, false}}), "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MatchOf(c.frame), c.msg);
    }
    // The counters add up over the pipe's frames, so this reading covers the whole table above:
    // one chain too long, and nothing counted as truncated for the later fragment.
    VorlaneIpv6Counters counters{};
    ASSERT_EQ(VorlaneGetIpv6Counters(pipe, &counters), 0);
    EXPECT_EQ(counters.chainTooLong, 1u) << "the nine extension headers";
    EXPECT_EQ(counters.truncated, 0u);
    std::vector<uint8_t> cut = BuildIpv6Frame(TcpFrame(80, "admin"), {{60, 16}});
    // Keeps 64 bytes: 14 of Ethernet, 40 of the IPv6 header and 10 of the 16-byte extension
    // header, so the frame ends inside the chain.
    cut.resize(14 + 40 + 10);
    EXPECT_EQ(MatchOf(cut), "-");
    ASSERT_EQ(VorlaneGetIpv6Counters(pipe, &counters), 0);
    EXPECT_EQ(counters.truncated, 1u);
    EXPECT_EQ(VorlaneGetIpv6Counters(nullptr, &counters), -1);
}

TEST_F(Ipv6Inspection, ReportsCarryIpv4ZerosAndTheMatchItsOwnAddresses) {
    ConfigureWithIpv6({Signature(1, R"(rule tcp, dest = (80), content = "GET", msg = "web")")});
    FrameSpec spec = TcpFrame(80, "GET /");
    const std::vector<uint8_t> twin = BuildIpv6Frame(spec);
    // The match has to come first: the match info and addresses read below describe the pipe's
    // latest match.
    ASSERT_EQ(MatchOf(twin, 1), "web");
    const RecordedEvent event = log.Events().back();
    EXPECT_EQ(event.localAddress, 0u);
    EXPECT_EQ(event.remoteAddress, 0u);
    VorlaneMatchInfo info{};
    ASSERT_EQ(VorlaneGetMatchInfo(pipe, &info), 0);
    EXPECT_EQ(info.protocol, 6);
    EXPECT_EQ(info.sourceAddress, 0u);
    EXPECT_EQ(info.destinationPort, 80);
    VorlaneMatchAddresses addresses{};
    ASSERT_EQ(VorlaneGetMatchAddresses(pipe, &addresses), 0);
    EXPECT_EQ(addresses.ipVersion, 6);
    // The expected source is derived from the IPv4 source in the spec, the same way the frame
    // builder's twin addresses are formed.
    const std::vector<uint8_t> source = Ipv6TwinAddress(spec.source);
    EXPECT_TRUE(std::equal(source.begin(), source.end(), addresses.source));
    // A twin address ends in the four bytes of its IPv4 address, so the last byte here is the
    // final 2 of the destination.
    EXPECT_EQ(addresses.destination[15], 2);

    ASSERT_EQ(MatchOf(BuildFrame(spec), 1), "web");
    ASSERT_EQ(VorlaneGetMatchAddresses(pipe, &addresses), 0);
    EXPECT_EQ(addresses.ipVersion, 4);
    EXPECT_EQ(addresses.source[0], 10);
    EXPECT_EQ(addresses.source[3], 1);
    EXPECT_EQ(addresses.source[4], 0);
    EXPECT_EQ(VorlaneGetMatchAddresses(nullptr, &addresses), -1);
}

TEST_F(Ipv6Inspection, LocalhostHoldsTheHostsIpv6Addresses) {
    uint8_t local[1][16];
    const std::array<uint8_t, 16> twin = Ipv6("2001:db8:0:1:2:3:a00:1");  // the twin of 10.0.0.1
    std::copy(twin.begin(), twin.end(), local[0]);
    // Given before the configuration, since $LOCALHOST is resolved when the rules are compiled.
    ASSERT_EQ(VorlaneSetLocalIpv6Addresses(pipe, local, 1), 0);
    ConfigureWithIpv6({Signature(1, R"(rule tcp, saddr = $LOCALHOST, msg = "from this host")")});
    EXPECT_EQ(MatchOf(BuildIpv6Frame(TcpFrame(80))), "from this host");
    FrameSpec other = TcpFrame(80);
    other.source = 0x0A000009;
    EXPECT_EQ(MatchOf(BuildIpv6Frame(other)), "-");
    // A count of 17 is refused with -1.
    EXPECT_EQ(VorlaneSetLocalIpv6Addresses(pipe, local, 17), -1);
}

TEST_F(Ipv6Inspection, TheLintKnowsTheIpv6Forms) {
    const char* text = "rule tcp, saddr = (\"2001:db8::/32\"), msg = a;\nrule icmp6, type = 135, msg = b;";
    // Generic so that it takes either lint function. The findings are dropped; only the return
    // value counts, 1 when the text compiles and 0 when it does not.
    auto compiles = [](auto lint, const char* rules) {
        return lint(
            rules, nullptr, [](const VorlaneLintFinding*, void*) {}, nullptr);
    };
    EXPECT_EQ(compiles(VorlaneLintRuleTextIpv6, text), 1);
    EXPECT_EQ(compiles(VorlaneLintRuleText, text), 0) << "with IPv6 off the text does not compile, as before";
    // An IPv6 address has 128 bits, so a prefix length of 129 is an error even with IPv6 on.
    EXPECT_EQ(compiles(VorlaneLintRuleTextIpv6, "rule tcp, saddr = (\"2001:db8::/129\"), msg = a;"), 0);
}

}  // namespace
