// The engine-state objects: a rule set is released whole and stays as compiled while frames are
// matched; matchers over one rule set keep their own activation, whose list of live rules follows
// arming, counting and expiry; compile contexts keep their own errors.
#include "engine/engine_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/link_activation.h"
#include "engine/matcher.h"
#include "engine/port_tables.h"
#include "engine_test_support.h"
#include "frame_builder.h"

namespace {

// Rule 1 ("arm") links to rule 2 ("hit"); rule 3 ("plain") takes no part in links.
constexpr const char* kLinkedText =
    "rule tcp, dest = (80), content = \"arm\", msg = a;"
    "rule tcp, dest = (80), content = \"hit\", content = \"x\", msg = b;"
    "rule tcp, dest = (80), content = \"plain\", msg = c;";

// Each test works on the engine inherited from TestEngine: CompileLinked builds the rule set and
// binds the activation, Matched sends one frame through a match context and arms what the matched
// rule links to, and Live reads back which rules the activation lists. CompileLinked has to run
// before the other two, since they work on the activation it binds.
class EngineStateTest : public ::testing::Test, public TestEngine {
  protected:
    // The tick override is set through a free function and belongs to no fixture object, so a
    // frozen clock would otherwise carry over into the next test.
    void TearDown() override { platform::ClearTickCountOverride(); }

    // Compiles kLinkedText and links rule 1 to rule 2 as the pipe's link scan would.
    void CompileLinked(uint32_t packetLimit, uint32_t duration) {
        ASSERT_EQ(IdsCompileRules(compile, rules, kLinkedText), 1);
        IDS_RULE* source = IdsFindRuleById(rules, 1);
        IDS_RULE* target = IdsFindRuleById(rules, 2);
        // The helper keeps no pointer to this array, so the rule holds it from here on. linkCount
        // must agree with its length, and Matched arms links only when linkCount is not zero.
        source->links = new IDS_RULE* [1] { target };
        source->linkCount = 1;
        target->activeDuration = duration;
        target->packetLimit = packetLimit;
        // The target starts inactive, so "hit x" gives no match until rule 1 has armed rule 2.
        IdsSetInitialState(rules, target, IDS_RULE_INACTIVE);
        ASSERT_TRUE(IdsAllocateLinkedRules(rules, 1));
        // The list takes the rule that owns the links, not the rule they point to; the room for
        // that one entry is reserved just before.
        ASSERT_TRUE(IdsAppendLinkedRule(rules, source));
        // Binding comes last because the activation is built from the rule set: the initial state,
        // limits and links have to be in place by then.
        BindActivation();
    }

    // Returns the number of the matched rule, or 0 for no match, which is free because the
    // compiled rules count from 1. It is static and takes the context, so one test can drive
    // several matchers.
    static uint32_t Matched(IDS_MATCH_CONTEXT& context, const std::string& payload,
                            uint16_t sourcePort = 1234) {
        FrameSpec spec = TcpSpec(80, payload);
        spec.sourcePort = sourcePort;
        const std::vector<uint8_t> frame = BuildFrame(spec);
        IDS_RULE* rule =
            IdsMatchPacket(context, nullptr, 0, frame.data(), static_cast<int32_t>(frame.size()), 0);
        if (rule == nullptr) return 0;
        // Arming goes through the context that matched, so it changes that matcher's activation
        // and leaves others over the same rules alone.
        if (rule->linkCount != 0) IdsArmLinks(context, rule);
        return rule->ruleId;
    }

    // The rule numbers the activation lists as live, rising.
    std::vector<uint32_t> Live(const IDS_ACTIVATION& state) const {
        std::vector<uint32_t> numbers;
        for (uint32_t index : state.live) numbers.push_back(IdsActivatedRule(rules, index)->ruleId);
        // The live list holds indexes in an order the tests do not rely on, so the numbers are
        // sorted before they are compared.
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }
};

TEST_F(EngineStateTest, FreeingARuleSetReleasesEverythingItHolds) {
    CompileLinked(0, 1000);
    ASSERT_EQ(Matched(match, "arm"), 1u);
    IdsFreeRuleSet(rules);
    EXPECT_EQ(rules.tcpRules, nullptr);
    EXPECT_EQ(rules.udpRules, nullptr);
    EXPECT_EQ(rules.icmpRules, nullptr);
    EXPECT_EQ(rules.variables, nullptr);
    EXPECT_EQ(rules.tcpPorts.table, nullptr);
    EXPECT_EQ(rules.tcpPorts.candidateArrays.Count(), 0u);
    EXPECT_EQ(rules.prefilter, nullptr);
    EXPECT_EQ(rules.linked.rules, nullptr);
    EXPECT_TRUE(rules.activated.empty());
    EXPECT_EQ(rules.foldTable[static_cast<unsigned char>('a')], 'A')
        << "the fold table stays for the next compile";
    // Until it is bound again, the activation still describes the released set; bound to the empty
    // set, it holds no rules.
    BindActivation();
    EXPECT_TRUE(activation.rules.empty());
    ASSERT_EQ(IdsCompileRules(compile, rules, kLinkedText), 1) << "the set compiles again";
}

TEST_F(EngineStateTest, MatchersOverOneRuleSetKeepTheirOwnActivation) {
    CompileLinked(0, 1000);
    const IDS_CONTENT* hitEntries = IdsRuleContents(IdsFindRuleById(rules, 2));
    // Copied by value: through the pointer alone, a later write to the rule would show on both
    // sides of the comparison. The entry behind "hit" is rule 2's second content, "x".
    const IDS_CONTENT before = *hitEntries->next;

    IDS_ACTIVATION otherActivation;
    IDS_MATCH_CONTEXT other;
    IdsResetActivation(otherActivation, rules);
    other.rules = &rules;
    other.activation = &otherActivation;

    EXPECT_EQ(Matched(match, "hit x"), 0u) << "a link target starts dormant";
    EXPECT_EQ(Matched(match, "arm"), 1u);
    EXPECT_EQ(Matched(match, "hit x"), 2u) << "armed in this matcher";
    EXPECT_EQ(Matched(other, "hit x"), 0u) << "still dormant in the other one";
    // Rule 3 has no links, so this match shows that the second matcher works and that its 0 for
    // "hit x" came from the dormant rule.
    EXPECT_EQ(Matched(other, "plain"), 3u);

    const IDS_CONTENT after = *hitEntries->next;
    EXPECT_EQ(after.offset, before.offset) << "a carried start is not written into the rule";
    EXPECT_EQ(after.windowFlags, before.windowFlags);

    IdsResetActivation(activation, rules);
    EXPECT_EQ(Matched(match, "hit x"), 0u) << "a reset gives the freshly configured state";
}

// One row of the live-list test: the limits given to rule 2, and the live rules expected after
// arming and after one further packet.
struct LiveCase {
    const char* name;
    uint32_t packetLimit;
    uint32_t duration;
    std::vector<uint32_t> liveAfterArming;  // rule numbers
    uint32_t ticksLater;                    // then one packet of the session, this much later
    std::vector<uint32_t> liveAfterPacket;
};

TEST_F(EngineStateTest, TheLiveListFollowsArmingCountingAndExpiry) {
    // In the second row rule 2 is armed at tick 5000 for 1000 ticks, and the packet at 7000 finds
    // it expired. In the limited rows rule 1 is listed beside rule 2; with a limit of 1 the single
    // packet uses it up and both leave the list.
    const LiveCase cases[] = {
        {"timed, within its time", 0, 1000, {2}, 10, {2}},
        {"timed, expired at its next check", 0, 1000, {2}, 2000, {}},
        {"limited, counting until the limit", 3, 100000, {1, 2}, 10, {1, 2}},
        {"limited, the limit reached at once", 1, 100000, {1, 2}, 10, {}},
    };
    for (const LiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Limit and duration are written into the rules themselves, so each row starts from a
        // newly compiled set.
        IdsFreeRuleSet(rules);
        CompileLinked(c.packetLimit, c.duration);
        platform::SetTickCountForTest(5000);
        EXPECT_EQ(Live(activation), std::vector<uint32_t>{});
        ASSERT_EQ(Matched(match, "arm"), 1u);
        EXPECT_EQ(Live(activation), c.liveAfterArming);
        platform::SetTickCountForTest(5000 + c.ticksLater);
        Matched(match, "hit");  // rule 2 is tried (and fails its second entry): its check runs
        EXPECT_EQ(Live(activation), c.liveAfterPacket);
        // livePosition counts from one: the rule at live[0] stores 1. The back reference has to
        // stay right when entries leave the list.
        for (uint32_t index : activation.live)
            EXPECT_EQ(activation.live[activation.rules[index].livePosition - 1], index);
    }
}

TEST(CompileContext, EachKeepsItsOwnErrorsAsFieldsAndText) {
    TestEngine first;
    TestEngine second;
    ASSERT_EQ(IdsCompileRules(first.compile, first.rules, "rule tcp, msg = ok;\nrule tcp, ttl = x;"), 0);
    EXPECT_STREQ(IdsLastErrorText(first.compile),
                 "Error in word \"x \", In line 2: Missing constant behind an operator!");
    const IDS_ERROR_RECORD& error = first.compile.compileError;
    EXPECT_TRUE(error.composed);
    EXPECT_EQ(error.line, 2);
    EXPECT_EQ(error.rule, 2u) << "the second rule statement";
    EXPECT_STREQ(error.tokenText, "x");
    EXPECT_STREQ(error.message, "Missing constant behind an operator!");
    EXPECT_FALSE(second.compile.error.recorded) << "another context is untouched";

    // Copied into a string, so that the check after the second compile compares with the old text
    // and not with the context's own buffer.
    const std::string firstText = IdsLastErrorText(first.compile);
    ASSERT_EQ(IdsCompileRules(first.compile, first.rules, "var A = (1);\nvar B = ;"), 0);
    EXPECT_EQ(IdsLastErrorText(first.compile), firstText) << "the context keeps its first error's text";
    EXPECT_EQ(first.compile.error.line, 2);
    EXPECT_EQ(first.compile.error.rule, 2u);
    EXPECT_EQ(first.compile.compileError.rule, 0u) << "the last compile's error stands in no rule";
    EXPECT_STREQ(first.compile.compileError.message, "Missing initializer");
}

}  // namespace
