// Prefiltered candidate walk: which slots it leaves out and which it must keep, the fallback to the plain
// walk, and the differential check against the plain walk on random rule sets with generated and real
// frames (same matched rule and same rule state, frame after frame).
#include "engine/prefilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "doubles/guarded_page.h"
#include "engine/content_search.h"
#include "engine/match_trace.h"
#include "engine/matcher.h"
#include "engine/port_tables.h"
#include "engine_test_support.h"
#include "frame_builder.h"
#include "platform/platform.h"
#include "prefilter_differential.h"

#ifdef VORLANE_TEST_PCAP
#include "doubles/capture_frames.h"
#endif

namespace {

using namespace prefilter_differential;

class PrefilterTest : public EngineTest {
  protected:
    // The msgs of the rules that the prefilter keeps for a TCP frame to port 80 with this payload, in
    // slot order; "plain" when the packet takes the plain walk.
    std::string KeptRules(const std::string& payload) {
        std::vector<uint8_t> frame = BuildFrame(TcpSpec(80, payload));
        (void)IdsMatchPacket(match, nullptr, 0, frame.data(), static_cast<int32_t>(frame.size()),
                             0);  // decodes it
        bool appKnown = true;
        IDS_RULE* const* candidates = IdsLookupCandidates(match, IDS_PROTO_TCP, 80, &appKnown);
        uint32_t count = 0;
        const uint32_t* slots = IdsPrefilterSlots(match, IDS_PROTO_TCP, candidates, &count);
        if (slots == nullptr) return "plain";
        std::string kept;
        for (uint32_t i = 0; i < count; ++i)
            kept += std::string(kept.empty() ? "" : " ") + candidates[slots[i]]->msg;
        return kept;
    }

    // The candidates the (traced) walk of a TCP frame to port 80 with this payload leaves out.
    uint32_t LeftOutByTheWalk(const std::string& payload) {
        uint32_t leftOut = 0;
        IDS_TRACE trace{};
        trace.ruleTried = [](IDS_TRACE*, const IDS_RULE*, bool) {};
        trace.ruleSkipped = [](IDS_TRACE* t, const IDS_RULE*) { ++*static_cast<uint32_t*>(t->context); };
        trace.context = &leftOut;
        match.trace = &trace;
        std::vector<uint8_t> frame = BuildFrame(TcpSpec(80, payload));
        (void)IdsMatchPacket(match, nullptr, 0, frame.data(), static_cast<int32_t>(frame.size()), 0);
        match.trace = nullptr;
        return leftOut;
    }

    // A random rule set for the seed (ruleBase + up to ruleSpread rules, some of them linked), offered
    // `frames` frames from nextFrame(choices, i) with the tick count moving up to tickStep between them:
    // both walks must agree on every frame.
    template <class NextFrame>
    void ExpectWalksAgree(uint32_t seed, uint32_t ruleBase, uint32_t ruleSpread, uint32_t tickStep,
                          size_t frames, NextFrame nextFrame) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Choices choices(seed);
        const std::string text = RuleText(choices, ruleBase + choices.Below(ruleSpread));
        Compile(text);
        LinkRules(choices, rules);
        BindActivation();
        CountKeys();
        uint32_t now = 1000;
        for (size_t f = 0; f < frames; ++f) {
            now += choices.Below(tickStep);
            platform::SetTickCountForTest(now);
            std::string difference =
                CompareWalks(match, nextFrame(choices, f), RandomApp(choices), int32_t(choices.Below(2)));
            ASSERT_EQ(difference, "") << "frame " << f << " of\n" << text;
        }
    }

    // What the random rule sets held: rules keyed on a later entry, those among them whose entries
    // search different forms (a start carried across forms), and link targets with a key.
    void CountKeys() {
        for (IDS_RULE* rule : AllRules(rules)) {
            uint32_t key = IdsPrefilterKeyEntry(rules, rule);
            if (key == 0) continue;
            keyedTargets_ += rule->initialState == IDS_RULE_INACTIVE;
            if (key == 1) continue;
            ++laterKeys_;
            bool mixed = false;
            for (const IDS_CONTENT* entry = IdsRuleContents(rule); entry != nullptr; entry = entry->next)
                mixed = mixed || IdsEntryForm(entry->flags) != IdsEntryForm(IdsRuleContents(rule)->flags);
            acrossForms_ += mixed;
        }
    }

    DebugLineRecorder debug_;
    uint32_t laterKeys_ = 0;
    uint32_t acrossForms_ = 0;
    uint32_t keyedTargets_ = 0;
};

TEST_F(PrefilterTest, LeavesOutOnlyRulesWhoseKeyOccursNowhere) {
    Compile(
        "rule tcp, dest = (80), content = \"absent\", msg = gone;\n"
        "rule tcp, dest = (80), content = \"host\", content = \"absent\", msg = first;\n"
        "rule tcp, dest = (80), content = \"Host\" C, msg = exact;\n"
        "rule tcp, dest = (80), content = \"HOST\" C, msg = wrongcase;\n"
        "rule tcp, dest = (80), content = \"/etc/passwd\" H, msg = decoded;\n"
        "rule tcp, dest = (80), content = \"%65tc\" H, msg = escaped;\n"
        "rule tcp, dest = (80), tcp_flag & ack, msg = nocontent;\n"
        "rule tcp, dest = (80), content = \"\", msg = empty;\n"
        "rule tcp, dest = (80), regexpcontent = \".*absent.*\", msg = regex;\n");
    ASSERT_TRUE(IdsPrefilterBuilt(rules, IDS_PROTO_TCP));
    EXPECT_FALSE(IdsPrefilterBuilt(rules, IDS_PROTO_UDP));
    struct Case {
        const char* payload;
        const char* kept;
    } cases[] = {
        {"GET /%65tc/passwd HTTP/1.0\r\nHost: x", "first exact decoded nocontent empty regex"},
        {"POST /etc/passwd", "decoded nocontent empty regex"},
        {"xx /%65tc/passwd host", "first escaped nocontent empty regex"},  // no request: not decoded
        {"", "nocontent empty regex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(KeptRules(c.payload), c.kept);
    }
    // Forced plain, the walk tries every candidate: a trace sees none left out.
    EXPECT_EQ(LeftOutByTheWalk("GET /"), 6u);
    match.plainWalk = true;
    EXPECT_EQ(LeftOutByTheWalk("GET /"), 0u);
    match.plainWalk = false;
}

// Each rule is keyed on one entry: not a token that many rules hold, not a short one, else the longest,
// else the one of rarer bytes. A rule whose key is absent is left out even when its other entries occur.
TEST_F(PrefilterTest, KeysEachRuleOnItsRarestEntry) {
    Compile(
        "rule tcp, dest = (80), content = \"User-Agent:\", content = \"sqlmap\", msg = shared1;\n"
        "rule tcp, dest = (80), content = \"User-Agent:\" , content = \"nikto\" H, msg = shared2;\n"
        "rule tcp, dest = (80), content = \"ab\", content = \"cmd\", msg = short;\n"
        "rule tcp, dest = (80), content = \"cmd1\", content = \"/bin/sh\", msg = longest;\n"
        "rule tcp, dest = (80), content = \"abcd\", content = \"\\x01\\x02\\x03\\x04\" C, msg = rarer;\n"
        "rule tcp, dest = (80), content = \"\", content = \"x1\", msg = onlyshort;\n");
    ASSERT_TRUE(IdsPrefilterBuilt(rules, IDS_PROTO_TCP));
    struct Case {
        uint32_t rule;
        uint32_t key;
    } keys[] = {{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}};
    for (const Case& c : keys)
        EXPECT_EQ(IdsPrefilterKeyEntry(rules, IdsFindRuleById(rules, c.rule)), c.key) << c.rule;
    EXPECT_EQ(KeptRules("GET / HTTP/1.1\r\nUser-Agent: curl\r\n"), "");
    EXPECT_EQ(KeptRules("GET /%6eikto HTTP/1.1\r\nUser-Agent: sqlmap ab"), "shared1 shared2");
    EXPECT_EQ(KeptRules("ab cmd x1"), "short onlyshort");
}

// A scanning library that misses a literal of a small set near the end of a longer payload would
// make the walk skip a rule that matches; every position of the literal in such payloads is tried.
TEST_F(PrefilterTest, FindsAFirstEntryAtEveryPositionOfLongerPayloads) {
    Compile(
        "rule tcp, dest = (80), content = \"GET \", msg = get;\n"
        "rule tcp, dest = (80), content = \"cmd.exe\", msg = cmd;\n");
    ASSERT_TRUE(IdsPrefilterBuilt(rules, IDS_PROTO_TCP));
    int missed = 0;
    for (size_t length = 8; length <= 160; ++length) {
        for (size_t at = 0; at + 7 <= length; ++at) {
            std::string payload(length, 'Q');
            payload.replace(at, 7, "CMD.EXE");
            if (KeptRules(payload) != "cmd") ++missed;
        }
    }
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(KeptRules(std::string(61, 'Q') + "CMD.EXET z..%"), "cmd");
}

TEST_F(PrefilterTest, KeepsRulesWhoseActivationCheckChangesState) {
    Compile(
        "rule tcp, dest = (80), content = \"absent-a\", msg = linker;\n"
        "rule tcp, dest = (80), content = \"absent-b\", msg = timed;\n"
        "rule tcp, dest = (80), content = \"absent-c\", msg = idle;\n");
    IDS_RULE* linker = IdsFindRuleById(rules, 1);
    IDS_RULE* timed = IdsFindRuleById(rules, 2);
    linker->linkCount = 1;
    linker->links = new IDS_RULE* [1] { timed };
    ASSERT_TRUE(IdsAllocateLinkedRules(rules, 1));
    ASSERT_TRUE(IdsAppendLinkedRule(rules, linker));
    IdsSetInitialState(rules, timed, IDS_RULE_INACTIVE);
    timed->activeDuration = 1000;  // its check expires nothing while the test runs
    BindActivation();
    platform::SetTickCountForTest(100);
    EXPECT_EQ(KeptRules("x"), "");  // nothing to count, nothing to expire
    IdsArmLinks(match, linker);     // a link without a packet limit: timed only
    EXPECT_EQ(KeptRules("x"), "timed");
    BindActivation();
    timed->packetLimit = 5;  // the session's packets are counted by the linker
    IdsArmLinks(match, linker);
    EXPECT_EQ(KeptRules("x"), "linker timed");
}

TEST_F(PrefilterTest, WithoutDatabaseThePlainWalkRunsAndSaysSoOnce) {
    rules.foldTable[static_cast<uint8_t>('a')] = 'a';  // a fold that caseless literals cannot express
    Compile("rule tcp, dest = (80), content = \"bc\", msg = folded;\n");
    EXPECT_FALSE(IdsPrefilterBuilt(rules, IDS_PROTO_TCP));
    EXPECT_EQ(KeptRules("abc"), "plain");
    std::vector<std::string> lines;
    for (const std::string& line : debug_.lines)
        if (line.find("prefilter") != std::string::npos) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    std::vector<uint8_t> frame = BuildFrame(TcpSpec(80, "xbcx"));
    EXPECT_NE(IdsMatchPacket(match, nullptr, 0, frame.data(), static_cast<int32_t>(frame.size()), 0),
              nullptr);
}

// Each step of the build that takes memory, made to fail through the build's own fault seam: the
// protocol keeps the plain walk, one debug line says so, and frames still match.
// Each step that takes memory, made to fail through the build's own fault seam: the protocol (or, for a
// matcher's own scratch, that matcher) keeps the plain walk, one debug line says so, frames still match.
TEST_F(PrefilterTest, AFailedBuildStepLeavesThePlainWalk) {
    Compile("rule tcp, dest = (80), content = \"bc\", msg = folded;\n");
    ASSERT_TRUE(IdsPrefilterBuilt(rules, IDS_PROTO_TCP));
    struct Case {
        uint32_t step;
        uint32_t protocol;
        const char* line;
        bool built;
    } cases[] = {
        {IDS_PREFILTER_STEP_DATABASE, IDS_PROTO_TCP, "no prefilter for tcp,", false},
        {IDS_PREFILTER_STEP_SCRATCH, IDS_PROTO_TCP, "no prefilter for tcp,", false},
        {IDS_PREFILTER_STEP_INDEX, IDS_PROTO_TCP, "no prefilter for tcp,", false},
        {IDS_PREFILTER_STEP_INDEX, 0, "no prefilter for tcp and udp,", false},
        {IDS_PREFILTER_STEP_MATCH_SCRATCH, 0, "no prefilter for tcp and udp of this matcher", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step * 100 + c.protocol);
        debug_.lines.clear();
        Case wanted = c;
        IDS_PREFILTER_FAULTS faults;
        faults.context = &wanted;
        faults.fails = [](void* context, uint32_t step, uint32_t protocol) {
            const Case& failing = *static_cast<const Case*>(context);
            return step == failing.step && protocol == failing.protocol;
        };
        IdsBuildPrefilter(rules, faults);
        EXPECT_EQ(IdsPrefilterBuilt(rules, IDS_PROTO_TCP), c.built);
        EXPECT_EQ(KeptRules("abc"), "plain");
        EXPECT_EQ(KeptRules("abc"), "plain");
        ASSERT_EQ(debug_.lines.size(), 1u);  // once, not per packet
        EXPECT_NE(debug_.lines[0].find(c.line), std::string::npos) << debug_.lines[0];
        std::vector<uint8_t> frame = BuildFrame(TcpSpec(80, "xBCx"));
        EXPECT_NE(IdsMatchPacket(match, nullptr, 0, frame.data(), static_cast<int32_t>(frame.size()), 0),
                  nullptr);
        IdsBuildPrefilter(rules);
        EXPECT_TRUE(IdsPrefilterBuilt(rules, IDS_PROTO_TCP));
        EXPECT_EQ(KeptRules("abc"), "folded");
    }
}

// A matcher's scratch is fitted to the prefilter it last scanned for: a rebuilt one (perhaps at the same
// address, with longer arrays) and another rule set each get theirs.
TEST_F(PrefilterTest, EachPrefilterGetsTheMatchersScratchFittedToIt) {
    Compile("rule tcp, dest = (80), content = \"one\", msg = r1;\n");
    EXPECT_EQ(KeptRules("one"), "r1");
    std::string many;
    for (int i = 1; i <= 300; ++i)
        many += "rule tcp, dest = (80), content = \"k" + std::to_string(i) + "x\", msg = r" +
                std::to_string(i) + ";\n";
    Compile(many);
    EXPECT_EQ(KeptRules("k1x k300x"), "r1 r300");
    IDS_RULE_SET other;
    IdsFillFoldTable(other);
    IDS_COMPILE_CONTEXT otherCompile;
    ASSERT_EQ(IdsCompileRules(otherCompile, other, "rule tcp, dest = (80), content = \"two\", msg = o1;\n"),
              1);
    const IDS_RULE_SET* own = match.rules;
    match.rules = &other;
    EXPECT_EQ(KeptRules("two k1x"), "o1");
    match.rules = own;
    EXPECT_EQ(KeptRules("two k299x"), "r299");
}

TEST_F(PrefilterTest, AgreesWithThePlainWalkOnRandomRuleSetsAndFrames) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        ASSERT_NO_FATAL_FAILURE(ExpectWalksAgree(
            seed, 5, 80, 60, 400, [](Choices& choices, size_t) { return RandomFrame(choices); }));
    }
    EXPECT_GT(laterKeys_, 100u);
    EXPECT_GT(acrossForms_, 50u);
    EXPECT_GT(keyedTargets_, 20u);
}

// Every frame is laid at the end of a page whose next page cannot be read, so any read past the frame
// (ours, or the literal scan's) faults; the sanitizers do not see into the literal scan's own code.
TEST_F(PrefilterTest, NeverReadsPastTheFrame) {
    Compile(R"(
rule tcp, dest = (80), content = "GET " (0, 4), content = "/etc/passwd" H, msg = passwd;
rule tcp, dest = (80), content = "cmd.exe", content = ".." (0, 20), content = "%" C, msg = traversal;
rule tcp, dest = (80), content = "user", content = "pass" (0, 100), msg = ftp;
rule tcp, dest = (80), content = "GET", msg = get;
rule tcp, dest = (80), content = "x", msg = short;
)");
    GuardedPage page;
    Choices choices(3);
    const std::vector<std::string> pieces = {"cmd.exe", "..",  "GET ",        "user",
                                             "pass",    "%2e", "/etc/passwd", "x"};
    uint32_t matched = 0;
    for (uint32_t n = 0; n < 20000; ++n) {
        std::string payload;
        const size_t length = choices.Below(160);
        while (payload.size() < length)
            payload += choices.Below(3) == 0 ? pieces[choices.Below(uint32_t(pieces.size()))]
                                             : std::string(1, char(choices.Below(256)));
        payload.resize(length);
        const std::vector<uint8_t> frame = BuildFrame(TcpSpec(80, payload));
        const uint8_t* atTheEnd = page.AtTheEnd(frame);
        ASSERT_NE(atTheEnd, nullptr);
        matched +=
            IdsMatchPacket(match, nullptr, 0, atTheEnd, static_cast<int32_t>(frame.size()), 0) != nullptr;
    }
    EXPECT_GT(matched, 1000u);
}

// Matchers on threads over one rule set: each scans with the set's databases and its own scratch, and
// gives the matches (and arms the links) that a lone matcher gives. Run under ThreadSanitizer too.
TEST_F(PrefilterTest, MatchContextsOnThreadsShareOneRuleSet) {
    Choices choices(7);
    Compile(RuleText(choices, 300));
    LinkRules(choices, rules);
    ASSERT_TRUE(IdsPrefilterBuilt(rules, IDS_PROTO_TCP));
    std::vector<std::vector<uint8_t>> frames;
    for (int f = 0; f < 3000; ++f) frames.push_back(RandomFrame(choices));
    platform::SetTickCountForTest(5000);
    auto matchAll = [this, &frames](std::vector<uint32_t>* matched) {
        IDS_ACTIVATION own;
        IdsResetActivation(own, rules);
        IDS_MATCH_CONTEXT context;
        context.rules = &rules;
        context.activation = &own;
        for (const std::vector<uint8_t>& frame : frames) {
            IDS_RULE* rule =
                IdsMatchPacket(context, nullptr, 0, frame.data(), static_cast<int32_t>(frame.size()), 1);
            if (rule != nullptr) ActivateLinks(context, rule);
            matched->push_back(rule != nullptr ? rule->ruleId : 0);
        }
    };
    std::vector<uint32_t> alone;
    matchAll(&alone);
    EXPECT_GT(std::count_if(alone.begin(), alone.end(), [](uint32_t id) { return id != 0; }), 100);
    constexpr size_t kThreads = 4;
    std::vector<std::vector<uint32_t>> results(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) threads.emplace_back(matchAll, &results[t]);
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], alone) << "thread " << t;
}

#ifdef VORLANE_TEST_PCAP
TEST_F(PrefilterTest, AgreesWithThePlainWalkOnRealCaptures) {
    std::vector<std::vector<uint8_t>> frames;
    for (const char* name : {"http-browsing.pcap", "mixed-8023-stp-http-dns.pcap", "dns-udp-queries.pcap",
                             "http-sqli-dvwa.pcap", "http-lfi-etc-passwd-tfo.pcap"}) {
        for (auto& frame : CaptureFrames(std::string(VORLANE_CAPTURES_DIR) + "/" + name))
            frames.push_back(std::move(frame));
    }
    ASSERT_FALSE(frames.empty()) << "no captures in " << VORLANE_CAPTURES_DIR;
    for (uint32_t seed = 100; seed < 112; ++seed) {
        ASSERT_NO_FATAL_FAILURE(ExpectWalksAgree(
            seed, 20, 200, 20, frames.size(),
            [&frames](Choices&, size_t f) -> const std::vector<uint8_t>& { return frames[f]; }));
    }
}
#endif

}  // namespace
