// The CLI's own view of a profile: the rule text it writes for check and rules agrees with what the
// library compiles, and a compiler message leads to its line of that text.
#include "src/pipe/rule_text.h"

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
    RuleText rules = WriteRuleTextOfCopy(profile->Library());
    CSilentLog log;
    CHostSession session(&log, {0x0A01A8C0});  // 192.168.1.10
    auto outcome = session.Configure(*profile, &error);
    ASSERT_TRUE(outcome) << error.message;
    EXPECT_EQ(rules.ruleCount, outcome->ruleCount);
    EXPECT_EQ(rules.text.rfind("var HTTP_PORTS=(80, 8000, 8080, 8443)\n;var DNS_PORTS=(53)\n;", 0), 0u);
    EXPECT_EQ(rules.text.find("FTP anonymous login"), std::string::npos) << "the disabled group is left out";
    EXPECT_NE(rules.text.find(",app=\"httpd.exe,nginx.exe,w3wp.exe\";\n"), std::string::npos);
    EXPECT_EQ(WriteRuleTextOfCopy(profile->Library()).text, rules.text) << "the library itself is not pruned";
}

TEST(RuleText, CompilerMessageLeadsToItsLine) {
    const struct {
        const char* message;
        int line;
    } cases[] = {
        {"Error in word \"bad \", In line 3: Invalid TCP structure!", 3},
        {"In line 1: Missing initializer", 1},
        {"In line -1: Invalid initializer in predefined variable list!", 0},
        {"Vorlane0 : UseNewConfig -- parser profile failed", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(CompilerMessageLine(c.message), c.line);
    }
}

}  // namespace
