// Signature links: how the link scan ties compiled rules to their targets (result codes, dormant
// targets, expiration values) and what a match writes into the pipe's activation state.
#include <gtest/gtest.h>

#include "engine/link_activation.h"
#include "engine/rules.h"
#include "pipe_fixture.h"

namespace {

// Configures small profiles in which one signature links to another, then checks two stages. First
// the scan, run as part of UseNewConfig, turns link texts into rule pointers and makes the targets
// dormant. Then frames are offered, and a match of a source rule arms its target in the pipe's
// activation state, with the tick count set by the test so that times are exact. Rules are looked
// up by number after configuring, because a new configuration brings new rules.
class LinkScan : public PipeTest {
  protected:
    // Signature 1 (TCP port 80) links to signature 2 (TCP port 81).
    static ProfileSpec SourceAndTarget(int time = 5000, std::optional<int> packets = 3) {
        SignatureSpec source = Signature(1, "rule tcp, dest = (80), msg = \"source\"");
        source.links = {SignatureId(2)};
        SignatureSpec target = Signature(2, "rule tcp, dest = (81), msg = \"target\"");
        target.expirationTime = time;
        // Without a packet count the link still activates the target, but it is not counted and
        // records no session.
        target.expirationPackets = packets;
        return OneGroup({source, target});
    }

    const IDS_RULE_SET& Rules() const { return pipe->Rules(); }
    // What matching changes lives in the pipe's activation state, not in the rules.
    IDS_RULE_ACTIVATION& StateOf(const IDS_RULE* rule) { return IdsActivationOf(pipe->Activation(), rule); }
    uint32_t LinkFlag(const IDS_RULE* rule, uint32_t link) {
        // The flags of all rules share one array, and firstLink is where this rule's part starts:
        // with firstLink 2, link 1 is entry 3.
        return pipe->Activation().linkActive[StateOf(rule).firstLink + link];
    }
};

TEST_F(LinkScan, TiesTheSourceRuleToItsDormantTarget) {
    Configure(SourceAndTarget());
    IDS_RULE* source = IdsFindRuleById(Rules(), 1);
    IDS_RULE* target = IdsFindRuleById(Rules(), 2);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(target, nullptr);
    ASSERT_EQ(source->linkCount, 1u);
    EXPECT_EQ(source->links[0], target);
    // Resolving a link does not activate it; the flag is set only when the source matches.
    EXPECT_EQ(LinkFlag(source, 0), 0u);
    EXPECT_EQ(source->initialState, IDS_RULE_ALWAYS_ACTIVE);
    EXPECT_EQ(target->initialState, IDS_RULE_INACTIVE);
    EXPECT_EQ(StateOf(target).activeState, IDS_RULE_INACTIVE) << "and so it starts";
    EXPECT_EQ(target->activeDuration, 5000u);
    EXPECT_EQ(target->packetLimit, 3u);
    // The list holds rules that have links of their own, so the target is not in it.
    ASSERT_EQ(Rules().linked.count, 1u);
    ASSERT_NE(Rules().linked.rules, nullptr);
    EXPECT_EQ(Rules().linked.rules[0], source);
    EXPECT_TRUE(pipe->EngineReady());
}

TEST_F(LinkScan, LinkTextsThatNameNoSignatureAreDropped) {
    SignatureSpec source = Signature(1, "rule tcp, dest = (80)");
    // Only the middle text names a signature of the profile. The resolved links close up, so it
    // becomes links[0] and linkCount is 1.
    source.links = {SignatureId(9), SignatureId(2), SignatureId(8)};
    SignatureSpec target = Signature(2, "rule tcp, dest = (81)");
    target.expirationTime = 100;
    SignatureSpec self = Signature(3, "rule tcp, dest = (82)");
    self.links = {SignatureId(3)};  // a signature never links to itself
    Configure(OneGroup({source, target, self}));
    ASSERT_EQ(IdsFindRuleById(Rules(), 1)->linkCount, 1u);
    EXPECT_EQ(IdsFindRuleById(Rules(), 1)->links[0], IdsFindRuleById(Rules(), 2));
    EXPECT_EQ(IdsFindRuleById(Rules(), 3)->linkCount, 0u);
    EXPECT_EQ(IdsFindRuleById(Rules(), 3)->initialState, IDS_RULE_ALWAYS_ACTIVE);
    EXPECT_EQ(Rules().linked.count, 2u) << "both linked rules are listed, even without resolved links";
}

TEST_F(LinkScan, ATargetWithoutExpirationTimeFailsTheScan) {
    // An expiration time of 0 is refused for a link target. UseNewConfig throws, but by then the
    // new rules have replaced the old ones.
    EXPECT_EQ(ConfigureFailure(SourceAndTarget(0)), "Vorlane : Scan for Signature Links Error.");
    EXPECT_FALSE(pipe->EngineReady());
    EXPECT_NE(IdsFindRuleById(Rules(), 1), nullptr) << "the new rules stay";
}

// A pipe that was ready keeps matching after a failed scan, with the new rules: its activation state is
// theirs (before, it kept the earlier profile's, and the next frame read past it).
TEST_F(LinkScan, AFailedScanAfterAWorkingProfileLeavesTheActivationOfTheNewRules) {
    Configure(OneGroup({Signature(1, "rule tcp, dest = (80), msg = \"plain\"")}));
    ASSERT_TRUE(pipe->EngineReady());
    EXPECT_EQ(ConfigureFailure(SourceAndTarget(0)), "Vorlane : Scan for Signature Links Error.");
    ASSERT_FALSE(Rules().activated.empty()) << "the scan got as far as the source rule";
    // The state has one entry more than the list of activated rules; the twin comparison in
    // ipv6_twin.h likewise starts at entry 1.
    EXPECT_EQ(pipe->Activation().rules.size(), Rules().activated.size() + 1);
    FrameSpec toPort80;
    toPort80.destinationPort = 80;
    EXPECT_EQ(Offer(toPort80).result, 0);
}

// The import's process-wide count belongs to whichever library was imported last; the scan counts the
// links of the copy it is given, whatever that count says.
TEST_F(LinkScan, TheScanCountsTheLinksOfTheLibraryItIsGiven) {
    SignatureSpec second = Signature(3, "rule tcp, dest = (82), msg = \"second\"");
    second.links = {SignatureId(2)};
    ProfileSpec profile = SourceAndTarget();
    profile.groups[0].signatures.push_back(second);
    // Imported here and not through Configure, so that the count can be changed between the import
    // and UseNewConfig. The twin misses these steps, which is fine as long as no frame is offered.
    LibraryPtr library(ImportProfile(profile));
    // The library has two linked rules, signatures 1 and 3, so 0 and 1 are too low and 7 is too
    // high.
    for (uint32_t counted : {0u, 1u, 7u}) {
        SCOPED_TRACE(counted);
        g_idsLinkedRuleCount = counted;
        pipe->UseNewConfig(library.get());
        EXPECT_EQ(IdsFindRuleById(Rules(), 1)->linkCount, 1u);
        // Signatures 1 and 3 share the target 2, and each keeps its own link to it.
        EXPECT_EQ(IdsFindRuleById(Rules(), 3)->linkCount, 1u);
        EXPECT_EQ(IdsFindRuleById(Rules(), 2)->initialState, IDS_RULE_INACTIVE);
        ASSERT_EQ(Rules().linked.count, 2u);
        EXPECT_EQ(Rules().linked.rules[0], IdsFindRuleById(Rules(), 1));
        EXPECT_EQ(Rules().linked.rules[1], IdsFindRuleById(Rules(), 3));
        EXPECT_EQ(g_idsLinkedRuleCount, counted) << "the scan leaves the import's count alone";
    }
}

TEST_F(LinkScan, ASecondScanOverTheSameRulesIsRefused) {
    Configure(SourceAndTarget());
    // Configure has already run the scan through UseNewConfig, so this call is the second one for
    // these rules.
    EXPECT_EQ(pipe->ScanSignatureLinks(), -2);
}

TEST_F(LinkScan, ProfilesBefore110AreNotScanned) {
    ProfileSpec profile = SourceAndTarget();
    profile.version = "1.0.5";
    Configure(profile);
    EXPECT_EQ(IdsFindRuleById(Rules(), 1)->linkCount, 0u);
    // Without a scan nobody would ever arm the target, so it has to stay active from the start.
    EXPECT_EQ(IdsFindRuleById(Rules(), 2)->initialState, IDS_RULE_ALWAYS_ACTIVE);
    EXPECT_EQ(Rules().linked.rules, nullptr);
}

// ---- Activation by a match ---------------------------------------------------------------------------

TEST_F(LinkScan, AMatchArmsTheTargetAndRecordsTheSession) {
    Configure(SourceAndTarget());
    platform::SetTickCountForTest(123456);
    FrameSpec frame;
    frame.source = 0x0A000001;
    frame.destination = 0x0A000002;
    frame.sourcePort = 40000;
    frame.destinationPort = 80;
    ASSERT_EQ(Offer(frame).result, 0);

    IDS_RULE* source = IdsFindRuleById(Rules(), 1);
    IDS_RULE* target = IdsFindRuleById(Rules(), 2);
    // The second bit is there because the target has a packet limit, 3; without one only
    // IDS_RULE_ACTIVATED is set.
    EXPECT_EQ(StateOf(target).activeState, IDS_RULE_ACTIVATED | IDS_RULE_ACTIVATED_WITH_LIMIT);
    EXPECT_EQ(StateOf(target).activatedAt, 123456u);
    EXPECT_EQ(StateOf(target).activationRefs, 1u);
    EXPECT_EQ(LinkFlag(source, 0), 1u);
    EXPECT_EQ(StateOf(source).activeLinks, 1u);
    // The match that opens the session is not itself counted as a session packet.
    EXPECT_EQ(StateOf(source).sessionPackets, 0u);
    EXPECT_EQ(StateOf(source).sessionSrcAddr, NetAddress(0x0A000001));
    EXPECT_EQ(StateOf(source).sessionDstAddr, NetAddress(0x0A000002));
    // Ports are kept in network byte order, so on a little-endian host 80 (0x0050) is stored as
    // 0x5000.
    EXPECT_EQ(StateOf(source).sessionSrcPort, platform::HostToNet16(40000));
    EXPECT_EQ(StateOf(source).sessionDstPort, platform::HostToNet16(80));

    // A second match of the source neither counts the target twice nor loses the link.
    ASSERT_EQ(Offer(frame).result, 0);
    // The link's flag is already 1, so the repeated match adds no reference. A count of 2 would no
    // longer agree with the single active link.
    EXPECT_EQ(StateOf(target).activationRefs, 1u);
    EXPECT_EQ(StateOf(source).activeLinks, 1u);
}

TEST_F(LinkScan, AnExpiredTargetIsDetachedFromItsSource) {
    Configure(SourceAndTarget());
    platform::SetTickCountForTest(1000);
    ASSERT_EQ(Offer({}).result, 0);
    // Armed at 1000 with a duration of 5000, the target is exactly 5000 old at 6000: reaching the
    // duration already counts as expired.
    platform::SetTickCountForTest(6000);
    FrameSpec toTarget;
    toTarget.destinationPort = 81;
    // The fixture presets mark to -9 before inspecting, so -9 means that no match wrote it.
    EXPECT_EQ(Offer(toTarget).mark, -9) << "expired";
    IDS_RULE* source = IdsFindRuleById(Rules(), 1);
    IDS_RULE* target = IdsFindRuleById(Rules(), 2);
    EXPECT_EQ(StateOf(target).activeState, IDS_RULE_INACTIVE);
    // Expiry takes back all that arming did: the target's reference, the source's link flag and
    // its count of active links go together.
    EXPECT_EQ(StateOf(target).activationRefs, 0u);
    EXPECT_EQ(LinkFlag(source, 0), 0u);
    EXPECT_EQ(StateOf(source).activeLinks, 0u);
}

TEST_F(LinkScan, ALinkWithoutPacketLimitOnlyStampsTheTime) {
    Configure(SourceAndTarget(5000, std::nullopt));
    platform::SetTickCountForTest(777);
    ASSERT_EQ(Offer({}).result, 0);
    IDS_RULE* source = IdsFindRuleById(Rules(), 1);
    IDS_RULE* target = IdsFindRuleById(Rules(), 2);
    EXPECT_EQ(StateOf(target).activeState, IDS_RULE_ACTIVATED);
    EXPECT_EQ(StateOf(target).activatedAt, 777u);
    // References, active links and link flags track only links whose target has a packet limit, so
    // all three stay 0 although the target is active.
    EXPECT_EQ(StateOf(target).activationRefs, 0u);
    EXPECT_EQ(StateOf(source).activeLinks, 0u);
    EXPECT_EQ(LinkFlag(source, 0), 0u);
    EXPECT_EQ(StateOf(source).sessionSrcAddr, 0u) << "no session without a counted link";
}

TEST_F(LinkScan, AnIcmpSourceRecordsAddressesButNoPorts) {
    SignatureSpec source = Signature(1, "rule icmp, type = 8");
    source.links = {SignatureId(2)};
    SignatureSpec target = Signature(2, "rule tcp, dest = (81)");
    target.expirationTime = 100;
    // The limit is needed here: without it the link would not be counted and no session would be
    // recorded.
    target.expirationPackets = 2;
    Configure(OneGroup({source, target}));
    FrameSpec ping;
    // Protocol 1 is ICMP, which has no ports, so both session ports stay 0 while the addresses are
    // filled in.
    ping.protocol = 1;
    ASSERT_EQ(Offer(ping).result, 0);
    IDS_RULE* rule = IdsFindRuleById(Rules(), 1);
    EXPECT_EQ(StateOf(rule).activeLinks, 1u);
    EXPECT_EQ(StateOf(rule).sessionSrcAddr, NetAddress(ping.source));
    EXPECT_EQ(StateOf(rule).sessionSrcPort, 0u);
    EXPECT_EQ(StateOf(rule).sessionDstPort, 0u);
}

TEST_F(LinkScan, NoActivationWhileTheRecordedVersionIsOlder) {
    Configure(SourceAndTarget());
    // Set after Configure, so the links are already resolved and the target is dormant; only the
    // match sees the older version.
    g_idsProfileVersion = 0x0100FFFF;
    ASSERT_EQ(Offer({}).result, 0);
    EXPECT_EQ(StateOf(IdsFindRuleById(Rules(), 2)).activeState, IDS_RULE_INACTIVE);
    // Not even the time is stamped, unlike a link without a packet limit.
    EXPECT_EQ(StateOf(IdsFindRuleById(Rules(), 2)).activatedAt, 0u);
    EXPECT_EQ(StateOf(IdsFindRuleById(Rules(), 1)).activeLinks, 0u);
}

// ---- Finding the signature behind a rule ----------------------------------------------------------------

TEST_F(LinkScan, RuleNumbersArePositionsInThePrivateCopy) {
    ProfileSpec profile;
    profile.groups.push_back({"a",
                              std::nullopt,
                              "",
                              {Signature(1, "rule tcp, dest = (1)"), Signature(2, "rule tcp, dest = (2)")}});
    // An empty group takes no number: group a holds 1 and 2, and the first signature of c is 3.
    profile.groups.push_back({"b", std::nullopt, "", {}});
    profile.groups.push_back({"c", std::nullopt, "", {Signature(3, "rule tcp, dest = (3)")}});
    Configure(profile);
    for (uint32_t id = 1; id <= 3; ++id) {
        SCOPED_TRACE(id);
        IIdsSignature* signature = pipe->SearchIdsSignatureByRuleID(id);
        ASSERT_NE(signature, nullptr);
        char text[40] = {};
        signature->GetId(text);
        EXPECT_EQ(std::string(text), SignatureId(id));
    }
    // Numbers start at 1, so 0 and 4 lie just outside the three signatures.
    EXPECT_EQ(pipe->SearchIdsSignatureByRuleID(0), nullptr);
    EXPECT_EQ(pipe->SearchIdsSignatureByRuleID(4), nullptr);
    // Made without NewPipe and so without a twin, which is enough for a pipe that is offered no
    // frame.
    CTrafficPipe unconfigured(&log, &network, nullptr);
    EXPECT_EQ(unconfigured.SearchIdsSignatureByRuleID(1), nullptr);
}

}  // namespace
