// One signature, one statement: a traffic condition or macro that would add, end or hide a statement
// of the rule text is refused with a message naming it, so that a match is never reported under
// another signature's name.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

// Profiles with one faulty condition or macro are configured, and the tests expect the whole
// configuration to fail with a debug line that names the culprit. ConfigureFailure supplies the
// failure text, and DebugMentions searches the recorded debug lines for the name and the problem.
// The last test is the counterpart: the same characters inside strings or ended comments must be
// accepted, with rule numbers still in step with signatures.
class OneStatement : public EndToEnd {
  protected:
    // Looks for a part of a line, since name, id and problem are only pieces of the message. The
    // lock is held for the whole scan because the lines belong to the shared debug recorder.
    bool DebugMentions(const std::string& text) {
        std::lock_guard<std::mutex> guard(debug.mutex);
        for (const std::string& line : debug.lines) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
};

constexpr const char* kRefused = "Vorlane : UseNewConfig -- Import() profile failed";

TEST_F(OneStatement, ConditionsThatAreNotOneRuleStatementAreRefusedByName) {
    const struct {
        const char* condition;
        const char* problem;
    } cases[] = {
        {"rule tcp, dest = (80), msg = \"a\"; rule tcp, dest = (81)", "a ';' outside a string"},
        {"rule tcp, dest = (80), msg = \"a\" # note", "comment"},
        {"rule tcp, dest = (80), msg = \"open", "string is not closed"},
        {"rule tcp, dest = (80), msg = 'open", "string is not closed"},
        {"var X = (80)", "does not start with the word \"rule\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.condition);
        debug.Clear();
        SignatureSpec bad = Signature(7, c.condition);
        bad.name = "hidden pass";
        // The faulty signature stands second but has id 7, between two good ones, so its message
        // cannot pass by naming a position or a neighbour.
        ProfileSpec profile = OneGroup({Signature(1, "rule tcp, dest = (80), msg = \"first\""), bad,
                                        Signature(3, "rule tcp, dest = (82), msg = \"third\"")});
        EXPECT_EQ(ConfigureFailure(profile), kRefused);
        EXPECT_TRUE(DebugMentions("signature \"hidden pass\" (" + SignatureId(7) + ")"));
        EXPECT_TRUE(DebugMentions(c.problem));
    }
}

TEST_F(OneStatement, MacrosThatWouldEndTheirStatementEarlyAreRefusedByName) {
    const struct {
        const char* name;
        const char* content;
    } cases[] = {
        {"PORTS", "(80); rule tcp, msg = \"extra\""},
        {"PORTS", "(80) \"open"},
        {"A=(1);var B", "(80)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        debug.Clear();
        ProfileSpec profile = OneGroup({Signature(1, "rule tcp, dest = (80), msg = \"web\"")});
        // In the last case it is the macro's name, not its content, that would smuggle in a second
        // statement, so both have to be checked.
        profile.macros = {{c.name, c.content, 1}};
        EXPECT_EQ(ConfigureFailure(profile), kRefused);
        EXPECT_TRUE(DebugMentions(std::string("macro \"") + c.name + "\""));
    }
}

TEST_F(OneStatement, SemicolonsAndHashesInsideStringsAndEndedCommentsAreFine) {
    ProfileSpec profile = OneGroup({
        Signature(1, "rule tcp, dest = (80), content = \"a;b#c\", msg = \"semi; colon\""),
        Signature(2, "# a comment on its own line\nrule tcp, dest = (81), msg = 'single'"),
        // strings behind regexpcontent are raw: the backslash does not escape the closing quote
        Signature(3, "rule tcp, dest = (82), regexpcontent = \".*\\\", msg = \"third\""),
    });
    profile.macros = {{"M", "(80) # comment ends at the line feed", 1}};
    Configure(profile);
    // Three signatures must give exactly three rules: a string or comment read wrongly would split
    // or swallow one.
    EXPECT_TRUE(debug.Contains("IDS load profile ok-----total signature rules : 3\n"));
    // The payload is an x followed by a single backslash, which suits the raw pattern of signature
    // 3.
    Offer(Tcp(82, "x\\"));
    EXPECT_EQ(Matches("third"), 1u) << "rule 3 is still signature 3";
}

}  // namespace
