// The rule-text lint: it compiles aside (the engine's rules and the error record are left alone), its
// findings name the rule and the line they are about, and the compile error comes in full.
#include "engine/lint.h"

#include <gtest/gtest.h>

#include <string>

#include "compiler_test_support.h"
#include "engine/port_tables.h"

namespace {

using compiler_test::CompilerTest;

// Run reads the options member at each call, so a test changes the lint by setting a field first.
// The base class supplies compile and rules, which Run never passes on.
class Lint : public CompilerTest {
  protected:
    std::vector<IdsLintFinding> Run(const std::string& text, bool* compiled = nullptr) {
        std::vector<IdsLintFinding> findings;
        // The result goes out through the optional pointer, so callers that care just about
        // findings can leave it null.
        const bool ok = IdsLintRuleText(text.c_str(), options, findings);
        if (compiled != nullptr) *compiled = ok;
        return findings;
    }
    IdsLintOptions options{{0x0500A8C0}, {}};  // 192.168.0.5
};

TEST_F(Lint, LeavesTheCompiledRulesAndTheErrorRecordAlone) {
    // A successful compile comes first, so that there are rules and port tables the lint could
    // disturb. Without it the pointer checks below would compare nulls.
    ASSERT_EQ(IdsCompileRules(compile, rules, "rule tcp, dest = (80), msg = \"kept\";"), 1);
    IDS_RULE* kept = rules.tcpRules;
    bool compiled = true;
    const std::vector<IdsLintFinding> findings = Run("rule tcp, dest = 80;", &compiled);
    EXPECT_FALSE(compiled);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_TRUE(findings[0].error);
    EXPECT_EQ(findings[0].message,
              "Error in word \"80 \", In line 1: Missing '(' at the beginning of PORT definition!");
    // The address is compared, not the text: freeing and rebuilding an equal rule would fail here
    // too.
    EXPECT_EQ(rules.tcpRules, kept);
    ASSERT_NE(rules.tcpPorts.table, nullptr);
    EXPECT_FALSE(compile.error.recorded) << "the next compile that fails still composes its text";
    // Port 81 instead of 80 shows whose text is stored: a message left by the lint run would quote
    // "80 ".
    EXPECT_EQ(IdsCompileRules(compile, rules, "rule tcp, dest = 81;"), 0);
    EXPECT_STREQ(IdsLastErrorText(compile),
                 "Error in word \"81 \", In line 1: Missing '(' at the beginning of PORT definition!");
}

TEST_F(Lint, FindingsNameTheirRuleAndLine) {
    const std::string text =
        "var P=(80)\n"                                             // line 1
        ";rule tcp, dest = $P, msg = \"one\";\n"                   // line 2, rule 1
        "rule udp, source = (53-1),\n  typ = 8, msg = \"two\";\n"  // lines 3-4, rule 2
        "rule icmp, type = 8, msg = \"three\";\nrule icmp, type = 8, code = 0, msg = \"four\";\n";
    bool compiled = false;
    const std::vector<IdsLintFinding> findings = Run(text, &compiled);
    EXPECT_TRUE(compiled);
    std::string seen;
    for (const IdsLintFinding& finding : findings) {
        // Each finding becomes code@rule:line, with <other added when a second rule is involved.
        // One string thus checks the number of findings and their order as well.
        seen += finding.code + "@" + std::to_string(finding.rule) + ":" + std::to_string(finding.line);
        if (finding.otherRule != 0) seen += "<" + std::to_string(finding.otherRule);
        seen += " ";
    }
    EXPECT_EQ(seen, "unknown-clause@2:4 port-range-reversed@2:3 shadowed@4:6<3 ");
}

TEST_F(Lint, ADormantRuleHidesNothing) {
    const std::string text =
        "rule icmp, type = 8, msg = \"a\";\nrule icmp, type = 8, code = 0, msg = \"b\";\n";
    // The text is the shadowed pair of the previous test. Rule 1 is wider than rule 2, yet being
    // dormant it may not be running when rule 2 is needed.
    options.dormantRules = {1};
    for (const IdsLintFinding& finding : Run(text)) EXPECT_NE(finding.code, "shadowed") << finding.message;
}

// An option of another rule language points at what Vorlane writes instead; a misspelling gets the
// nearest keyword.
TEST_F(Lint, AnOptionOfAnotherRuleLanguageGetsItsTranslation) {
    const struct {
        const char* clause;
        const char* says;
    } cases[] = {
        {"nocase", "(an option of another rule language; in Vorlane: leave out C: "},
        {"pcre = \"x\"", "in Vorlane: regexpcontent = \"...\""},
        {"uricontent = \"x\"", "in Vorlane: H on the content entry"},
        {"http_uri", "in Vorlane: H on the content entry"},
        {"NoCase", "in Vorlane: leave out C"},
        {"contnet = \"x\"", "(did you mean \"content\"?)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clause);
        // The clause under test sits between valid ones, so the single finding expected below can
        // come from nothing else.
        const std::vector<IdsLintFinding> findings =
            Run(std::string("rule tcp, dest = (80), content = \"a\", ") + c.clause + ", msg = \"m\";");
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].code, "unknown-clause");
        EXPECT_NE(findings[0].message.find(c.says), std::string::npos) << findings[0].message;
    }
}

}  // namespace
