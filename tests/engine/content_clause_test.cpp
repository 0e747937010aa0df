// Content clauses: stored bytes and upper-casing, modifiers and windows, regexpcontent programs, list
// order in all three protocols, and every content-clause message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler_test_support.h"
#include "regex/regex.h"

namespace {

using compiler_test::CompilerTest;

// Both tables in the tests below use this pair: expected is a whole DumpRule line where the text
// must compile, and the recorded error text where it must fail.
struct ContentCase {
    const char* text;
    const char* expected;
};

// In the dumps, f is the sum of the modifier bits, 1 for C and 2 for H, so "hc", "CH" and "C C H"
// all give f3. Case matters to the stored bytes only: without C the letters are upper-cased, while
// bytes such as \xE4 stay as they are. A repeated window replaces the earlier one, so (1, 2)
// followed by (3, 0x10) leaves o3 d16. The regexpcontent row pins the program size, so a change in
// the compiled regex format shows up here.
TEST_F(CompilerTest, ContentStoresBytesFlagsAndWindow) {
    const ContentCase cases[] = {
        {"rule tcp, content = \"cmd.exe\";", "tcp mask=32 content=[\"CMD.EXE\" f0]"},
        {"rule tcp, content = \"cmd.exe\" C;", "tcp mask=32 content=[\"cmd.exe\" f1]"},
        {"rule tcp, content = \"x\" c h;", "tcp mask=32 content=[\"x\" f3]"},
        {"rule tcp, content = \"abc\" H;", "tcp mask=32 content=[\"ABC\" f2]"},
        {"rule tcp, content = \"ab\" hc, content = \"cd\" CH, content = \"ef\" C C H;",
         "tcp mask=32 content=[\"ab\" f3; \"cd\" f3; \"ef\" f3]"},
        {"rule tcp, content = \"\\x00\\x01a\";", "tcp mask=32 content=[\"\\x00\\x01A\" f0]"},
        {"rule tcp, content = \"Mixed\\xE4z[]\";", "tcp mask=32 content=[\"MIXED\\xE4Z[]\" f0]"},
        {"rule tcp, content = \"\";", "tcp mask=32 content=[\"\" f0]"},
        {"rule tcp, content = \"abc\" (4, 10);", "tcp mask=32 content=[\"ABC\" f0 o4 d10 w3]"},
        {"rule tcp, content = \"abc\" (1, 2) C (3, 0x10);", "tcp mask=32 content=[\"abc\" f1 o3 d16 w3]"},
        {"rule udp, dest = (53), content = \"a\", content = \"b\";",
         "udp mask=6 dest=(53) content=[\"A\" f0; \"B\" f0]"},
        {"rule icmp, content = \"ping\" (0, 8), type = 8;",
         "icmp mask=5 type=8 content=[\"PING\" f0 o0 d8 w3]"},
        {"rule udp, regexpcontent = \"a.*b\";", "udp mask=8 regexpcontent=[prog10 f1]"},
    };
    for (const ContentCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CompileOne(c.text), c.expected);
    }
}

TEST_F(CompilerTest, PatternBytesEndWithAZero) {
    // The doubled backslashes hand the compiler the escapes as text. A real zero byte here would
    // end the C string before the rule was complete.
    ASSERT_EQ(IdsCompileRules(compile, rules, "rule tcp, content = \"\\x00\\x01\";"), 1);
    const IDS_CONTENT* entry = rules.tcpRules->tcp.contentList;
    ASSERT_EQ(entry->length, 2u);
    // Three bytes are compared although length is 2: the last one is the terminator, which length
    // does not count.
    EXPECT_EQ(std::memcmp(entry->pattern, "\0\1\0", 3), 0);
}

// Plain and regex entries go into two separate lists, each in the order of the text, even though
// the clauses alternate in the rule.
TEST_F(CompilerTest, RegexpcontentKeepsTheCompiledProgram) {
    ASSERT_EQ(IdsCompileRules(compile, rules,
                              "rule tcp, content = \"x\", regexpcontent = \".*abc.*\" H,"
                              " regexpcontent = \"\\(a\\)\\1\" (2, 5), content = \"y\" C;"),
              1);
    const IDS_TCP_PART& tcp = rules.tcpRules->tcp;
    // Each of the two clause bits appears once in the mask, however many entries its list holds.
    EXPECT_EQ(tcp.tcpMask, IDS_TCP_CONTENT | IDS_TCP_REGEX);
    for (const char* pattern : {".*abc.*", "\\(a\\)\\1"}) {
        SCOPED_TRACE(pattern);
        const IDS_CONTENT* entry = tcp.regexList;
        // The first pattern sits at the head of the regex list and the second one right behind it.
        if (std::strcmp(pattern, ".*abc.*") != 0) entry = entry->next;
        std::vector<uint8_t> program;
        Regex::Compile(pattern, program);
        // The sizes must agree before the memcmp, which reads program.size() bytes from both
        // sides.
        ASSERT_EQ(entry->length, program.size());
        EXPECT_EQ(std::memcmp(entry->pattern, program.data(), program.size()), 0);
        EXPECT_EQ(entry->pattern[entry->length], 0);
    }
    // A regex entry carries the case bit without a written C: the first one has f3 from H alone,
    // the second f1 with no modifier.
    EXPECT_EQ(compiler_test::DumpContents(tcp.regexList, true),
              "[prog" + std::to_string(tcp.regexList->length) + " f3; prog" +
                  std::to_string(tcp.regexList->next->length) + " f1 o2 d5 w3]");
    EXPECT_EQ(compiler_test::DumpContents(tcp.contentList, false), "[\"X\" f0; \"y\" f1]");
}

// The message quotes the offending token when there is one; when the text simply ends, as in "(4,
// 10", only the line number is given. The comparison is exact, including the blank behind most
// quoted words and its absence behind the operator ">=".
TEST_F(CompilerTest, ContentMessages) {
    const ContentCase cases[] = {
        {"rule tcp, content \"abc\";", "Error in word \"abc \", In line 1: Missing '='!"},
        {"rule tcp, content", "In line 1: Missing '='!"},
        {"rule tcp, content = 5;", "Error in word \"5 \", In line 1: Missing content string!"},
        {"rule tcp, content =", "In line 1: Missing content string!"},
        {"rule tcp, content = \"abc\" (4);", "Error in word \") \", In line 1: Missing ',' behind offset!"},
        {"rule tcp, content = \"abc\" ();", "Error in word \") \", In line 1: Missing offset behind '('!"},
        {"rule tcp, content = \"abc\" (4,);", "Error in word \") \", In line 1: Missing depth behind ','!"},
        {"rule tcp, content = \"abc\" (4, 10", "In line 1: Missing ')' behind depth!"},
        {"rule tcp, content = \"abc\" (4, 10;", "Error in word \"; \", In line 1: Missing ')' behind depth!"},
        {"rule tcp, content = \"abc\" X;", "Error in word \"X \", In line 1: Invalid content format!"},
        {"rule tcp, content = \"abc\" 5;", "Error in word \"5 \", In line 1: Invalid content format!"},
        {"rule tcp, content = \"abc\" >=;", "Error in word \">=\", In line 1: Invalid content format!"},
        {"rule tcp, content = \"abc\" /;", "Error in word \"/ \", In line 1: Missing ',' or ';'!"},
        {"rule tcp, content = \"abc\"", "In line 1: Missing \"C\", \"(offset, depth)\" pair or ','!"},
        {"rule udp, regexpcontent = \"a\\(\";",
         "Error in word \"a\\( \", In line 1: Bad Regular Expression Content!"},
        {"rule icmp, regexpcontent = \"a\" Z;", "Error in word \"Z \", In line 1: Invalid content format!"},
    };
    for (const ContentCase& c : cases) {
        SCOPED_TRACE(c.text);
        // CompileError clears the record first, so a message left by the previous row cannot
        // satisfy this one.
        EXPECT_EQ(CompileError(c.text), c.expected);
    }
}

}  // namespace
