// Matcher trace: each failing test of a rule is recorded with the values it compared, each entry found
// with its form and place, the traced walk tries the same rules in the same order as the plain one (or,
// prefiltered, tries or reports as left out each of them) and finds the same match, and the trace sees
// the activation of link targets (dormant, expiring).
#include "engine/match_trace.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "engine/content_search.h"
#include "engine/matcher.h"
#include "engine_test_support.h"
#include "frame_builder.h"
#include "platform/platform.h"

namespace {

// One call of the trace hook. The step is held by value because the trace it comes from is a local
// of Traced and is gone when the test reads the trials.
struct Trial {
    uint32_t rule;
    bool matched;
    IDS_TRACE_STEP step;
};

// A found entry with the bytes of its occurrence (or regex window) copied out of the form.
struct Found {
    uint32_t rule;  // the rule tried when it was found
    IDS_TRACE_FOUND where;
    std::string bytes;
};

// What one traced walk reported.
struct Report {
    std::vector<Trial> trials;
    std::vector<Found> found;
};

Report& ReportOf(IDS_TRACE* trace) {
    return *static_cast<Report*>(trace->context);
}

void Collect(IDS_TRACE* trace, const IDS_RULE* rule, bool matched) {
    ReportOf(trace).trials.push_back({rule->ruleId, matched, trace->step});
    for (Found& found : ReportOf(trace).found)
        if (found.rule == 0) found.rule = rule->ruleId;
}

void CollectSkipped(IDS_TRACE* trace, const IDS_RULE* rule) {
    IDS_TRACE_STEP step{};
    step.test = IDS_TEST_PREFILTERED;
    ReportOf(trace).trials.push_back({rule->ruleId, false, step});
}

void CollectFound(IDS_TRACE* trace, const IDS_TRACE_FOUND& found) {
    std::string bytes(reinterpret_cast<const char*>(found.bytes + found.start),
                      static_cast<size_t>(found.end - found.start));
    ReportOf(trace).found.push_back({0, found, bytes});
}

class MatchTraceTest : public ::testing::Test, public TestEngine {
  protected:
    void TearDown() override { platform::ClearTickCountOverride(); }

    void Compile(const std::string& text) {
        IdsFreeRuleSet(rules);
        ASSERT_EQ(IdsCompileRules(compile, rules, text.c_str()), 1) << text;
        BindActivation();
    }

    // The rule matched without the trace, or 0.
    uint32_t Plain(const FrameSpec& shape, const char* app = nullptr, int32_t direction = 1) {
        std::vector<uint8_t> frame = BuildFrame(shape);
        IDS_RULE* rule =
            IdsMatchPacket(match, app, IdsHashAppName(app), frame.data(), int32_t(frame.size()), direction);
        return rule == nullptr ? 0 : rule->ruleId;
    }

    // What the traced walk (plain, or prefiltered) reported; *matched receives the rule matched, or 0.
    Report TracedWalk(bool plain, const FrameSpec& shape, const char* app = nullptr, int32_t direction = 1,
                      uint32_t* matched = nullptr) {
        return TracedWalk(plain, BuildFrame(shape), app, direction, matched);
    }
    Report TracedWalk(bool plain, const std::vector<uint8_t>& frame, const char* app = nullptr,
                      int32_t direction = 1, uint32_t* matched = nullptr) {
        Report report;
        IDS_TRACE trace{};
        trace.ruleTried = Collect;
        trace.ruleSkipped = CollectSkipped;
        trace.entryFound = CollectFound;
        trace.context = &report;
        trace.plainWalk = plain;
        match.trace = &trace;
        IDS_RULE* rule =
            IdsMatchPacket(match, app, IdsHashAppName(app), frame.data(), int32_t(frame.size()), direction);
        match.trace = nullptr;
        EXPECT_TRUE(trace.examined);
        if (matched != nullptr) *matched = rule == nullptr ? 0 : rule->ruleId;
        return report;
    }

    // The rules tried by the plain traced walk.
    std::vector<Trial> Traced(const FrameSpec& shape, const char* app = nullptr, int32_t direction = 1,
                              uint32_t* matched = nullptr) {
        return TracedWalk(true, shape, app, direction, matched).trials;
    }
};

TEST_F(MatchTraceTest, EachFailedTestIsRecordedWithTheValuesItCompared) {
    // Builds the common TCP request to port 80 and lets each case change only the field it is
    // about.
    auto request = [](std::function<void(FrameSpec&)> change) {
        FrameSpec frame = TcpSpec(80, "GET /index.html");
        change(frame);
        return frame;
    };
    auto same = [](FrameSpec&) {};
    struct Case {
        const char* rule;
        FrameSpec frame;
        int32_t direction;
        uint32_t test, entry, op;
        int32_t constant;
        int64_t value;
    } cases[] = {
        {"rule tcp, host_type = ACTIVE", request(same), 1, IDS_TEST_HOST_TYPE, 0, IDS_HOST_ACTIVE, 0, 1},
        {"rule tcp, host_type = PASSIVE", request(same), 0, IDS_TEST_HOST_TYPE, 0, IDS_HOST_PASSIVE, 0, 0},
        {"rule tcp, saddr = (-10.0.0.1/32, 0.0.0.0/0)", request(same), 1, IDS_TEST_SADDR, 1, 0, 0,
         NetAddress(0x0A000001)},
        {"rule tcp, daddr = (192.168.0.0/16, -0.0.0.0/0)", request(same), 1, IDS_TEST_DADDR, 2, 0, 0,
         NetAddress(0x0A000002)},
        {"rule tcp, daddr = (192.168.0.0/16)", request(same), 1, IDS_TEST_DADDR, 0, 0, 0,
         NetAddress(0x0A000002)},
        {"rule tcp, tos = 16", request([](FrameSpec& f) { f.tos = 8; }), 1, IDS_TEST_TOS, 0, IDS_OP_EQ, 16,
         8},
        {"rule tcp, tot_len > 1000", request(same), 1, IDS_TEST_TOT_LEN, 0, IDS_OP_GT, 1000, 20 + 20 + 15},
        {"rule tcp, ttl < 2", request(same), 1, IDS_TEST_TTL, 0, IDS_OP_LT, 2, 64},
        {"rule tcp, ip_flag = 8192", request(same), 1, IDS_TEST_IP_FLAG, 0, IDS_OP_EQ, 8192, 0},
        {"rule tcp, source = (53)", request(same), 1, IDS_TEST_SOURCE_PORT, 0, 0, 0, 40000},
        {"rule tcp, tcp_flag = syn", request(same), 1, IDS_TEST_TCP_FLAG, 0, IDS_OP_EQ, 2, 0x18},
        {"rule tcp, window < 1024", request(same), 1, IDS_TEST_WINDOW, 0, IDS_OP_LT, 1024, 8192},
        {"rule icmp, type = 13", IcmpFrame(8), 1, IDS_TEST_ICMP_TYPE, 0, IDS_OP_EQ, 13, 8},
        {"rule icmp, type = 8, code > 0", IcmpFrame(8), 1, IDS_TEST_ICMP_CODE, 0, IDS_OP_GT, 0, 0},
        {"rule tcp, app = \"httpd.exe\"", request(same), 1, IDS_TEST_APPLICATION, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        Compile(std::string(c.rule) + ", msg = r;");
        // The direction matters only to the host_type cases: ACTIVE fails for direction 1 and
        // PASSIVE for direction 0.
        std::vector<Trial> trials = Traced(c.frame, nullptr, c.direction);
        // The single rule is tried once and fails, so the one trial holds the test that stopped
        // it.
        ASSERT_EQ(trials.size(), 1u);
        const IDS_TRACE_STEP& step = trials[0].step;
        EXPECT_FALSE(trials[0].matched);
        EXPECT_EQ(step.test, c.test);
        EXPECT_EQ(step.entry, c.entry);
        EXPECT_EQ(step.op, c.op);
        EXPECT_EQ(step.constant, c.constant);
        EXPECT_EQ(step.value, c.value);
    }
}

// An address entry is named by its place in the list as written, IPv4 and IPv6 entries counted alike;
// an IPv6 frame's failed test is decided by the IPv6 entries only (the packet holds the address).
TEST_F(MatchTraceTest, AddressEntriesAreCountedAsWritten) {
    const FrameSpec request = TcpSpec(80, "GET /");  // 10.0.0.1 -> 10.0.0.2; twins 2001:db8:0:1:2:3:a00:1, :2
    struct Case {
        const char* rule;
        bool ipv6;
        uint32_t test, entry;
        int64_t value;
    } cases[] = {
        {"saddr = (\"2001:db8::/32\", -10.0.0.1/32, 0.0.0.0/0)", false, IDS_TEST_SADDR, 2,
         NetAddress(0x0A000001)},
        {"daddr = (\"::/0\", -\"2001:db8::/32\", -10.0.0.0/8)", false, IDS_TEST_DADDR, 3,
         NetAddress(0x0A000002)},
        {"saddr = (10.0.0.0/8, -\"2001:db8:0:1:2:3:a00:1\", \"::/0\")", true, IDS_TEST_SADDR, 2, 0},
        {"daddr = (0.0.0.0/0, \"2001:db8:1::/48\")", true, IDS_TEST_DADDR, 0, 0},
    };
    compile.ipv6 = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        Compile(std::string("rule tcp, ") + c.rule + ", msg = r;");
        std::vector<Trial> trials =
            TracedWalk(true, c.ipv6 ? BuildIpv6Frame(request) : BuildFrame(request)).trials;
        ASSERT_EQ(trials.size(), 1u);
        EXPECT_FALSE(trials[0].matched);
        EXPECT_EQ(trials[0].step.test, c.test);
        EXPECT_EQ(trials[0].step.entry, c.entry);
        EXPECT_EQ(trials[0].step.value, c.value);
    }
}

// "bc", 997 bytes 'x', "x": the back reference never finds its 'b', after far more steps than the budget
// when five closures share the 'x' run.
const std::string kOverBudgetText = "bc" + std::string(998, 'x');
const char* const kOverBudgetPayload = kOverBudgetText.c_str();

TEST_F(MatchTraceTest, ContentAndRegexMissesSayWhereThePatternIs) {
    struct Case {
        const char* rule;
        const char* payload;
        uint32_t test, entry, miss, form;
        int64_t foundAt, windowStart, windowEnd;
    } cases[] = {
        {"content = \"abc\"", "xyz", IDS_TEST_CONTENT, 1, IDS_MISS_NOT_FOUND, IDS_FORM_FOLDED, -1, 0, 3},
        {"content = \"abc\" C (0, 4)", "xxxxabc", IDS_TEST_CONTENT, 1, IDS_MISS_OUTSIDE_WINDOW, IDS_FORM_RAW,
         4, 0, 4},
        {"content = \"abc\" C (3, 4)", "abcxxxx", IDS_TEST_CONTENT, 1, IDS_MISS_BEFORE_START, IDS_FORM_RAW, 0,
         3, 7},
        // the second entry starts behind the first one's occurrence
        {"content = \"b\", content = \"a\" H", "ab", IDS_TEST_CONTENT, 2, IDS_MISS_BEFORE_START,
         IDS_FORM_DECODED_FOLDED, 0, 2, 2},
        {"content = \"a\" (10, 5)", "abc", IDS_TEST_CONTENT, 1, IDS_MISS_WINDOW_BEHIND_END, IDS_FORM_FOLDED,
         -1, 10, 10},
        {"content = \"abcdef\"", "abc", IDS_TEST_CONTENT, 1, IDS_MISS_WINDOW_TOO_SHORT, IDS_FORM_FOLDED, -1,
         0, 3},
        {"content = \"abc\" C H", "", IDS_TEST_CONTENT, 1, IDS_MISS_NO_PAYLOAD, IDS_FORM_DECODED, -1, 0, 0},
        {"regexpcontent = \"abc\"", "xabc", IDS_TEST_REGEX, 1, IDS_MISS_NO_REGEX_MATCH, 0, -1, 0, 4},
        {"regexpcontent = \".*\", regexpcontent = \"b\" (5, 1)", "ab", IDS_TEST_REGEX, 2,
         IDS_MISS_WINDOW_BEHIND_END, 0, -1, 5, 6},
        {"regexpcontent = \"abc\"", "", IDS_TEST_REGEX, 1, IDS_MISS_NO_PAYLOAD, 0, -1, 0, 0},
        // back references that need more steps than a window may take: over budget, not a plain miss
        {"regexpcontent = \"\\(b\\).*.*.*.*.*c.*\\1\"", kOverBudgetPayload, IDS_TEST_REGEX, 1,
         IDS_MISS_REGEX_OVER_BUDGET, 0, -1, 0, 1000},
        {"regexpcontent = \"\\(b\\).*c.*\\1\"", kOverBudgetPayload, IDS_TEST_REGEX, 1,
         IDS_MISS_NO_REGEX_MATCH, 0, -1, 0, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        Compile(std::string("rule tcp, ") + c.rule + ", msg = r;");
        std::vector<Trial> trials = Traced(TcpSpec(80, c.payload));
        ASSERT_EQ(trials.size(), 1u);
        const IDS_TRACE_STEP& step = trials[0].step;
        EXPECT_EQ(step.test, c.test);
        EXPECT_EQ(step.entry, c.entry);
        EXPECT_EQ(step.miss, c.miss);
        if (c.test == IDS_TEST_CONTENT) {
            EXPECT_EQ(step.form, c.form);
            EXPECT_EQ(step.foundAt, c.foundAt);
        }
        EXPECT_EQ(step.windowStart, c.windowStart);
        EXPECT_EQ(step.windowEnd, c.windowEnd);
    }
}

TEST_F(MatchTraceTest, TracedWalkTriesThePlainWalksRulesAndFindsItsMatch) {
    Compile(R"(rule tcp, dest = (80), content = "nothing", msg = a;
               rule tcp, dest = (80, 8080), host_type = ACTIVE, msg = b;
               rule tcp, dest = (80), content = "get", msg = c;
               rule tcp, content = "x", msg = d;
               rule tcp, app = "httpd.exe", msg = e;
               rule udp, dest = (53), msg = f;
               rule icmp, type = 0, msg = g;
               rule icmp, msg = h;)");
    struct Case {
        FrameSpec frame;
        const char* app;
        std::vector<uint32_t> tried;
        uint32_t matched;
    } cases[] = {
        {TcpSpec(80, "GET /"), nullptr, {1, 2, 3}, 3},
        {TcpSpec(80, "POST /"), nullptr, {1, 2, 3, 4, 5}, 0},
        // a port with gaps in its array: filled from the back, appOnly rules behind the others
        {TcpSpec(8080, "x"), "httpd.exe", {4}, 4},
        {TcpSpec(8080, "y"), "httpd.exe", {4, 2, 5}, 5},
        {TcpSpec(22, ""), "sshd.exe", {4}, 0},  // e is skipped: no appOnly rule names sshd.exe
        {UdpFrame(53), nullptr, {6}, 6},
        {UdpFrame(54), nullptr, {}, 0},
        {IcmpFrame(8), nullptr, {7, 8}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "port " << c.frame.destinationPort);
        uint32_t plain = Plain(c.frame, c.app);
        uint32_t matched = 0;
        std::vector<Trial> trials = Traced(c.frame, c.app, 1, &matched);
        EXPECT_EQ(matched, plain);
        EXPECT_EQ(matched, c.matched);
        std::vector<uint32_t> tried;
        for (const Trial& trial : trials) tried.push_back(trial.rule);
        EXPECT_EQ(tried, c.tried);
        for (size_t i = 0; i < trials.size(); ++i) {
            bool last = i + 1 == trials.size();
            EXPECT_EQ(trials[i].matched, last && matched != 0);
            EXPECT_EQ(trials[i].step.test == IDS_TEST_NONE, trials[i].matched);
        }
        // The prefiltered walk accounts for the same candidates, in the same order, with the same
        // match: each tried as the plain walk tried it, or left out where the plain walk failed it on
        // a content entry.
        uint32_t fastMatched = 0;
        std::vector<Trial> fast = TracedWalk(false, c.frame, c.app, 1, &fastMatched).trials;
        EXPECT_EQ(fastMatched, matched);
        ASSERT_EQ(fast.size(), trials.size());
        for (size_t i = 0; i < fast.size(); ++i) {
            EXPECT_EQ(fast[i].rule, trials[i].rule);
            if (fast[i].step.test == IDS_TEST_PREFILTERED) {
                EXPECT_EQ(trials[i].step.test, IDS_TEST_CONTENT) << "rule " << fast[i].rule;
            } else {
                EXPECT_EQ(fast[i].step.test, trials[i].step.test) << "rule " << fast[i].rule;
            }
        }
    }
}

// Every content entry found and every regex entry matched is reported with its form and place, while
// its rule is tried: all of a rule that matched, those before the failed one of a rule that failed.
TEST_F(MatchTraceTest, FoundEntriesSayWhereTheyLie) {
    Compile(R"(rule tcp, dest = (80), content = "get", content = "absent", msg = a;
               rule tcp, dest = (80), content = "get", content = "ab" H, content = "z" C,
                    regexpcontent = ".*zz.*", msg = b;)");
    const std::string payload = "GET /%41b HTTP/1.1\r\nHost: x zz";
    uint32_t matched = 0;
    Report report = TracedWalk(true, TcpSpec(80, payload), nullptr, 1, &matched);
    EXPECT_EQ(matched, 2u);
    struct Expected {
        uint32_t rule, test, entry, form;
        int64_t start, end;
        const char* bytes;
    } expected[] = {
        {1, IDS_TEST_CONTENT, 1, IDS_FORM_FOLDED, 0, 3, "GET"},
        {2, IDS_TEST_CONTENT, 1, IDS_FORM_FOLDED, 0, 3, "GET"},
        {2, IDS_TEST_CONTENT, 2, IDS_FORM_DECODED_FOLDED, 5, 7, "AB"},  // %41 is one byte there
        {2, IDS_TEST_CONTENT, 3, IDS_FORM_RAW, 28, 29, "z"},  // the start 7 carried over as a number
        {2, IDS_TEST_REGEX, 1, IDS_FORM_RAW, 0, int64_t(payload.size()), payload.c_str()},
    };
    ASSERT_EQ(report.found.size(), std::size(expected));
    for (size_t i = 0; i < report.found.size(); ++i) {
        SCOPED_TRACE(i);
        const Found& found = report.found[i];
        EXPECT_EQ(found.rule, expected[i].rule);
        EXPECT_EQ(found.where.test, expected[i].test);
        EXPECT_EQ(found.where.entry, expected[i].entry);
        EXPECT_EQ(found.where.form, expected[i].form);
        EXPECT_EQ(found.where.start, expected[i].start);
        EXPECT_EQ(found.where.end, expected[i].end);
        EXPECT_EQ(found.bytes, expected[i].bytes);
    }
}

TEST_F(MatchTraceTest, LinkTargetsReportTheirArmingTimes) {
    Compile("rule tcp, dest = (80), msg = target;");
    IDS_RULE* target = IdsFindRuleById(rules, 1);
    IdsSetInitialState(rules, target, IDS_RULE_INACTIVE);
    target->activeDuration = 500;
    target->packetLimit = 7;
    BindActivation();
    StateOf(target).activeState = IDS_RULE_ACTIVATED;  // as a link without a limit arms it
    StateOf(target).activatedAt = 1000;
    platform::SetTickCountForTest(1499);
    EXPECT_TRUE(Traced(TcpSpec(80))[0].matched);
    platform::SetTickCountForTest(1500);
    std::vector<Trial> expiring = Traced(TcpSpec(80));
    EXPECT_EQ(expiring[0].step.test, IDS_TEST_EXPIRED);
    EXPECT_EQ(expiring[0].step.activatedAt, 1000u);
    EXPECT_EQ(expiring[0].step.activeDuration, 500u);
    EXPECT_EQ(expiring[0].step.packetLimit, 7u);
    EXPECT_EQ(expiring[0].step.now, 1500u);
    platform::SetTickCountForTest(1600);
    std::vector<Trial> dormant = Traced(TcpSpec(80));
    EXPECT_EQ(dormant[0].step.test, IDS_TEST_DORMANT);
    EXPECT_EQ(dormant[0].step.activatedAt, 1000u);
    EXPECT_EQ(dormant[0].step.now, 1600u);
}

TEST_F(MatchTraceTest, FramesThatAreNotExaminedAreMarkedSo) {
    Compile("rule tcp, msg = r;");
    Report report;
    IDS_TRACE trace{};
    trace.ruleTried = Collect;
    trace.context = &report;
    match.trace = &trace;
    FrameSpec fragment = TcpSpec(80);
    fragment.flagsAndOffset = 0x0010;
    std::vector<uint8_t> frame = BuildFrame(fragment);
    EXPECT_EQ(IdsMatchPacket(match, nullptr, 0, frame.data(), int32_t(frame.size()), 1), nullptr);
    match.trace = nullptr;
    EXPECT_FALSE(trace.examined);
    EXPECT_TRUE(report.trials.empty());
}

}  // namespace
