// Many pipes over one configuration (VorlaneShareConfiguration, VorlaneResetActivation) and the
// configuration's result as data (VorlaneGetConfigResult).
#include "vorlane/shared_config.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/link_activation.h"
#include "pipe_fixture.h"
#include "vorlane/config_result.h"
#include "vorlane/match_info.h"

namespace {

// Signature 1 (TCP 80, "arm") links to signature 2 (TCP 81), which is dormant until armed.
ProfileSpec LinkedProfile() {
    SignatureSpec source = Signature(1, "rule tcp, dest = (80), content = \"arm\", msg = \"source\"");
    source.links = {SignatureId(2)};
    SignatureSpec target = Signature(2, "rule tcp, dest = (81), msg = \"target\"");
    target.expirationTime = 5000;
    target.expirationPackets = 3;
    SignatureSpec other = Signature(3, "rule udp, dest = (53), msg = \"dns\"");
    return OneGroup({source, target, other});
}

class SharedConfig : public PipeTest {
  protected:
    bool Matches(CTrafficPipe& on, const FrameSpec& spec, CallSite where = CallSite()) {
        return OfferTo(on, spec, 0, "app.exe", where).mark == 0;
    }
    static FrameSpec Arming() { return TcpFrame(80, "arm"); }
    static FrameSpec ToTarget() { return TcpFrame(81); }

    static VorlaneConfigResult ResultOf(CTrafficPipe& of) {
        VorlaneConfigResult result{};
        EXPECT_EQ(VorlaneGetConfigResult(&of, &result), 0);
        return result;
    }
};

TEST_F(SharedConfig, ATargetMatchesWithTheSourcesRuleSetAndItsOwnActivation) {
    Configure(LinkedProfile());
    std::unique_ptr<CTrafficPipe> worker = NewPipe();
    debug.lines.clear();
    ASSERT_EQ(Share(*worker, *pipe), 0);
    EXPECT_TRUE(worker->SharesRulesWith(*pipe)) << "the very same rule set, not a copy";
    EXPECT_TRUE(worker->EngineReady());
    EXPECT_EQ(worker->Library(), pipe->Library());
    EXPECT_EQ(worker->RuleText(), pipe->RuleText());
    EXPECT_TRUE(debug.lines.empty()) << "nothing is compiled: " << debug.lines.front();

    ASSERT_TRUE(Matches(*pipe, Arming()));
    EXPECT_TRUE(Matches(*pipe, ToTarget())) << "armed in the source";
    EXPECT_FALSE(Matches(*worker, ToTarget())) << "still dormant in the target";
    EXPECT_TRUE(Matches(*worker, Arming()));
    EXPECT_TRUE(Matches(*worker, ToTarget()));
    EXPECT_EQ(ResultOf(*worker).outcome, VORLANE_CONFIG_LOADED);
    EXPECT_EQ(ResultOf(*worker).ruleCount, 3u);

    // The source's next configuration is its own; the target keeps the rule set it was handed.
    Configure(OneGroup({Signature(1, "rule udp, dest = (99), msg = \"new\"")}));
    EXPECT_FALSE(worker->SharesRulesWith(*pipe));
    EXPECT_TRUE(Matches(*worker, Arming()));
    pipe.reset();
    EXPECT_TRUE(Matches(*worker, Arming())) << "the configuration lives as long as a pipe holds it";
}

TEST_F(SharedConfig, WhatCannotBeShared) {
    std::unique_ptr<CTrafficPipe> worker = NewPipe();
    EXPECT_EQ(Share(*worker, *pipe), 1) << "the source is not configured";
    EXPECT_EQ(VorlaneShareConfiguration(pipe.get(), pipe.get()), -1);
    EXPECT_EQ(VorlaneShareConfiguration(nullptr, pipe.get()), -1);
    EXPECT_EQ(VorlaneShareConfiguration(worker.get(), nullptr), -1);
    EXPECT_EQ(VorlaneResetActivation(nullptr), -1);
    VorlaneConfigResult result{};
    EXPECT_EQ(VorlaneGetConfigResult(nullptr, &result), -1);
    EXPECT_EQ(VorlaneGetConfigResult(pipe.get(), nullptr), -1);
    EXPECT_EQ(ResultOf(*worker).outcome, VORLANE_CONFIG_NONE);
}

// A reload beside the running rules: a staging pipe compiles; only a compile that succeeds is handed on.
TEST_F(SharedConfig, AFailedStagingCompileLeavesTheWorkersTheirRules) {
    std::unique_ptr<CTrafficPipe> worker = NewPipe();
    Configure(LinkedProfile());
    ASSERT_EQ(Share(*worker, *pipe), 0);
    EXPECT_FALSE(ConfigureFailure(OneGroup({Signature(1, "rule tcp, dest = (80), ttl = x")})).empty());
    EXPECT_EQ(Share(*worker, *pipe), 1) << "the staging compile failed";
    EXPECT_TRUE(Matches(*worker, Arming())) << "the worker keeps the rules it had";
    Configure(OneGroup({Signature(1, "rule tcp, dest = (80), msg = \"any\"")}));
    ASSERT_EQ(Share(*worker, *pipe), 0);
    EXPECT_TRUE(Matches(*worker, TcpFrame(80, "anything")));
    EXPECT_FALSE(Matches(*worker, UdpFrame(53)));
}

TEST_F(SharedConfig, AHandOverForgetsTheTargetsMatchRecords) {
    Configure(LinkedProfile());
    std::unique_ptr<CTrafficPipe> worker = NewPipe();
    ASSERT_EQ(Share(*worker, *pipe), 0);
    ASSERT_TRUE(Matches(*worker, Arming()));
    VorlaneMatchInfo info{};
    ASSERT_EQ(VorlaneGetMatchInfo(worker.get(), &info), 0);
    EXPECT_EQ(info.ruleNumber, 1u);
    ASSERT_EQ(Share(*worker, *pipe), 0);
    EXPECT_EQ(VorlaneGetMatchInfo(worker.get(), &info), 1) << "a record of the configuration before";
}

TEST_F(SharedConfig, AResetGivesTheFreshlyConfiguredActivation) {
    Configure(LinkedProfile());
    ASSERT_TRUE(Matches(*pipe, Arming()));
    ASSERT_TRUE(Matches(*pipe, ToTarget()));
    debug.lines.clear();
    ASSERT_EQ(ResetActivation(*pipe), 0);
    EXPECT_TRUE(debug.lines.empty()) << "nothing is compiled";
    EXPECT_FALSE(Matches(*pipe, ToTarget())) << "dormant again";
    EXPECT_TRUE(pipe->Activation().live.empty());
    EXPECT_TRUE(Matches(*pipe, Arming()));
    EXPECT_TRUE(Matches(*pipe, ToTarget()));
    EXPECT_EQ(ResetActivation(*NewPipe()), 0) << "a pipe without rules resets too";
}

struct ResultCase {
    const char* name;
    ProfileSpec profile;
    int32_t outcome;
    uint32_t ruleCount;
    uint32_t ruleNumber;
    int32_t line;
    const char* token;
    const char* message;
};

TEST_F(SharedConfig, TheConfigurationsResultAsData) {
    SignatureSpec unnamed = Signature(2, "rule tcp, ttl = x");
    unnamed.name = "second";
    SignatureSpec noTime = Signature(2, "rule tcp, dest = (81)");
    ProfileSpec scanFails = OneGroup({Signature(1, "rule tcp, dest = (80)"), noTime});
    scanFails.groups[0].signatures[0].links = {SignatureId(2)};
    const ResultCase cases[] = {
        {"loaded", LinkedProfile(), VORLANE_CONFIG_LOADED, 3, 0, 0, "", ""},
        {"no rule", OneGroup({}), VORLANE_CONFIG_NO_RULE, 0, 0, 0, "", ""},
        {"compile error in a rule", OneGroup({Signature(1, "rule tcp, dest = (80)"), unnamed}),
         VORLANE_CONFIG_COMPILE_FAILED, 0, 2, 0, "x", "Missing constant behind an operator!"},
        {"link scan", scanFails, VORLANE_CONFIG_FAILED, 0, 0, 0, "", ""},
    };
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        pipe = NewPipe();
        debug.lines.clear();
        const std::string reason = ConfigureFailure(c.profile);
        const VorlaneConfigResult result = ResultOf(*pipe);
        EXPECT_EQ(result.outcome, c.outcome) << reason;
        EXPECT_EQ(result.ruleCount, c.ruleCount);
        EXPECT_EQ(result.ruleNumber, c.ruleNumber);
        EXPECT_STREQ(result.token, c.token);
        EXPECT_STREQ(result.message, c.message);
        if (c.outcome != VORLANE_CONFIG_COMPILE_FAILED) {
            EXPECT_STREQ(result.text, "");
            continue;
        }
        EXPECT_GT(result.line, 0);
        EXPECT_EQ(std::string(result.signatureId), SignatureId(2));
        EXPECT_STREQ(result.signatureName, "second");
        EXPECT_TRUE(debug.Contains(std::string(result.text) + "\n"))
            << "the described debug line says the same";
        EXPECT_NE(std::string(result.text).find("In line " + std::to_string(result.line) + ": "),
                  std::string::npos);
    }
}

TEST_F(SharedConfig, ARecompileAfterAnAddressChangeKeepsTheResult) {
    Configure(OneGroup({Signature(1, "rule tcp, saddr = $LOCALHOST, msg = \"local\"")}));
    network.Clear();
    network.AddAddress(NetAddress(0x0A000009));
    CheckAddressChange();
    const VorlaneConfigResult result = ResultOf(*pipe);
    EXPECT_EQ(result.outcome, VORLANE_CONFIG_LOADED);
    EXPECT_EQ(result.ruleCount, 1u);
}

}  // namespace
