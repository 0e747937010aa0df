// The match trace through the public entry points: what a host sees of a frame and its candidate rules
// while a trace is installed (in the prefiltered and the plain walk, with where the entries of the match
// lie), the signatures behind rule numbers, and that nothing is traced once the trace is removed or on
// a pipe that is not configured.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "vorlane/match_trace.h"

namespace {

class CRecordingTrace : public IVorlaneMatchTrace {
  public:
    void RuleTried(const VorlaneRuleTrial& trial) override {
        trials.push_back(trial);
        found.assign(trial.found, trial.found + trial.foundCount);
        if (!found.empty())
            foundText.assign(reinterpret_cast<const char*>(found[0].formBytes + found[0].start),
                             static_cast<size_t>(found[0].end - found[0].start));
    }
    void PacketTraced(const VorlanePacketTrace& packet) override {
        packets.push_back(packet);
        candidates.assign(packet.candidates, packet.candidates + packet.candidateCount);
    }
    void Clear() {
        trials.clear();
        packets.clear();
        candidates.clear();
    }

    std::vector<VorlaneRuleTrial> trials;
    std::vector<VorlanePacketTrace> packets;
    std::vector<uint32_t> candidates;
    std::vector<VorlaneEntryFound> found;  // of the last rule tried
    std::string foundText;                 // the first of them, as the form holds it
};

class MatchTrace : public EndToEnd {
  protected:
    // Rules 1 and 2 in one group, 3 and 4 in another: rule numbers run across the groups.
    void ConfigureTwoGroups() {
        ProfileSpec profile;
        GroupSpec web;
        web.signatures = {Signature(1, "rule tcp, dest = (80), content = \"attack\", msg = \"web attack\""),
                          Signature(2, "rule tcp, dest = (80), ttl < 2, msg = \"low ttl\"")};
        web.signatures[1].name = "low ttl";
        GroupSpec other;
        other.name = "other";
        // The msg is a bare word without quotes, and RuleNumbersNameTheirSignatures expects it
        // back as the text dns.
        other.signatures = {Signature(3, "rule udp, dest = (53), msg = dns"),
                            Signature(4, "rule tcp, content = \"GET\" C (0, 3), msg = \"any get\"")};
        other.signatures[1].name = "any get";
        profile.groups = {web, other};
        Configure(profile);
    }

    // An installed trace is called from within Offer, so the object has to exist for as long as
    // the pipe may still be offered frames.
    CRecordingTrace trace;
};

TEST_F(MatchTrace, FrameDecodeAndEveryRuleTriedUpToTheMatch) {
    ConfigureTwoGroups();
    ASSERT_EQ(VorlaneSetMatchTrace(pipe, &trace), 0);
    ASSERT_EQ(VorlaneSetMatchTraceWalk(pipe, VORLANE_TRACE_WALK_PLAIN), 0);
    FrameSpec request = Tcp(80, "GET /index.html");
    request.source = 0x0A000001;
    request.destination = kLocalAddress;
    ASSERT_EQ(Offer(request, 1, "httpd.exe").result, 0);

    ASSERT_EQ(trace.packets.size(), 1u);
    const VorlanePacketTrace& packet = trace.packets[0];
    EXPECT_EQ(packet.examined, 1u);
    EXPECT_EQ(packet.linkType, VORLANE_LINK_ETHERNET_II);
    EXPECT_EQ(packet.protocol, 6u);
    EXPECT_EQ(packet.sourceAddress, NetAddress(0x0A000001));
    EXPECT_EQ(packet.destinationAddress, NetAddress(kLocalAddress));
    EXPECT_EQ(packet.sourcePort, 40000);
    EXPECT_EQ(packet.destinationPort, 80);
    EXPECT_EQ(packet.direction, 1);
    EXPECT_STREQ(packet.appName, "httpd.exe");
    EXPECT_EQ(packet.payloadLength, 15);
    EXPECT_EQ(packet.formsBuilt, (1u << VORLANE_FORM_RAW) | (1u << VORLANE_FORM_FOLDED));
    EXPECT_EQ(packet.matchedRule, 4u);
    EXPECT_EQ(trace.candidates, (std::vector<uint32_t>{1, 2, 4}));

    ASSERT_EQ(trace.trials.size(), 3u);
    EXPECT_EQ(trace.trials[0].failedTest, VORLANE_TEST_CONTENT);
    EXPECT_EQ(trace.trials[0].miss, VORLANE_MISS_NOT_FOUND);
    EXPECT_EQ(trace.trials[1].failedTest, VORLANE_TEST_TTL);
    EXPECT_EQ(trace.trials[1].value, 64);
    EXPECT_EQ(trace.trials[2].ruleNumber, 4u);
    EXPECT_EQ(trace.trials[2].failedTest, VORLANE_TEST_MATCHED);
    ASSERT_EQ(trace.found.size(), 1u);
    EXPECT_EQ(trace.found[0].test, VORLANE_TEST_CONTENT);
    EXPECT_EQ(trace.found[0].entry, 1u);
    EXPECT_EQ(trace.found[0].form, VORLANE_FORM_RAW);
    EXPECT_EQ(trace.found[0].start, 0);
    EXPECT_EQ(trace.found[0].end, 3);
    EXPECT_EQ(trace.found[0].formLength, 15);
    EXPECT_EQ(trace.foundText, "GET");
    EXPECT_EQ(Matches("any get"), 1u);  // the match is reported as without the trace
}

// The fast walk, as without a trace: rule 1's key "attack" is nowhere in the payload, so the prefilter
// leaves it out; the others are tried as the plain walk tries them.
TEST_F(MatchTrace, TheFastWalkReportsWhatThePrefilterLeftOut) {
    ConfigureTwoGroups();
    ASSERT_EQ(VorlaneSetMatchTrace(pipe, &trace), 0);
    FrameSpec request = Tcp(80, "GET /index.html");
    request.destination = kLocalAddress;
    ASSERT_EQ(Offer(request, 1, "httpd.exe").result, 0);
    ASSERT_EQ(trace.packets.size(), 1u);
    EXPECT_EQ(trace.packets[0].matchedRule, 4u);
    EXPECT_EQ(trace.packets[0].formsBuilt, 1u << VORLANE_FORM_RAW);  // rule 4's form only
    ASSERT_EQ(trace.trials.size(), 3u);
    EXPECT_EQ(trace.trials[0].ruleNumber, 1u);
    EXPECT_EQ(trace.trials[0].failedTest, VORLANE_TEST_PREFILTERED);
    EXPECT_EQ(trace.trials[0].entry, 1u);
    EXPECT_EQ(trace.trials[0].form, VORLANE_FORM_FOLDED);
    EXPECT_EQ(trace.trials[1].failedTest, VORLANE_TEST_TTL);
    EXPECT_EQ(trace.trials[2].failedTest, VORLANE_TEST_MATCHED);
    EXPECT_EQ(trace.foundText, "GET");
    EXPECT_EQ(VorlaneSetMatchTraceWalk(pipe, 2), -1);
    EXPECT_EQ(VorlaneSetMatchTraceWalk(nullptr, VORLANE_TRACE_WALK_PLAIN), -1);
}

TEST_F(MatchTrace, RuleNumbersNameTheirSignatures) {
    ConfigureTwoGroups();
    struct Case {
        uint32_t number;
        const char* name;
        const char* msg;
        uint32_t protocol;
    } cases[] = {{2, "low ttl", "low ttl", 6}, {3, "signature", "dns", 17}, {4, "any get", "any get", 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        // Filled beforehand, so that a call which leaves the id unwritten cannot pass.
        char id[33] = "x";
        CInlineString name, message;
        uint32_t protocol = 0;
        ASSERT_EQ(VorlaneGetRuleSignature(pipe, c.number, id, &name, &message, &protocol), 0);
        EXPECT_EQ(std::string(id), SignatureId(c.number));
        EXPECT_STREQ(name.c_str(), c.name);
        EXPECT_STREQ(message.c_str(), c.msg);
        EXPECT_EQ(protocol, c.protocol);
    }
    // Each output may be null. The call then only tells whether the number exists: 0 for rule 1,
    // -1 for 0 and 5, which lie on either side of the four rules.
    EXPECT_EQ(VorlaneGetRuleSignature(pipe, 1, nullptr, nullptr, nullptr, nullptr), 0);
    for (uint32_t none : {0u, 5u})
        EXPECT_EQ(VorlaneGetRuleSignature(pipe, none, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(VorlaneGetRuleSignature(nullptr, 1, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(VorlaneSetMatchTrace(nullptr, &trace), -1);
}

TEST_F(MatchTrace, FramesThatAreNotExaminedAndSnapFrames) {
    ConfigureTwoGroups();
    ASSERT_EQ(VorlaneSetMatchTrace(pipe, &trace), 0);
    std::vector<uint8_t> notIp = BuildFrame(Tcp(80));
    notIp[12] = 0x86;
    notIp[13] = 0xDD;
    Offer(notIp);
    // A frame that is not IPv4 is still traced once, with examined at 0 and without any rule
    // trial.
    ASSERT_EQ(trace.packets.size(), 1u);
    EXPECT_EQ(trace.packets[0].examined, 0u);
    EXPECT_TRUE(trace.trials.empty());

    trace.Clear();
    FrameSpec snap = UdpFrame(53);
    snap.link = LinkType::Snap;
    Offer(snap);
    ASSERT_EQ(trace.packets.size(), 1u);
    EXPECT_EQ(trace.packets[0].linkType, VORLANE_LINK_SNAP);
    // The match on UDP port 53 shows that the ports are also found behind the longer SNAP header.
    EXPECT_EQ(trace.packets[0].matchedRule, 3u);
}

TEST_F(MatchTrace, NothingIsTracedOnceRemovedOrBeforeAConfiguration) {
    // A trace may be installed before the pipe has a configuration.
    ASSERT_EQ(VorlaneSetMatchTrace(pipe, &trace), 0);
    Offer(Tcp(80, "GET /"));  // not configured: the pipe answers -1 before the matcher
    EXPECT_TRUE(trace.packets.empty());
    ConfigureTwoGroups();
    ASSERT_EQ(VorlaneSetMatchTrace(pipe, nullptr), 0);
    Offer(Tcp(80, "GET /"));
    EXPECT_TRUE(trace.packets.empty());
    EXPECT_TRUE(trace.trials.empty());
    // The frame did match, so the empty lists come from the removed trace and not from a frame
    // that reached no rule.
    EXPECT_EQ(Matches("any get"), 1u);
}

}  // namespace

// Every test code the walk can report is named by the library, once each, with its kind, and the codes
// have no hole: the first unknown code is the end. (A clause added without its trace names fails the
// library's build.)
TEST(MatchTraceTestInfo, EveryCodeHasOneNameAndAKind) {
    std::set<std::string> names;
    uint32_t end = VORLANE_TEST_MATCHED;
    for (VorlaneTestInfo info{}; VorlaneGetTestInfo(end, &info) == 0; ++end) {
        ASSERT_NE(info.name, nullptr);
        EXPECT_TRUE(names.insert(info.name).second) << info.name << " names two codes";
        EXPECT_LE(info.kind, uint32_t{VORLANE_TEST_KIND_REGEX});
    }
    EXPECT_GT(end, uint32_t{VORLANE_TEST_PREFILTERED});
    for (uint32_t test = end; test < end + 64; ++test) {
        VorlaneTestInfo info{};
        EXPECT_EQ(VorlaneGetTestInfo(test, &info), -1) << test;
    }
    const struct {
        uint32_t test;
        const char* name;
        const char* label;
        uint32_t kind;
        uint32_t hex;
    } known[] = {
        {VORLANE_TEST_DORMANT, "dormant", "dormant", VORLANE_TEST_KIND_WALK, 0},
        {VORLANE_TEST_TTL, "ttl", "ttl", VORLANE_TEST_KIND_COMPARISON, 0},
        {VORLANE_TEST_IP_FLAG, "ip_flag", "ip_flag", VORLANE_TEST_KIND_COMPARISON, 1},
        {VORLANE_TEST_TCP_FLAG, "tcp_flag", "tcp_flag", VORLANE_TEST_KIND_TCP_FLAGS, 1},
        {VORLANE_TEST_ICMP_TYPE, "type", "ICMP type", VORLANE_TEST_KIND_COMPARISON, 0},
        {VORLANE_TEST_APPLICATION, "application", "application", VORLANE_TEST_KIND_APPLICATION, 0},
        {VORLANE_TEST_SOURCE_ADDRESS, "saddr", "saddr", VORLANE_TEST_KIND_ADDRESS, 0},
        {VORLANE_TEST_REGEX, "regexpcontent", "regexpcontent", VORLANE_TEST_KIND_REGEX, 0},
    };
    for (const auto& k : known) {
        VorlaneTestInfo info{};
        ASSERT_EQ(VorlaneGetTestInfo(k.test, &info), 0);
        EXPECT_STREQ(info.name, k.name);
        EXPECT_STREQ(info.label, k.label);
        EXPECT_EQ(info.kind, k.kind) << k.name;
        EXPECT_EQ(info.hex, k.hex) << k.name;
    }
    EXPECT_EQ(VorlaneGetTestInfo(VORLANE_TEST_TTL, nullptr), -1);
}
