// Configuring a pipe from profiles: macros, application lists and pruning as the matches show them,
// compile failures and empty configurations, and the example profile.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

// Drives one pipe through configurations and judges them by the frames it then answers. Each test
// builds a ProfileSpec, has the fixture import and apply it, and offers frames: a mark of 0 means
// a rule matched, while kUntouchedMark means the pipe wrote no mark. ConfigureFailure hands back
// the reason thrown by a configuration that must fail. Debug lines and log events add up over a
// whole test, so counts cover every frame offered so far in it. A frame offered before any
// configuration has succeeded gets result -1.
class Config : public EndToEnd {};

TEST_F(Config, MacrosBecomeVariablesOfTheRules) {
    ProfileSpec profile = OneGroup({Signature(1, "rule tcp, dest = $WEB, msg = \"web\"")});
    profile.macros = {{"WEB", "(8080, 8443)", std::nullopt}, {"UNUSED", "(1)", 0}};
    Configure(profile);
    // Contains compares whole lines, so the count and the newline have to be exact.
    EXPECT_TRUE(debug.Contains("IDS load profile ok-----total signature rules : 1\n"));
    // 8443 stands only in the value of WEB, so this match needs the macro replaced in the rule; 80
    // is outside the list and shows that the port clause still limits.
    EXPECT_EQ(Offer(Tcp(8443)).mark, 0);
    EXPECT_EQ(Offer(Tcp(80)).mark, kUntouchedMark);
}

TEST_F(Config, ApplicationGroupsLimitTheirSignatureGroupsRules) {
    ProfileSpec profile;
    profile.applicationGroups = {{"Browsers", {"a.exe", "b.exe"}}, {"Anything", {"*"}}};
    profile.groups.push_back(
        {"limited", std::nullopt, "Browsers", {Signature(1, "rule tcp, dest = (80), msg = \"limited\"")}});
    profile.groups.push_back(
        {"star", std::nullopt, "Anything", {Signature(2, "rule tcp, dest = (81), msg = \"star\"")}});
    // No application group is called Nobody. The port 82 cases below expect a match with and
    // without an application name, so an unknown group name leaves the rule unlimited.
    profile.groups.push_back(
        {"unmatched", std::nullopt, "Nobody", {Signature(3, "rule tcp, dest = (82), msg = \"unmatched\"")}});
    Configure(profile);

    // A null app offers the frame without an application name: a limited rule then does not match,
    // a rule for "*" does. B.EXE against the listed b.exe shows that case is ignored.
    struct Case {
        uint16_t port;
        const char* app;
        bool matches;
    } cases[] = {
        {80, "a.exe", true}, {80, "B.EXE", true}, {80, "c.exe", false}, {80, nullptr, false},
        {81, "c.exe", true}, {81, nullptr, true}, {82, "c.exe", true},  {82, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.port) + " " + (c.app ? c.app : "(no app)"));
        EXPECT_EQ(Offer(Tcp(c.port), 0, c.app).mark == 0, c.matches);
    }
}

// Application names reach the rules as written: a window name with quotes and commas adds no clause
// (this one would have made the PASSIVE drop rule ACTIVE), Windows paths keep their backslashes.
TEST_F(Config, ApplicationNamesNeverChangeARule) {
    const std::string window = "Apache prod\", host_type = ACTIVE, app = \"httpd.exe";
    const std::string path = "C:\\Program Files\\Apache\\bin\\httpd.exe";
    const std::string folder = "D:\\servers\\";  // a backslash before the closing quote
    ProfileSpec profile;
    profile.applicationGroups = {{"Servers", {"httpd.exe", window, path, folder, "say \"hi\""}}};
    SignatureSpec drop = Signature(1, "rule tcp, dest = (80), content = \"attack\", msg = \"attack\"");
    drop.hostType = "PASSIVE";
    drop.packetProcess = "DROP";
    profile.groups.push_back({"web", std::nullopt, "Servers", {drop}});
    Configure(profile);

    const FrameSpec attack = Tcp(80, "GET /attack");
    // The window name is left out of this loop: it is in the group to show that the rule stays
    // PASSIVE and the names listed after it still match. Direction 1 is a received frame, 0 a sent
    // one.
    for (const std::string& app : {std::string("httpd.exe"), path, folder, std::string("say \"hi\"")}) {
        SCOPED_TRACE(app);
        const Answer received = Offer(attack, 1, app.c_str());
        EXPECT_EQ(received.mark, 0);
        EXPECT_EQ(received.verdict, IDS_VERDICT_DROP);
        EXPECT_EQ(Offer(attack, 0, app.c_str()).mark, kUntouchedMark) << "PASSIVE: sent frames do not match";
    }
    EXPECT_EQ(Offer(attack, 1, "other.exe").mark, kUntouchedMark);
}

// A pipe made without a network table cannot learn the host's addresses: every configuration fails
// with the same reason, and no rule ever matches.
TEST_F(Config, WithoutANetworkTableEveryConfigurationFails) {
    // The fixture already opened a pipe with a network table. It is closed before the pointer is
    // overwritten, and TearDown deletes the replacement through the same pointer.
    ClosePipe();
    pipe = TavCreateTrafficPipeEx_IDS(nullptr, &log, nullptr, nullptr);
    ASSERT_NE(pipe, nullptr);
    const ProfileSpec profile = OneGroup({Signature(1, "rule tcp, dest = (80), msg = \"web\"")});
    EXPECT_EQ(ConfigureFailure(profile), "Vorlane : pNetPortMgr is NULL");
    EXPECT_EQ(ConfigureFailure(profile), "Vorlane : pNetPortMgr is NULL") << "and again";
    EXPECT_EQ(ThrownReason([&] { pipe->CheckAddressChange(); }), "Vorlane : pNetPortMgr is NULL");
    const Answer answer = Offer(Tcp(80));
    EXPECT_EQ(answer.mark, kUntouchedMark);
    EXPECT_NE(answer.verdict, IDS_VERDICT_DROP);
}

TEST_F(Config, DisabledGroupsAndSignaturesDoNotMatch) {
    SignatureSpec off = Signature(2, "rule tcp, dest = (81), msg = \"off\"");
    off.enable = 0;
    ProfileSpec profile = OneGroup({Signature(1, "rule tcp, dest = (80), msg = \"on\""), off});
    profile.groups.push_back(
        {"off group", 0, "", {Signature(3, "rule tcp, dest = (82), msg = \"off group\"")}});
    profile.groups.push_back(
        {"last", std::nullopt, "", {Signature(4, "rule tcp, dest = (83), msg = \"last\"")}});
    Configure(profile);
    // Two of the four signatures remain: one is disabled itself, another sits in a disabled group.
    EXPECT_TRUE(debug.Contains("IDS load profile ok-----total signature rules : 2\n"));
    for (uint16_t port : {uint16_t{80}, uint16_t{81}, uint16_t{82}, uint16_t{83}}) Offer(Tcp(port));
    EXPECT_EQ(Matches("on"), 1u);
    // The signature "last" is the fourth in the profile but only the second rule kept, so its
    // message comes out right only if the numbering allows for the dropped ones.
    EXPECT_EQ(Matches("last"), 1u) << "rule numbers still lead to the right signature";
    EXPECT_EQ(log.EventCount(), 2u);
}

TEST_F(Config, ACompileFailureLeavesNoRulesButAReadyPipe) {
    // A working configuration comes first, so that port 80 below can show that its rule is gone
    // after the failure.
    Configure(OneGroup({Signature(1, "rule tcp, dest = (80)")}));
    EXPECT_EQ(ConfigureFailure(OneGroup({Signature(1, "rule tcp, dest = (80), content = \"x\" Q")})),
              "Vorlane0 : UseNewConfig -- parser profile failed");
    for (uint16_t port : {uint16_t{80}, uint16_t{81}}) {
        const Answer answer = Offer(Tcp(port));
        // Result 0 with a written PASS verdict tells this state from a pipe that was never
        // configured, which answers -1 as in the next test.
        EXPECT_EQ(answer.result, 0);
        EXPECT_EQ(answer.verdict, IDS_VERDICT_PASS);
        EXPECT_EQ(answer.mark, kUntouchedMark);
    }
    EXPECT_EQ(log.EventCount(), 0u);
}

TEST_F(Config, AFirstConfigurationThatFailsLeavesThePipeUnconfigured) {
    EXPECT_EQ(ConfigureFailure(OneGroup({Signature(1, "rule tcp dest = (80)")})),
              "Vorlane0 : UseNewConfig -- parser profile failed");
    EXPECT_EQ(Offer(Tcp(80)).result, -1);
}

// A profile whose signatures are all disabled is not an error: UseNewConfig does not throw,
// reports the debug line and keeps the old rules, unlike a compile failure, which clears them.
TEST_F(Config, NoRuleToWriteKeepsThePreviousRules) {
    Configure(OneGroup({Signature(1, "rule tcp, dest = (80)")}));
    SignatureSpec off = Signature(1, "rule tcp, dest = (81)");
    off.enable = 0;
    Configure(OneGroup({off}));
    EXPECT_TRUE(debug.Contains("No rule is found in the IDS\n"));
    EXPECT_EQ(Offer(Tcp(80)).mark, 0) << "the previous rule still matches";
}

TEST_F(Config, TheExampleProfileConfiguresThirtyRules) {
    CXmlProfileStore store;
    store.LoadFile(std::string(VORLANE_SOURCE_DIR) + "/examples/profile.xml");
    LibraryPtr library(TavCreateIdsSignatureLib());
    const DmHandle root = store.OpenRootElement();
    library->Import(&store, root);
    store.CloseElement(root);
    pipe->UseNewConfig(library.get());
    // Four enabled groups with 10, 9, 6 and 5 signatures; the disabled group is dropped.
    EXPECT_TRUE(debug.Contains("IDS load profile ok-----total signature rules : 30\n"));

    // The path spells its parent directory steps as %2e%2e, the percent-encoded form of two dots.
    FrameSpec traversal = Tcp(8080, "GET /a/%2e%2e/%2e%2e/etc/hosts HTTP/1.0\r\n\r\n");
    const Answer answer = Offer(traversal, 1, "nginx.exe");
    EXPECT_EQ(answer.verdict, IDS_VERDICT_DROP);
    EXPECT_EQ(Matches("HTTP directory traversal"), 1u);
    EXPECT_EQ(Offer(traversal, 1, "other.exe").mark, kUntouchedMark) << "limited to the web servers";
}

}  // namespace
