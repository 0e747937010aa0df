// The CLI's own view of a profile: the rule text it writes for check and rules agrees with what the
// library compiles, and a compiler message leads to its line of that text.
#include "tools/rule_text.h"

#include <gtest/gtest.h>

#include "cli_support.h"
#include "host/silent_log.h"
#include "tools/host_session.h"
#include "tools/profile.h"

namespace {

TEST(RuleText, CountsTheRulesTheLibraryCompiles) {
    CDebugLines::Install(false);
    CliError error;
    std::unique_ptr<CProfile> profile = CProfile::Load(kExamples + "profile.xml", &error);
    ASSERT_NE(profile, nullptr) << error.message;
    RuleText rules = WriteRuleText(profile->Library());
    CSilentLog log;
    CHostSession session(&log, {0x0A01A8C0});  // 192.168.1.10
    auto outcome = session.Configure(*profile, &error);
    ASSERT_TRUE(outcome) << error.message;
    EXPECT_EQ(rules.ruleCount, outcome->ruleCount);
    EXPECT_EQ(rules.text.rfind("var HTTP_PORTS=(80, 8000, 8080, 8443)\n;var DNS_PORTS=(53)\n;", 0), 0u);
    EXPECT_EQ(rules.text.find("FTP anonymous login"), std::string::npos) << "the disabled group is left out";
    EXPECT_NE(rules.text.find(",app=\"httpd.exe,nginx.exe,w3wp.exe\";\n"), std::string::npos);
    EXPECT_EQ(WriteRuleText(profile->Library()).text, rules.text) << "the library itself is not pruned";
}

TEST(RuleText, CompilerMessageLeadsToItsLine) {
    const std::string text = "var A=(80)\n;rule tcp, dest = $A, msg = \"a\";\nrule tcp, bad;\n";
    const struct {
        const char* message;
        int line;
        const char* shown;
    } cases[] = {
        {"Error in word \"bad \", In line 3: Invalid TCP structure!", 3, "rule tcp, bad;"},
        {"In line 1: Missing initializer", 1, "var A=(80)"},
        {"In line 9: Invalid TCP structure!", 9, ""},
        {"In line -1: Invalid initializer in predefined variable list!", 0, ""},
        {"Vorlane0 : UseNewConfig -- parser profile failed", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(CompilerMessageLine(c.message), c.line);
        EXPECT_EQ(LineOf(text, c.line), c.shown);
    }
    EXPECT_EQ(LineOf(text, 2), ";rule tcp, dest = $A, msg = \"a\";");
    EXPECT_EQ(LineOf("no line feed", 1), "no line feed");
}

}  // namespace
