// The configuration compile: the rule text written for macros, plain rules and application lists,
// pruning of disabled groups and signatures, and what survives each failure.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "engine/rules.h"
#include "pipe_fixture.h"

namespace {

// Feeds profiles built in memory to a traffic pipe and checks the rule text, the compiled rules,
// the debug lines and the pruned library copy that result. A test fills a ProfileSpec, passes it
// to Configure, or to ConfigureFailure when an exception is expected, and then reads the pipe's
// state or offers it a packet. Several tests configure the same pipe twice, because text, rules,
// library copy and ready flag are replaced at different stages and can come from different
// configurations after a failure.
class ConfigCompile : public PipeTest {
  protected:
    std::string Text() const { return pipe->RuleText() != nullptr ? pipe->RuleText() : "<none>"; }
    std::string TotalLine(int total) const {
        return "IDS load profile ok-----total signature rules : " + std::to_string(total) + "\n";
    }
};

// The three sample rules differ in protocol, so a test can tell from a compiled rule's protocol
// which signature it came from.
const char* const kWeb = "rule tcp, dest = (80), msg = \"web\"";
const char* const kDns = "rule udp, dest = (53), msg = \"dns\"";
const char* const kPing = "rule icmp, type = 8, msg = \"ping\"";

TEST_F(ConfigCompile, MacroAndOneSignatureGiveTheExactText) {
    ProfileSpec profile = OneGroup({Signature(1, "rule tcp, dest = $N, msg = \"web\"")});
    profile.macros.push_back({"N", "(80)", 1});
    Configure(profile);
    // The macro reference stays unexpanded in the text; the engine resolves $N when it compiles. A
    // macro statement ends in "\n;" whereas a rule ends in ";\n".
    EXPECT_EQ(Text(), "var N=(80)\n;rule tcp, dest = $N, msg = \"web\";\n");
    EXPECT_TRUE(debug.Contains(TotalLine(1)));
    EXPECT_TRUE(pipe->EngineReady());
    IDS_RULE* rule = IdsFindRuleById(pipe->Rules(), 1);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->protocol, IDS_PROTO_TCP);
}

TEST_F(ConfigCompile, MacrosAreWrittenUnlessSwitchedOff) {
    ProfileSpec profile = OneGroup({Signature(1, kWeb)});
    // std::nullopt stands for a macro without an enable flag, which is written like one that is
    // switched on. Only an explicit 0 leaves it out.
    profile.macros = {{"UNSET", "(1)", std::nullopt}, {"OFF", "(2)", 0}, {"ON", "(3)", 1}};
    Configure(profile);
    EXPECT_EQ(Text(), std::string("var UNSET=(1)\n;var ON=(3)\n;") + kWeb + ";\n");
}

TEST_F(ConfigCompile, SignaturesKeepZoneOrderAcrossGroupsAndProtocols) {
    ProfileSpec profile;
    profile.groups.push_back({"g1", std::nullopt, "", {Signature(1, kWeb), Signature(2, kPing)}});
    // A group without signatures adds no text and uses up no rule id, so the DNS signature after
    // it still becomes rule 3.
    profile.groups.push_back({"g2", std::nullopt, "", {}});
    profile.groups.push_back({"g3", std::nullopt, "", {Signature(3, kDns)}});
    Configure(profile);
    EXPECT_EQ(Text(), std::string(kWeb) + ";\n" + kPing + ";\n" + kDns + ";\n");
    EXPECT_TRUE(debug.Contains(TotalLine(3)));
    // rule k is the k-th signature, whatever its protocol
    ASSERT_NE(IdsFindRuleById(pipe->Rules(), 2), nullptr);
    EXPECT_EQ(IdsFindRuleById(pipe->Rules(), 2)->protocol, IDS_PROTO_ICMP);
    ASSERT_NE(IdsFindRuleById(pipe->Rules(), 3), nullptr);
    EXPECT_EQ(IdsFindRuleById(pipe->Rules(), 3)->protocol, IDS_PROTO_UDP);
}

TEST_F(ConfigCompile, ApplicationListsFromLinkedApplicationGroups) {
    struct Case {
        const char* name;
        std::string link;
        std::string ending;
    } cases[] = {
        {"two executables", "Browsers", ",app=\"a.exe,b.exe\";\n"},
        {"the list \"*\"", "Everything", ";\n"},
        {"a link to no group", "Missing", ";\n"},
        {"a link in other letter case", "browsers", ";\n"},
        {"a group without items", "Empty", ";\n"},
        {"the first of two equal names", "Twice", ",app=\"first.exe\";\n"},
        {"no link", "", ";\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProfileSpec profile;
        profile.applicationGroups = {{"Browsers", {"a.exe", "b.exe"}},
                                     {"Everything", {"*"}},
                                     {"Empty", {}},
                                     {"Twice", {"first.exe"}},
                                     {"Twice", {"second.exe"}}};
        // Two signatures share the group, which shows that the list is appended to each of its
        // rules and not just to the first or last.
        profile.groups.push_back({"g", std::nullopt, c.link, {Signature(1, kWeb), Signature(2, kDns)}});
        // The same pipe is configured again for each case, so every text must fully replace the
        // one before it.
        Configure(profile);
        EXPECT_EQ(Text(), kWeb + c.ending + kDns + c.ending);
    }
}

TEST_F(ConfigCompile, LinksWithoutApplicationZoneGivePlainRules) {
    ProfileSpec profile;
    // The link names a group, but the profile defines no application groups at all. The link is
    // then ignored and the rule applies without an application list.
    profile.groups.push_back({"g", std::nullopt, "Browsers", {Signature(1, kWeb)}});
    Configure(profile);
    EXPECT_EQ(Text(), std::string(kWeb) + ";\n");
}

// A disabled signature is dropped unless it has links, and a disabled group is dropped unless one
// of its signatures has links. Signatures 1, 3, 4, 5 and 7 remain and become rules 1 to 5, so from
// the second rule on, rule ids and signature numbers differ.
TEST_F(ConfigCompile, PruningDropsWhatCanNeverFire) {
    SignatureSpec disabled = Signature(2, kDns);
    disabled.enable = 0;
    SignatureSpec disabledLinked = Signature(3, "rule udp, dest = (54)");
    disabledLinked.enable = 0;
    disabledLinked.links = {SignatureId(1)};
    SignatureSpec target = Signature(1, kWeb);
    target.expirationTime = 1000;
    SignatureSpec inDisabledGroup = Signature(4, kPing);
    // Signature 4 is disabled and has no links, yet it stays, because signature 5 keeps the whole
    // group and no pruning happens inside it.
    inDisabledGroup.enable = 0;
    SignatureSpec linkedInDisabledGroup = Signature(5, "rule tcp, dest = (25)");
    linkedInDisabledGroup.links = {SignatureId(1)};

    ProfileSpec profile;
    profile.groups.push_back({"kept", std::nullopt, "", {target, disabled, disabledLinked}});
    // Signature 6 is itself enabled, but it goes with its group, which is disabled and holds no
    // link.
    profile.groups.push_back({"off", 0, "", {Signature(6, "rule tcp, dest = (21)")}});
    profile.groups.push_back({"off but linked", 0, "", {inDisabledGroup, linkedInDisabledGroup}});
    profile.groups.push_back({"on", 1, "", {Signature(7, "rule tcp, dest = (22)")}});
    IIdsSignatureLib* library = Configure(profile);

    EXPECT_EQ(Text(), std::string(kWeb) + ";\nrule udp, dest = (54);\n" + kPing +
                          ";\nrule tcp, dest = (25);\n" + "rule tcp, dest = (22);\n");
    EXPECT_TRUE(debug.Contains(TotalLine(5)));

    // The private copy has been pruned the same way; the host's library is untouched.
    IIdsSignatureGroupZone* copied = pipe->Library()->GetIdsGlobal()->GetIdsSignatureGroupZone();
    ASSERT_EQ(copied->GetSignatureGroupCount(), 3u);
    EXPECT_EQ(copied->GetSignatureGroupAt(0)->GetIdsSignatureCount(), 2u);
    EXPECT_EQ(library->GetIdsGlobal()->GetIdsSignatureGroupZone()->GetSignatureGroupCount(), 4u);
    // The signatures of a disabled group that keeps a linked one count as enabled again.
    int32_t enable = -1;
    // The result -1 means that no flag is set, and the value written is then the default 1.
    // Starting from -1 shows that the call did write it.
    EXPECT_EQ(copied->GetSignatureGroupAt(1)->GetIdsSignatureAt(0)->GetEnable(&enable), -1);
    EXPECT_EQ(enable, 1);

    // After the link scan the disabled linked signature's rule is dormant; the others are active.
    EXPECT_EQ(IdsFindRuleById(pipe->Rules(), 2)->initialState, IDS_RULE_INACTIVE);
    EXPECT_EQ(IdsFindRuleById(pipe->Rules(), 2)->linkCount, 0u);
    EXPECT_EQ(IdsFindRuleById(pipe->Rules(), 1)->initialState, IDS_RULE_INACTIVE) << "a link target";
    // Rule 3 is signature 4, which was disabled in the profile. Its flag was cleared along with
    // its group's, so it is active from the start.
    EXPECT_EQ(IdsFindRuleById(pipe->Rules(), 3)->initialState, IDS_RULE_ALWAYS_ACTIVE);
    EXPECT_EQ(IdsFindRuleById(pipe->Rules(), 5)->initialState, IDS_RULE_ALWAYS_ACTIVE);
}

TEST_F(ConfigCompile, NothingToWriteLeavesThePreviousRulesInForce) {
    Configure(OneGroup({Signature(1, kWeb)}));
    const std::string before = Text();

    SignatureSpec off = Signature(2, kDns);
    off.enable = 0;
    ProfileSpec nothing = OneGroup({off});
    nothing.groups.push_back({"off", 0, "", {Signature(3, kPing)}});
    Configure(nothing);
    EXPECT_TRUE(debug.Contains("No rule is found in the IDS\n"));
    EXPECT_EQ(Text(), before);
    // The enabled group stays although its only signature was dropped; the disabled group is gone.
    EXPECT_EQ(pipe->Library()->GetIdsGlobal()->GetIdsSignatureGroupZone()->GetSignatureGroupCount(), 1u)
        << "the library copy is replaced";
    // The old web rule still matches, but the new copy holds no signature behind it.
    debug.lines.clear();
    // Rules and library copy now come from different configurations: the packet matches old rule
    // 1, the search for its signature fails, and the result is -1 without an event.
    EXPECT_EQ(Offer({}).result, -1);
    EXPECT_TRUE(debug.Contains("***IDS SearchIdsSignatureByRuleID failed\n"));
    EXPECT_EQ(log.EventCount(), 0u);
}

TEST_F(ConfigCompile, NothingToWriteBeforeAnyConfigurationLeavesThePipeUnready) {
    ProfileSpec empty;
    Configure(empty);
    EXPECT_TRUE(debug.Contains("No rule is found in the IDS\n"));
    EXPECT_EQ(pipe->RuleText(), nullptr);
    EXPECT_FALSE(pipe->EngineReady());
    // The compile stops before the host is asked for its addresses, so an empty profile costs no
    // call to the network table.
    EXPECT_EQ(network.CallCount(), 0u);
}

TEST_F(ConfigCompile, AnEnabledMacroAloneCompilesToNoRules) {
    ProfileSpec profile;
    profile.macros.push_back({"A", "(1)", 1});
    Configure(profile);
    // One macro is enough text to get past the "No rule is found" exit, so the compile runs,
    // succeeds with a total of 0 and makes the pipe ready.
    EXPECT_EQ(Text(), "var A=(1)\n;");
    EXPECT_TRUE(debug.Contains(TotalLine(0)));
    EXPECT_TRUE(pipe->EngineReady());
    EXPECT_EQ(pipe->Rules().tcpRules, nullptr);
}

TEST_F(ConfigCompile, ASyntaxErrorLeavesNoRulesAndTheReadyFlagAsItWas) {
    // First configuration fails: not ready, so packets are not even looked at.
    EXPECT_EQ(ConfigureFailure(OneGroup({Signature(1, "rule tcp, dest = 80")})),
              "Vorlane0 : UseNewConfig -- parser profile failed");
    EXPECT_FALSE(pipe->EngineReady());
    // The text is stored before it is parsed, so after a failure it shows the input that was
    // rejected.
    EXPECT_EQ(std::string(pipe->RuleText()), "rule tcp, dest = 80;\n");
    EXPECT_EQ(Offer({}).result, -1);

    Configure(OneGroup({Signature(1, kWeb)}));
    ASSERT_TRUE(pipe->EngineReady());
    EXPECT_EQ(ConfigureFailure(OneGroup({Signature(1, "rule tcpx, dest = (80)")})),
              "Vorlane0 : UseNewConfig -- parser profile failed");
    // A failed compile does not clear the ready flag, but the old rules are already gone. Packets
    // are therefore inspected against nothing and pass with result 0, unlike the -1 of a pipe that
    // was never ready.
    EXPECT_TRUE(pipe->EngineReady());
    EXPECT_EQ(pipe->Rules().tcpRules, nullptr);
    const Answer answer = Offer({});
    EXPECT_EQ(answer.result, 0);
    EXPECT_EQ(answer.verdict, IDS_VERDICT_PASS);
    EXPECT_EQ(log.EventCount(), 0u);
}

TEST_F(ConfigCompile, AModelFailureIsReportedAndReplaced) {
    Configure(OneGroup({Signature(1, kWeb)}));
    const std::string before = Text();
    debug.lines.clear();

    SignatureSpec nameless = Signature(2, kDns);
    nameless.name = "";
    // The failure comes while the library is being copied, before any rule text is written. So the
    // old text, rules and ready flag all survive, which is not the case after a syntax error.
    EXPECT_EQ(ConfigureFailure(OneGroup({nameless})), "Vorlane : UseNewConfig -- Import() profile failed");
    // The last line is the pipe's report of what the library copy threw, without location.
    ASSERT_FALSE(debug.lines.empty());
    const std::string& reported = debug.lines.back();
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(reported.rfind("=======EXCEPTION: WexException ====", 0), 0u) << reported;
    EXPECT_NE(reported.find("Reason:fail to import Ids global from another config\n"), std::string::npos)
        << reported;
    EXPECT_EQ(reported.find("FILE:"), std::string::npos);
    EXPECT_EQ(Text(), before);
    EXPECT_TRUE(pipe->EngineReady());
    ASSERT_NE(IdsFindRuleById(pipe->Rules(), 1), nullptr);

    // The lock is released on the way out: another thread gets through.
    std::thread other([&] { pipe->CheckAddressChange(); });
    other.join();
}

TEST_F(ConfigCompile, ANullLibraryChangesNothing) {
    Configure(OneGroup({Signature(1, kWeb)}));
    IIdsSignatureLib* copy = pipe->Library();
    EXPECT_EQ(ThrownReason([&] { pipe->UseNewConfig(nullptr); }), "Vorlane : UseNewConfig --- plib is NULL");
    // Comparing the pointers shows that the copy was not even rebuilt: the null check comes before
    // any state is replaced.
    EXPECT_EQ(pipe->Library(), copy);
}

TEST_F(ConfigCompile, AddressFailuresReachTheHostUnchanged) {
    network.SetResult(-3);
    // The host sees this message as it was thrown, whereas a model failure is replaced by the
    // pipe's own text.
    EXPECT_EQ(ConfigureFailure(OneGroup({Signature(1, kWeb)})), "failed to get network table");
    EXPECT_FALSE(pipe->EngineReady());

    // A separate pipe is needed because the fixture's pipe already has a network table. Here the
    // second argument, the table, is null, which gives a different message from a table that
    // returns an error.
    CTrafficPipe withoutTable(&log, nullptr, nullptr);
    LibraryPtr library(ImportProfile(OneGroup({Signature(1, kWeb)})));
    EXPECT_EQ(ThrownReason([&] { withoutTable.UseNewConfig(library.get()); }),
              "Vorlane : pNetPortMgr is NULL");
}

TEST_F(ConfigCompile, TheAddressesAreAskedForOnlyOnce) {
    Configure(OneGroup({Signature(1, kWeb)}));
    Configure(OneGroup({Signature(1, kDns)}));
    // The addresses obtained by the first configuration are kept, so the second one compiles
    // without asking the host again.
    EXPECT_EQ(network.CallCount(), 1u);
}

}  // namespace
