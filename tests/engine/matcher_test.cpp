// Packet matcher: frame decoding (Ethernet II, SNAP, bad frames), trial order, appOnly rules and the
// application-hash shortcut, every header clause, address and port lists, application names, host type,
// fragments, regular-expression windows, and the activation scheme driven by the tick count.
//
// IPv6 twins: every frame a MatcherTest matches is also matched, as its IPv6 twin (Ipv6TwinOf), against
// the twin of the rule text (IPv4 prefixes as their IPv6 twins, icmp rules as icmp6, tot_len + 20) with
// IPv6 on: the same rule must match. The frame itself, against the untouched text with IPv6 on, must
// give the same result as with IPv6 off, and its twin must never match a rule with IPv4 addresses.
#include "engine/matcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "core/shared_state.h"
#include "engine/content_search.h"
#include "engine/port_tables.h"
#include "engine_test_support.h"
#include "frame_builder.h"
#include "platform/platform.h"

namespace {

// The IPv6 twin of a rule text: IPv4 address entries become quoted twins of Ipv6TwinAddress, icmp
// rules icmp6 rules, tot_len constants grow by the 20 bytes an IPv6 header has over a plain IPv4 one.
// Empty when the text has no plain twin (ip_flag has no IPv6 meaning).
std::string Ipv6TwinText(const std::string& text) {
    // The search covers the whole text, so one ip_flag in any rule, or even in a msg, drops the
    // twin for all rules compiled with it.
    if (std::regex_search(text, std::regex("ip_flag", std::regex::icase))) return "";
    // The comma in the pattern keeps a rule that is already icmp6 unchanged.
    std::string twin =
        std::regex_replace(text, std::regex(R"(\brule\s+icmp\s*,)", std::regex::icase), "rule icmp6,");
    std::smatch found;
    std::string out;
    // Group 1 is the optional minus, groups 2 to 5 are the address parts and group 6 is the prefix
    // length. The parts are \w+ and not \d+ so that hexadecimal ones such as 0x0A are found; stoul
    // with base 0 reads them below.
    const std::regex address(R"((-?)\s*(\w+)\s*\.\s*(\w+)\s*\.\s*(\w+)\s*\.\s*(\w+)\s*/\s*(\d+))");
    for (std::string rest = twin; std::regex_search(rest, found, address); rest = found.suffix()) {
        out += found.prefix();
        uint32_t value = 0;
        // A prefix above 32 or a part above 255 clears valid, and the function then gives up with
        // an empty text instead of building a wrong twin.
        bool valid = std::stoul(found[6]) <= 32;
        for (size_t part = 2; part <= 5; ++part) {
            unsigned long byte = std::stoul(found[part].str(), nullptr, 0);
            valid = valid && byte <= 255;
            value = value << 8 | static_cast<uint32_t>(byte & 0xFF);
        }
        if (!valid) return "";  // the text does not compile: there is no twin to compare
        char entry[80];
        std::snprintf(entry, sizeof entry, "%s\"2001:db8:0:1:2:3:%u.%u.%u.%u/%lu\"", found[1].str().c_str(),
                      value >> 24, (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF,
                      96 + std::stoul(found[6]));
        out += entry;
        // twin keeps the text behind the latest address, because rest is gone once the loop ends.
        // With no address at all it is still the whole text, so the append after the loop is right
        // in both cases.
        twin = found.suffix();
    }
    out += twin;
    std::string grown;
    const std::regex totLen(R"((tot_len\s*[<>=&]+\s*)(\d+))", std::regex::icase);
    std::string rest = out;
    // Only the number is replaced: tot_len > 100 becomes tot_len > 120. A TCP packet with 61
    // payload bytes has 20 + 20 + 61 = 101 as IPv4 and 40 + 20 + 61 = 121 as IPv6, so both sides
    // of the limit stay the same.
    for (; std::regex_search(rest, found, totLen); rest = found.suffix())
        grown += found.prefix().str() + found[1].str() + std::to_string(std::stoul(found[2]) + 20);
    return grown + rest;
}

// Tells whether the link header announces IPv4, either by the Ethernet type at bytes 12 and 13 or
// by a SNAP header with its type at bytes 20 and 21. Nothing behind the link header is checked.
bool IsIpv4Frame(const std::vector<uint8_t>& frame) {
    // Below 22 bytes the SNAP type cannot be read, so such a frame counts as IPv4 by its Ethernet
    // type alone, and one shorter than 14 bytes never does.
    if (frame.size() < 22) return frame.size() >= 14 && frame[12] == 0x08 && frame[13] == 0x00;
    if (frame[12] == 0x08 && frame[13] == 0x00) return true;
    return (frame[12] << 8 | frame[13]) <= 1518 && frame[14] == 0xAA && frame[15] == 0xAA &&
           frame[20] == 0x08 && frame[21] == 0x00;
}

// Runs each test in up to three engines: the fixture's own, one with the same text and IPv6 on,
// and one with the twin text. Compile fills them and Match compares them, so a plain expectation
// in a test also covers IPv6.
class MatcherTest : public EngineTest {
  protected:
    // Compiles the text as EngineTest does, and beside it the text and its twin with IPv6 on.
    void Compile(const std::string& text) {
        EngineTest::Compile(text);
        m_withIpv6 = std::make_unique<TestEngine>();
        // The IPv6 switch must be set before the text is compiled, since it belongs to the compile
        // context.
        m_withIpv6->compile.ipv6 = true;
        ASSERT_TRUE(m_withIpv6->CompileText(text)) << "with IPv6 on: " << text;
        // The old twin is dropped before the early return below. Otherwise a text without a twin
        // would be compared with the rules of the Compile call before it.
        m_twin.reset();
        const std::string twin = Ipv6TwinText(text);
        if (twin.empty()) return;
        m_twin = std::make_unique<TestEngine>();
        m_twin->compile.ipv6 = true;
        ASSERT_TRUE(m_twin->CompileText(twin)) << twin;
        m_twinText = twin;
    }

    // The msg of the matching rule, or "-" when none matches. The frame lies in a buffer of exactly its
    // size, so that the sanitizers catch any read beyond it. The twins are checked on the way.
    std::string Match(const std::vector<uint8_t>& frame, const char* app = nullptr, int32_t direction = 0) {
        std::string result = MatchWith(match, frame, app, direction);
        // The check is skipped when a test has switched it off, and also before the first Compile,
        // when there are no other engines yet.
        if (m_checkTwins && m_withIpv6 != nullptr) CheckTwins(frame, app, direction, result);
        return result;
    }

    // Matches one frame in the given engine and turns the result into a msg, with "-" for no
    // match; matched can receive the rule itself. The frame copy dies on return, so a test that
    // reads context.packet afterwards calls IdsMatchPacket with a buffer of its own.
    static std::string MatchWith(IDS_MATCH_CONTEXT& context, const std::vector<uint8_t>& frame,
                                 const char* app, int32_t direction, const IDS_RULE** matched = nullptr) {
        std::vector<uint8_t> exact(frame);
        IDS_RULE* rule =
            IdsMatchPacket(context, app, IdsHashAppName(app), exact.data(), int32_t(exact.size()), direction);
        if (matched != nullptr) *matched = rule;
        return rule == nullptr ? "-" : rule->msg;
    }

    void CheckTwins(const std::vector<uint8_t>& frame, const char* app, int32_t direction,
                    const std::string& result) {
        // A frame that is not IPv4 is left out here: with IPv6 on, the same bytes may be decoded
        // where the IPv4 engine gives up, so equal results are not promised.
        if (IsIpv4Frame(frame)) {
            EXPECT_EQ(MatchWith(m_withIpv6->match, frame, app, direction), result) << "IPv4 with IPv6 on";
        }
        std::vector<uint8_t> twin = Ipv6TwinOf(frame);
        if (twin.empty()) return;
        const IDS_RULE* plain = nullptr;
        // The twin meets the untouched text here. A rule without addresses, say one on dest 80
        // alone, may well match it, so the result is not compared with the IPv4 one; it just must
        // not be a rule with an saddr or daddr clause.
        MatchWith(m_withIpv6->match, twin, app, direction, &plain);
        if (plain != nullptr) {
            EXPECT_EQ(plain->ipMask & (IDS_IP_SADDR | IDS_IP_DADDR), 0u)
                << "an IPv4 address rule matched a twin";
        }
        if (m_twin != nullptr) {
            // The rewriting leaves each msg as it was, so the twin engine has to return the very
            // same string as the IPv4 match.
            EXPECT_EQ(MatchWith(m_twin->match, twin, app, direction), result) << m_twinText;
        }
    }

    // The same edit of the compiled rules in this engine and in the twins' engines.
    void EditRules(const std::function<void(TestEngine&)>& edit) {
        // Rules are edited in each engine through its own rule set, never through a captured
        // pointer, because the engines hold separate rules. An edit made in one of them alone
        // would make CheckTwins report a difference.
        edit(*this);
        if (m_withIpv6 != nullptr) edit(*m_withIpv6);
        if (m_twin != nullptr) edit(*m_twin);
    }

    bool m_checkTwins = true;  // off where a test edits the compiled rules by hand

  private:
    std::unique_ptr<TestEngine> m_withIpv6;
    std::unique_ptr<TestEngine> m_twin;
    std::string m_twinText;

  protected:
    std::string Match(const FrameSpec& spec, const char* app = nullptr, int32_t direction = 0) {
        return Match(BuildFrame(spec), app, direction);
    }
};

TEST(CompareTest, OperatorsCompareSigned32BitValues) {
    // The test reads value op constant, so {LT, 5, 4} asks whether 4 < 5. AND wants every bit of
    // the constant set: 18 is 0x12, which 0x13 contains and 0x02 does not, while constant 0 asks
    // for no bit and holds. No operator, or two at once, is false even where the values are equal.
    struct Case {
        uint32_t op;
        int32_t constant, value;
        bool result;
    } cases[] = {
        {IDS_OP_LT, 5, 4, true},
        {IDS_OP_LT, 5, 5, false},
        {IDS_OP_GT, 5, 6, true},
        {IDS_OP_GT, 5, 5, false},
        {IDS_OP_LE, 5, 5, true},
        {IDS_OP_LE, 5, 6, false},
        {IDS_OP_GE, 5, 5, true},
        {IDS_OP_GE, 5, 4, false},
        {IDS_OP_EQ, 7, 7, true},
        {IDS_OP_EQ, 7, 8, false},
        {IDS_OP_AND, 18, 0x13, true},
        {IDS_OP_AND, 18, 0x02, false},
        {IDS_OP_AND, 0, 0, true},
        {IDS_OP_LT, 0, -1, true},
        {0, 1, 1, false},
        {IDS_OP_EQ | IDS_OP_LT, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.op << " " << c.constant << " " << c.value);
        EXPECT_EQ(IdsCompare(c.op, c.constant, c.value), c.result);
    }
}

TEST_F(MatcherTest, OnlyThePortsCandidatesAreTriedAndTheEarlierSlotWins) {
    Compile(R"(rule tcp, dest = (80), msg = first;
               rule tcp, dest = (80), msg = second;
               rule tcp, dest = (81), msg = other;
               rule tcp, dest = (8080), msg = alt;)");
    // Both port 80 rules fit this packet, so the result shows the order in which they are tried
    // and not just that one was found.
    EXPECT_EQ(Match(TcpSpec(80)), "first");
    EXPECT_EQ(Match(TcpSpec(8080)), "alt");
    EXPECT_EQ(Match(TcpSpec(82)), "-");
    EXPECT_EQ(Match(UdpSpec(80)), "-");  // no UDP table
    // Gaps at the front are filled from the back, so the trial order is not always the text order.
    Compile(R"(rule tcp, dest = (81), msg = other;
               rule tcp, dest = (80), msg = first;
               rule tcp, dest = (80), msg = second;)");
    // In the array of port 80 the slot of "other" is a gap. The last rule moves into it, which
    // puts "second" in front of "first".
    EXPECT_EQ(Match(TcpSpec(80)), "second");
    Compile(R"(rule tcp, dest = (80), msg = web; rule tcp, dest = (81), msg = x; rule tcp, msg = any;)");
    EXPECT_EQ(Match(TcpSpec(80)), "web");
    Compile(R"(rule tcp, dest = (81), msg = x; rule tcp, dest = (80), msg = web; rule tcp, msg = any;)");
    // The same effect with a rule for any port: here "any" fills the gap left by x and is tried
    // before web, while in the text above web already holds the front slot and stays there.
    EXPECT_EQ(Match(TcpSpec(80)), "any");
}

TEST_F(MatcherTest, AppOnlyRulesAreReachedOnlyByTheirApplications) {
    // A names an application and no port, which makes it appOnly: the packet's application hash
    // decides whether it is tried at all. S carries no name and stays reachable for every
    // application.
    Compile(R"(rule tcp, app = "a.exe", msg = A;
               rule tcp, tcp_flag & syn, msg = S;
               rule udp, app = "u.exe", msg = U;)");
    FrameSpec syn = TcpSpec(80);
    syn.tcpFlags = 0x02;
    EXPECT_EQ(Match(TcpSpec(80), "a.exe"), "A");
    // Case is ignored twice on this path, by the hash that lets the packet reach A and by the name
    // comparison that follows.
    EXPECT_EQ(Match(TcpSpec(80), "A.EXE"), "A");
    EXPECT_EQ(Match(syn, "a.exe"), "S");  // appOnly rules come behind all others
    EXPECT_EQ(Match(TcpSpec(80), "b.exe"), "-");
    EXPECT_EQ(Match(TcpSpec(80), "u.exe"), "-");  // named only by a UDP rule
    EXPECT_EQ(Match(TcpSpec(80), nullptr), "-");  // reaches A, which fails without a name
    EXPECT_EQ(Match(UdpSpec(53), "u.exe"), "U");
}

TEST_F(MatcherTest, WildcardAppOnlyRuleNeedsAKnownApplication) {
    Compile(R"(rule tcp, app = "*.exe", msg = W;)");
    EXPECT_EQ(Match(TcpSpec(80), "x.exe"), "-");  // hash of x.exe is no appOnly name
    // X cannot match, since the test frames come from 10.0.0.1. It is there to make x.exe a known
    // appOnly name, which opens the way to W as well; y.exe is named nowhere and never gets as far
    // as the pattern.
    Compile(R"(rule tcp, app = "x.exe", saddr = (1.2.3.4/32), msg = X; rule tcp, app = "*.exe", msg = W;)");
    EXPECT_EQ(Match(TcpSpec(80), "x.exe"), "W");
    EXPECT_EQ(Match(TcpSpec(80), "y.exe"), "-");
    // With a dest list the rule is no appOnly rule: the pattern alone decides.
    Compile(R"(rule tcp, dest = (80), app = "*.EXE, svc?", msg = P;)");
    EXPECT_EQ(Match(TcpSpec(80), "Foo.exe"), "P");
    EXPECT_EQ(Match(TcpSpec(80), "svc1"), "P");
    EXPECT_EQ(Match(TcpSpec(80), "foo.dll"), "-");
    EXPECT_EQ(Match(TcpSpec(80), nullptr), "-");
    // An equal hash is not enough: "`d" hashes like "ab" (2 x 96 + 100 = 292), but the names differ.
    ASSERT_EQ(IdsHashAppName("`d"), IdsHashAppName("ab"));
    Compile(R"(rule tcp, dest = (80), app = "ab", msg = N;)");
    EXPECT_EQ(Match(TcpSpec(80), "AB"), "N");
    EXPECT_EQ(Match(TcpSpec(80), "`d"), "-");
}

TEST(AppPatternTest, StarsAndQuestionMarksIgnoringCase) {
    // A pattern has to fit the beginning of the name and may leave a rest: *.exe accepts
    // x.exe.bak, and app? accepts apps.exe. A star may stand for nothing, but a question mark
    // needs one character, so app? refuses app and ? refuses the empty name.
    struct Case {
        const char* pattern;
        const char* name;
        bool result;
    } cases[] = {
        {"*.exe", "x.exe", true},  {"*.exe", "x.exe.bak", true},
        {"*.exe", "x.dll", false}, {"app?", "apps.exe", true},
        {"app?", "app", false},    {"A*", "abc", true},
        {"a*b*c", "aXbYc", true},  {"a*c*b", "abc", false},
        {"*ab*b", "ab", true},     {"*", "", true},
        {"x*", "", false},         {"?", "", false},
        {"**a**", "xa", true},     {"*?z", "z", false},
        {"*long*", "lon", false},  {"a?c", "ABC", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        EXPECT_EQ(IdsMatchAppPattern(c.pattern, c.name), c.result);
    }
}

TEST_F(MatcherTest, HeaderClauses) {
    using Edit = std::function<void(FrameSpec&)>;
    struct Case {
        const char* rule;
        Edit edit;
        bool matches;
    } cases[] = {
        {"rule tcp, tos = 16", [](FrameSpec& f) { f.tos = 16; }, true},
        {"rule tcp, tos = 16", [](FrameSpec&) {}, false},
        {"rule tcp, tot_len > 100", [](FrameSpec& f) { f.payload = std::string(61, 'x'); }, true},
        {"rule tcp, tot_len > 100", [](FrameSpec& f) { f.payload = std::string(60, 'x'); }, false},
        {"rule tcp, ttl < 5", [](FrameSpec& f) { f.ttl = 4; }, true},
        {"rule tcp, ttl < 5", [](FrameSpec& f) { f.ttl = 5; }, false},
        {"rule tcp, ip_flag & 16384", [](FrameSpec& f) { f.flagsAndOffset = 0x4000; }, true},
        {"rule tcp, ip_flag & 16384", [](FrameSpec&) {}, false},
        {"rule tcp, ip_flag = 8192", [](FrameSpec& f) { f.flagsAndOffset = 0x2000; },
         true},                                                  // first fragment
        {"rule tcp, ip_options = 99", [](FrameSpec&) {}, true},  // stored, never tested
        {"rule tcp, source = (0)", [](FrameSpec&) {}, true},
        {"rule tcp, source = (0-0)", [](FrameSpec&) {}, false},
        {"rule tcp, source = (0-0)", [](FrameSpec& f) { f.sourcePort = 0; }, true},
        {"rule tcp, source = (1000-2000, 40000)", [](FrameSpec&) {}, true},
        {"rule tcp, source = (1000-2000, 40001)", [](FrameSpec&) {}, false},
        {"rule tcp, tcp_flag & syn|ack", [](FrameSpec& f) { f.tcpFlags = 0x12; }, true},
        {"rule tcp, tcp_flag & syn|ack", [](FrameSpec& f) { f.tcpFlags = 0x02; }, false},
        {"rule tcp, tcp_flag = 0", [](FrameSpec& f) { f.tcpFlags = 0; }, true},
        {"rule tcp, tcp_flag = 0", [](FrameSpec& f) { f.tcpFlags = 0xC0; }, false},  // top bits as they come
        {"rule tcp, window < 1000", [](FrameSpec& f) { f.window = 999; }, true},
        {"rule tcp, window < 1000", [](FrameSpec&) {}, false},
        {"rule tcp, tcp_options = 1", [](FrameSpec&) {}, true},  // stored, never tested
        {"rule tcp, saddr = (10.0.0.0/8)", [](FrameSpec&) {}, true},
        {"rule tcp, saddr = (192.168.0.0/16, 10.0.0.1/32)", [](FrameSpec&) {}, true},
        {"rule tcp, saddr = (192.168.0.0/16)", [](FrameSpec&) {}, false},
        {"rule tcp, saddr = (-10.0.0.1/32, 10.0.0.0/8)", [](FrameSpec&) {}, false},
        {"rule tcp, saddr = (-10.0.0.1/32, 10.0.0.0/8)", [](FrameSpec& f) { f.source = 0x0A090909; }, true},
        {"rule tcp, saddr = (10.0.0.0/8, -10.0.0.1/32)", [](FrameSpec&) {},
         true},                                                        // first fitting entry decides
        {"rule tcp, saddr = (10.0.0.1/8)", [](FrameSpec&) {}, false},  // address bits outside the mask
        {"rule tcp, saddr = (0.0.0.0/0)", [](FrameSpec&) {}, true},
        {"rule tcp, daddr = (10.0.0.2/32)", [](FrameSpec&) {}, true},
        {"rule tcp, daddr = (10.0.0.1/32)", [](FrameSpec&) {}, false},
        {"rule udp, source = (40000), dest = (53)", [](FrameSpec& f) { f = UdpSpec(53); }, true},
        {"rule udp, source = (40001), dest = (53)", [](FrameSpec& f) { f = UdpSpec(53); }, false},
        {"rule icmp, type = 8, code = 0", [](FrameSpec& f) { f = IcmpSpec(8); }, true},
        {"rule icmp, type = 8, code = 1", [](FrameSpec& f) { f = IcmpSpec(8); }, false},
        {"rule icmp, type = 0", [](FrameSpec& f) { f = IcmpSpec(8); }, false},
        {"rule icmp, ttl = 64", [](FrameSpec& f) { f = IcmpSpec(8); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        Compile(std::string(c.rule) + ", msg = hit;");
        FrameSpec spec = TcpSpec(80);
        // An edit may also replace the whole spec, as the udp and icmp rows do, so the TCP frame
        // is just the starting point.
        c.edit(spec);
        EXPECT_EQ(Match(spec), c.matches ? "hit" : "-");
    }
}

TEST_F(MatcherTest, HostTypeAgainstDirection) {
    Compile(R"(rule tcp, host_type = ACTIVE, msg = active; rule tcp, host_type = PASSIVE, msg = passive;)");
    EXPECT_EQ(Match(TcpSpec(80), nullptr, 0), "active");
    EXPECT_EQ(Match(TcpSpec(80), nullptr, 1), "passive");
    // Any nonzero direction counts as passive, negative numbers included; 0 alone is active.
    EXPECT_EQ(Match(TcpSpec(80), nullptr, -5), "passive");
}

TEST_F(MatcherTest, OnlyUnfragmentedPacketsAndFirstFragmentsAreExamined) {
    // The rules have no further clauses, so a "-" below can come from nothing but the fragment
    // offset.
    Compile("rule tcp, msg = any; rule udp, msg = any; rule icmp, msg = any;");
    for (FrameSpec spec : {TcpSpec(80), UdpSpec(53), IcmpSpec(8)}) {
        SCOPED_TRACE(int(spec.protocol));
        EXPECT_EQ(Match(spec), "any");
        spec.flagsAndOffset = 0x2000;  // more fragments, offset 0
        EXPECT_EQ(Match(spec), "any");
        // The low 13 bits hold the offset in units of 8 bytes, so 1 means that the packet's data
        // starts at byte 8. The bytes behind such an IP header are not the start of a transport
        // header, and ports read from there would be meaningless.
        spec.flagsAndOffset = 0x0001;  // a later fragment
        EXPECT_EQ(Match(spec), "-");
    }
}

TEST_F(MatcherTest, EthernetAndSnapFramesCarryIpv4OthersDoNot) {
    Compile("rule tcp, dest = (80), content = \"abc\", msg = web; rule icmp, msg = ping;");
    FrameSpec web = TcpSpec(80, "xxabcxx");
    EXPECT_EQ(Match(web), "web");
    web.link = LinkType::Snap;
    EXPECT_EQ(Match(web), "web");
    FrameSpec ping = IcmpSpec(8);
    ping.link = LinkType::Snap;
    EXPECT_EQ(Match(ping), "ping");

    std::vector<uint8_t> frame = BuildFrame(TcpSpec(80, "abc"));
    // Only the type changes; the bytes behind it are still an IPv4 packet. The frame must be
    // refused for its type, before the IP header counts for anything.
    frame[12] = 0x86, frame[13] = 0xDD;  // another type
    EXPECT_EQ(Match(frame), "-");
    std::vector<uint8_t> snap = BuildFrame(web);
    snap[12] = 0x05, snap[13] = 0xEE;  // 1518: still a length
    EXPECT_EQ(Match(snap), "web");
    snap[13] = 0xEF;  // 1519: no length but a type
    EXPECT_EQ(Match(snap), "-");
    // Bytes 14 and 15 must both be 0xAA, so each is spoiled alone in a fresh copy of the frame.
    // Spoiling both together would not show that each one is tested.
    for (size_t llcByte : {size_t{14}, size_t{15}}) {
        snap = BuildFrame(web);
        snap[llcByte] = 0x42;  // no SNAP header
        EXPECT_EQ(Match(snap), "-");
    }
    snap = BuildFrame(web);
    snap[21] = 0x06;  // SNAP with another type
    EXPECT_EQ(Match(snap), "-");
    FrameSpec other = TcpSpec(80);
    // The protocol is none of TCP, UDP and ICMP, so there is no rule list to try, although the
    // rest of the frame is valid.
    other.protocol = 47;
    EXPECT_EQ(Match(other), "-");
}

TEST_F(MatcherTest, TruncatedFramesAreNeverReadBeyondTheirEnd) {
    Compile(
        "rule tcp, content = \"abc\", msg = tcp; rule udp, content = \"abc\", msg = udp;"
        "rule icmp, content = \"abc\", msg = icmp;");
    // The pattern ends the payload, so every cut that loses even one byte also loses the match.
    // The length fields inside the frame keep their full values, which leaves the real buffer size
    // as the one limit on reading.
    for (FrameSpec spec : {TcpSpec(80, "xxabc"), UdpSpec(53, "xxabc"), IcmpSpec(8, "xxabc")}) {
        for (bool snap : {false, true}) {
            spec.link = snap ? LinkType::Snap : LinkType::EthernetII;
            std::vector<uint8_t> frame = BuildFrame(spec);
            std::string expected = spec.protocol == 6 ? "tcp" : spec.protocol == 17 ? "udp" : "icmp";
            // The loop starts at 0 and includes the full size, so the cuts fall inside the link,
            // IP and transport headers as well as in the payload.
            for (size_t length = 0; length <= frame.size(); ++length) {
                SCOPED_TRACE(testing::Message() << expected << " snap " << snap << " length " << length);
                std::vector<uint8_t> cut(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(length));
                // The payload is cut to the frame: the pattern is found once its last byte is there.
                EXPECT_EQ(Match(cut), length == frame.size() ? expected : "-");
            }
        }
    }
}

TEST_F(MatcherTest, LyingAndOutOfRangeLengthFields) {
    // The port selects what is being tested: 80 needs just valid headers, 81 needs content and 82
    // needs a regex window with at least one byte.
    Compile(
        "rule tcp, dest = (80), msg = any; rule tcp, dest = (81), content = \"abc\", msg = abc;"
        "rule tcp, dest = (82), regexpcontent = \".*\", msg = re; rule udp, msg = udp;");
    using Edit = std::function<void(FrameSpec&)>;
    // The usable packet ends at the total length or at the end of the frame, whichever comes
    // first. Plain TCP headers need 20 + 20 = 40 bytes, so 39 fails and 40 passes; for UDP the
    // limit is 20 + 8 = 28. A total length of 42 leaves two payload bytes of "abc", and the third
    // counts as padding.
    struct Case {
        const char* name;
        Edit edit;
        std::string result;
    } cases[] = {
        {"plain", [](FrameSpec&) {}, "any"},
        {"total length below the headers", [](FrameSpec& f) { f.totalLength = 39; }, "-"},
        {"total length just the headers", [](FrameSpec& f) { f.totalLength = 40; }, "any"},
        {"total length zero", [](FrameSpec& f) { f.totalLength = 0; }, "-"},
        {"total length beyond the frame", [](FrameSpec& f) { f.totalLength = 65535; }, "any"},
        {"content cut to the frame",
         [](FrameSpec& f) { f.destinationPort = 81, f.payload = "abc", f.totalLength = 60000; }, "abc"},
        {"padding behind the total length",
         [](FrameSpec& f) { f.destinationPort = 81, f.payload = "abc", f.totalLength = 42; }, "-"},
        {"ip header length 4 words", [](FrameSpec& f) { f.ipHeaderWords = 4; }, "-"},
        {"ip header length 0", [](FrameSpec& f) { f.ipHeaderWords = 0; }, "-"},
        {"ip header with options", [](FrameSpec& f) { f.ipHeaderWords = 15; }, "any"},
        {"ip header longer than the frame", [](FrameSpec& f) { f.ipHeaderWords = 15, f.totalLength = 40; },
         "-"},
        {"tcp data offset 4 words", [](FrameSpec& f) { f.tcpHeaderWords = 4; }, "-"},
        {"tcp data offset with options", [](FrameSpec& f) { f.tcpHeaderWords = 15; }, "any"},
        {"tcp options beyond the frame", [](FrameSpec& f) { f.tcpHeaderWords = 15, f.totalLength = 40; },
         "-"},
        {"zero payload, content rule", [](FrameSpec& f) { f.destinationPort = 81; }, "-"},
        {"zero payload, regex rule", [](FrameSpec& f) { f.destinationPort = 82; }, "-"},
        {"one byte payload, regex rule", [](FrameSpec& f) { f.destinationPort = 82, f.payload = "x"; }, "re"},
        {"udp header cut by total length", [](FrameSpec& f) { f = UdpSpec(53), f.totalLength = 27; }, "-"},
        {"udp header only", [](FrameSpec& f) { f = UdpSpec(53), f.totalLength = 28; }, "udp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameSpec spec = TcpSpec(80);
        c.edit(spec);
        std::vector<uint8_t> frame = BuildFrame(spec);
        // Applies to the row "ip header longer than the frame". Its header claims 15 words, 60
        // bytes, while the frame keeps just 40 bytes behind the 14 of the Ethernet header.
        if (spec.ipHeaderWords > 5 && spec.totalLength == uint16_t(40)) frame.resize(14 + 40);
        EXPECT_EQ(Match(frame), c.result);
    }
    // A null frame and a negative length cannot be expressed through Match, which takes a vector,
    // so the matcher is called directly.
    EXPECT_EQ(IdsMatchPacket(match, nullptr, 0, nullptr, 100, 0), nullptr);
    std::vector<uint8_t> frame = BuildFrame(TcpSpec(80));
    EXPECT_EQ(IdsMatchPacket(match, nullptr, 0, frame.data(), -1, 0), nullptr);
}

TEST_F(MatcherTest, DecodeContextForThePipe) {
    Compile("rule tcp, dest = (80), msg = web;");
    FrameSpec spec = TcpSpec(80, "hello");
    spec.link = LinkType::Snap;
    spec.tcpHeaderWords = 6;
    std::vector<uint8_t> frame = BuildFrame(spec);
    // The matcher is called directly because the pointers below are compared with this very
    // buffer; Match would decode a temporary copy.
    ASSERT_NE(IdsMatchPacket(match, "a.exe", IdsHashAppName("a.exe"), frame.data(), int32_t(frame.size()), 0),
              nullptr);
    EXPECT_EQ(match.packet.frame, frame.data());
    // The link header takes 14 bytes of Ethernet and 8 of LLC and SNAP, so IP starts at 22. With
    // 20 bytes of IP header TCP starts at 42, and with 6 words, 24 bytes, of TCP header the
    // payload starts at 66.
    EXPECT_EQ(match.packet.ipHeader, frame.data() + 22);
    EXPECT_EQ(match.packet.ipHeaderLength, 20u);
    EXPECT_EQ(match.packet.ipTotalLength, 20u + 24 + 5);
    EXPECT_EQ(match.packet.transportHeader, frame.data() + 42);
    EXPECT_EQ(match.packet.transportHeaderLength, 24u);
    EXPECT_EQ(match.packet.payload, frame.data() + 66);
    EXPECT_EQ(match.packet.payloadLength, 5);
    EXPECT_EQ(match.packet.srcAddr, platform::InetAddr("10.0.0.1"));
    EXPECT_EQ(match.packet.dstAddr, platform::InetAddr("10.0.0.2"));
    // Ports are kept in host byte order here, whereas the addresses above are in network order, as
    // InetAddr returns them. The session ports of an activation are in network order too, which
    // matters when the two are compared.
    EXPECT_EQ(match.packet.srcPort, 40000);
    EXPECT_EQ(match.packet.dstPort, 80);
    EXPECT_STREQ(match.packet.appName, "a.exe");
    EXPECT_EQ(match.packet.appHash, IdsHashAppName("a.exe"));
}

TEST_F(MatcherTest, IcmpRulesThatFailAreSkipped) {
    Compile(R"(rule icmp, regexpcontent = "pong", msg = regex;
               rule icmp, msg = inactive;
               rule icmp, type = 8, msg = echo;)");
    // Rule 2 has to be inactive in all engines, or the twins would answer "inactive" where this
    // one goes on to echo. The initial state is set before BindActivation, the order
    // ActivationTest keeps as well.
    EditRules([](TestEngine& engine) {
        IdsSetInitialState(engine.rules, IdsFindRuleById(engine.rules, 2), IDS_RULE_INACTIVE);
        engine.BindActivation();
    });
    EXPECT_EQ(Match(IcmpSpec(8, "ping")), "echo");
    EXPECT_EQ(Match(IcmpSpec(8, "pong")), "regex");
    // Type 0 fails echo, and "ping" fails the regex. Rule 2 has no clause that could fail, so "-"
    // proves that its state alone kept it out.
    EXPECT_EQ(Match(IcmpSpec(0, "ping")), "-");
}

TEST_F(MatcherTest, RegularExpressionsMatchTheirWholeWindow) {
    // The pair behind a pattern is offset and depth: (1, 3) on "xabcx" gives the window "abc".
    // Every regex has its own window and is not moved by earlier entries: "a.*" still matches
    // "abz" from byte 0 after the content "b" was found at byte 1. An offset equal to the payload
    // length fails even for ".*", which could match nothing.
    struct Case {
        const char* clause;
        const char* payload;
        bool matches;
    } cases[] = {
        {R"(regexpcontent = "abc")", "abc", true},
        {R"(regexpcontent = "abc")", "xabc", false},  // the whole window must match
        {R"(regexpcontent = ".*abc.*")", "xxabcxx", true},
        {R"(regexpcontent = "abc" (1, 3))", "xabcx", true},
        {R"(regexpcontent = "abc" (1, 0))", "xabc", true},  // depth 0: to the payload's end
        {R"(regexpcontent = "abc" (1, 0))", "xabcx", false},
        {R"(regexpcontent = "abc" (1, 100))", "xabc", true},  // depth cut to the payload
        {R"(regexpcontent = ".*" (4, 0))", "xabc", false},    // offset at the payload's end
        {R"(regexpcontent = "a.*", regexpcontent = ".*z")", "abz", true},
        {R"(regexpcontent = "a.*", regexpcontent = ".*z")", "aby", false},
        {R"(content = "b", regexpcontent = "a.*")", "abz", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clause) + " on " + c.payload);
        Compile(std::string("rule udp, ") + c.clause + ", msg = hit;");
        EXPECT_EQ(Match(UdpSpec(53, c.payload)), c.matches ? "hit" : "-");
    }
}

TEST_F(MatcherTest, ContentClausesThroughTheMatcher) {
    // With H the search runs on the decoded form, where %65 is an e and "/etc/passwd" appears. For
    // login, "pass" must lie behind the place where "user" was found, so the same words in the
    // other order fail.
    Compile(R"(rule tcp, dest = (80), content = "/etc/passwd" H, msg = passwd;
               rule tcp, dest = (80), content = "user", content = "pass" (0, 100), msg = login;
               rule udp, content = "\x00\x01" C, msg = binary;)");
    EXPECT_EQ(Match(TcpSpec(80, "GET /%65tc/passwd HTTP/1.0")), "passwd");
    EXPECT_EQ(Match(TcpSpec(80, "user joe pass x")), "login");
    EXPECT_EQ(Match(TcpSpec(80, "pass x user joe")), "-");
    // The length 3 is given because the string holds a zero byte, which would otherwise end it
    // after the x.
    EXPECT_EQ(Match(UdpSpec(9, std::string("x\0\x01", 3))), "binary");
}

// ---- Activation --------------------------------------------------------------------------------------

class ActivationTest : public MatcherTest {
  protected:
    // Rule 1 ("L") activates rule 2 ("T"), as the pipe arranges it after L matched the session packet.
    void SetUp() override {
        MatcherTest::SetUp();
        // The links and activation states are set up in this engine alone, so the twin engines
        // would give other results for the same frames.
        m_checkTwins = false;
        Compile(R"(rule tcp, dest = (80), content = "never", msg = L;
                   rule tcp, dest = (80), msg = T;
                   rule icmp, msg = I;)");
        linker_ = IdsFindRuleById(rules, 1);
        target_ = IdsFindRuleById(rules, 2);
        linker_->linkCount = 1;
        // T is the one link of L, so entry 0 of the link table belongs to this pair throughout the
        // tests.
        linker_->links = new IDS_RULE* [1] { target_ };
        ASSERT_TRUE(IdsAllocateLinkedRules(rules, 1));
        ASSERT_TRUE(IdsAppendLinkedRule(rules, linker_));
        // T starts out inactive, so it can match only after L has armed it. Links, initial state
        // and limits are all in place before BindActivation sets up the activation they are used
        // with.
        IdsSetInitialState(rules, target_, IDS_RULE_INACTIVE);
        target_->activeDuration = 5000;
        target_->packetLimit = 100;
        BindActivation();
        // L armed T at tick 1000 on the session 10.0.0.1:40000 -> 10.0.0.2:80.
        platform::SetTickCountForTest(1000);
        const std::vector<uint8_t> frame = BuildFrame(TcpSpec(80));
        // No rule matches: the payload is empty, so L fails on its content, and T is still
        // inactive. The call is needed because it leaves the decoded packet in the match context,
        // from which IdsArmLinks takes the session.
        ASSERT_EQ(IdsMatchPacket(match, nullptr, 0, frame.data(), int32_t(frame.size()), 0), nullptr);
        IdsArmLinks(match, linker_);
        ASSERT_EQ(Linker().sessionSrcAddr, platform::InetAddr("10.0.0.1"));
        ASSERT_EQ(Linker().sessionDstPort, platform::HostToNet16(80));
        ASSERT_EQ(Target().activeState, uint32_t(IDS_RULE_ACTIVATED | IDS_RULE_ACTIVATED_WITH_LIMIT));
        ASSERT_EQ(Target().activationRefs, 1u);
    }

    IDS_RULE_ACTIVATION& Linker() { return StateOf(linker_); }
    IDS_RULE_ACTIVATION& Target() { return StateOf(target_); }
    uint32_t LinkActive() const { return activation.linkActive[0]; }

    static FrameSpec Reply() {
        FrameSpec spec = TcpSpec(40000);
        spec.source = 0x0A000002, spec.destination = 0x0A000001, spec.sourcePort = 80;
        return spec;
    }

    IDS_RULE* linker_ = nullptr;
    IDS_RULE* target_ = nullptr;
};

TEST_F(ActivationTest, ActiveForItsDurationThenDetached) {
    // T was armed at 1000 for 5000 ms. At 5999, 4999 ms have passed and it still matches; at 6000
    // the duration is used up.
    platform::SetTickCountForTest(5999);
    EXPECT_EQ(Match(TcpSpec(80)), "T");
    platform::SetTickCountForTest(6000);
    EXPECT_EQ(Match(TcpSpec(80)), "-");
    // Nothing but the Match call above ran after the time was over: the call that finds T expired
    // also detaches it, on T's side (state and reference count) as well as on L's side (link flag
    // and number of active links).
    EXPECT_EQ(Target().activeState, IDS_RULE_INACTIVE);
    EXPECT_EQ(Target().activationRefs, 0u);
    EXPECT_EQ(LinkActive(), 0u);
    EXPECT_EQ(Linker().activeLinks, 0u);
}

TEST_F(ActivationTest, TickCounterWrapAroundDoesNoHarm) {
    // The elapsed time is an unsigned 32-bit difference, so the wrap cancels out: 0x00000100 -
    // 0xFFFFF000 = 0x1100, which is 4352. At 0x388 the difference is 0x1388, exactly the 5000 of
    // the duration.
    Target().activatedAt = 0xFFFFF000;
    platform::SetTickCountForTest(0x00000100);  // 4352 ms later
    EXPECT_EQ(Match(TcpSpec(80)), "T");
    platform::SetTickCountForTest(0x00000388);  // 5000 ms later
    EXPECT_EQ(Match(TcpSpec(80)), "-");
}

TEST_F(ActivationTest, SessionPacketsEndTheLinkAtThePacketLimit) {
    // At 2000 just 1000 ms of the duration are gone, so whatever ends the activation in this test
    // is the packet limit.
    platform::SetTickCountForTest(2000);
    target_->packetLimit = 3;
    EXPECT_EQ(Match(TcpSpec(80)), "T");  // session packet 1 (counted although L fails)
    FrameSpec stranger = TcpSpec(80);
    stranger.sourcePort = 40001;
    EXPECT_EQ(Match(stranger), "T");  // not the session: not counted
    EXPECT_EQ(Linker().sessionPackets, 1u);
    EXPECT_EQ(Match(TcpSpec(80)), "T");  // packet 2
    // L stands before T in the trial order and does the counting when it is tried. The third
    // packet therefore takes T's activation away before T's own turn, and T matches two packets,
    // not three.
    EXPECT_EQ(Match(TcpSpec(80)), "-");  // packet 3 reaches the limit: T loses its only activation
    EXPECT_EQ(Linker().sessionPackets, 3u);
    EXPECT_EQ(LinkActive(), 0u);
    EXPECT_EQ(Linker().activeLinks, 0u);
    EXPECT_EQ(Target().activationRefs, 0u);
    EXPECT_EQ(Target().activeState, IDS_RULE_INACTIVE);
}

TEST_F(ActivationTest, AnotherActivationKeepsTheTargetAlive) {
    platform::SetTickCountForTest(2000);
    target_->packetLimit = 1;
    // The second reference stands for another rule that has armed T as well. L's link ends with
    // the first packet and takes back its own reference, 2 - 1 = 1, which keeps T active, so T
    // matches even the packet that ended the link.
    Target().activationRefs = 2;
    EXPECT_EQ(Match(TcpSpec(80)), "T");
    EXPECT_EQ(Linker().activeLinks, 0u);
    EXPECT_EQ(Target().activationRefs, 1u);
    EXPECT_NE(Target().activeState, IDS_RULE_INACTIVE);
}

TEST_F(ActivationTest, SameSessionInBothDirectionsOnlyForTcpAndUdp) {
    std::vector<uint8_t> frame = BuildFrame(Reply());
    // The call serves to decode the reply into match.packet. It returns null because no TCP rule
    // lists port 40000.
    ASSERT_EQ(IdsMatchPacket(match, nullptr, 0, frame.data(), int32_t(frame.size()), 1), nullptr);
    EXPECT_TRUE(IdsSameSession(linker_, Linker(), match.packet));
    frame = BuildFrame(TcpSpec(80));
    IdsMatchPacket(match, nullptr, 0, frame.data(), int32_t(frame.size()), 1);
    EXPECT_TRUE(IdsSameSession(linker_, Linker(), match.packet));
    // A copy is changed, so the real session of L stays as SetUp left it. With port 81 neither
    // direction of the packet fits any more.
    IDS_RULE_ACTIVATION otherPort = Linker();
    otherPort.sessionDstPort = platform::HostToNet16(81);
    EXPECT_FALSE(IdsSameSession(linker_, otherPort, match.packet));
    IDS_RULE* icmp = IdsFindRuleById(rules, 3);
    // Session and packet are the ones that fitted above; the difference is the rule, whose
    // protocol is ICMP and has no ports to compare.
    EXPECT_FALSE(IdsSameSession(icmp, Linker(), match.packet));
}

TEST_F(ActivationTest, InactiveAndAlwaysActiveStates) {
    platform::SetTickCountForTest(2000);
    // Only the state is changed; the reference and the time limit would still allow a match, so
    // the state by itself is enough to silence the rule.
    Target().activeState = IDS_RULE_INACTIVE;
    EXPECT_EQ(Match(TcpSpec(80)), "-");
    Target().activeState = IDS_RULE_ALWAYS_ACTIVE;
    // This is 999000 ms after the arming, far beyond the 5000 of activeDuration, which an always
    // active rule does not heed.
    platform::SetTickCountForTest(1000000);
    EXPECT_EQ(Match(TcpSpec(80)), "T");
}

}  // namespace
