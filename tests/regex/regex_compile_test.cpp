// Regex::Compile: the programs of patterns, byte for byte, class merging and complement, and the
// patterns that throw with their messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "regex/regex.h"
#include "regex_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The pattern is a C string and ends at its first NUL, so a zero byte can only be asked for
// through the escape \x00. The expected program is a byte vector and may hold zeros anywhere.
struct ProgramCase {
    const char* pattern;
    Bytes program;
};

// Programs without their fixed frame: Framed({...}) adds REGEX_BOL in front and REGEX_EOL, REGEX_END behind.
Bytes Framed(Bytes body) {
    // The body is taken by value, so it can be extended in place. Framed({REGEX_CHR, 'a'}) becomes
    // REGEX_BOL, REGEX_CHR, 'a', REGEX_EOL, REGEX_END.
    body.insert(body.begin(), REGEX_BOL);
    body.push_back(REGEX_EOL);
    body.push_back(REGEX_END);
    return body;
}

// A mismatch is reported with both programs as text and the loop goes on, so one run shows all the
// wrong cases of a table. The trace names the pattern, which the byte vectors alone would not
// reveal.
void ExpectPrograms(const std::vector<ProgramCase>& cases) {
    for (const ProgramCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        Bytes program = CompileOrDie(c.pattern);
        EXPECT_EQ(program, c.program)
            << "got      " << ProgramText(program) << "\nexpected " << ProgramText(c.program);
    }
}

// The opcodes are written as plain numbers here, which pins their values: renumbering the REGEX_
// constants breaks this test, while tables built from the names would still pass. In "a+" the
// bytes 1, 'a' are the required copy, and 11, 1, 'a', 0 is the closure with its own terminator.
TEST(RegexCompile, ProgramsOfBasicPatterns) {
    ExpectPrograms({
        {"", {4, 5, 0}},
        {"ab", {4, 1, 'a', 1, 'b', 5, 0}},
        {"a*", {4, 11, 1, 'a', 0, 5, 0}},
        {"a+", {4, 1, 'a', 11, 1, 'a', 0, 5, 0}},
        {".*", {4, 11, 2, 0, 5, 0}},
        {"[a-cx]", {4, 3, 2, 'a', 'c', 'x', 'x', 5, 0}},
        {"[^a-c]", {4, 3, 2, 0x00, 0x60, 0x64, 0xFF, 5, 0}},
        {"\\(a\\)\\1", {4, 6, 1, 1, 'a', 7, 1, 10, 1, 5, 0}},
        {"\\x41", {4, 1, 'A', 5, 0}},
    });
}

// The special bytes are the dot, star, plus, opening bracket and backslash. The anchors ^ and $
// are ordinary characters, because a program is anchored at both ends anyway. \0 and \n stand for
// the digit and the letter, and a UTF-8 character becomes one element per byte.
TEST(RegexCompile, OnlyFiveBytesAreSpecial) {
    ExpectPrograms({
        {"^a$", Framed({REGEX_CHR, '^', REGEX_CHR, 'a', REGEX_CHR, '$'})},
        {"?|(){}", Framed({REGEX_CHR, '?', REGEX_CHR, '|', REGEX_CHR, '(', REGEX_CHR, ')', REGEX_CHR, '{',
                           REGEX_CHR, '}'})},
        {"\\.\\*\\[\\\\\\+",
         Framed({REGEX_CHR, '.', REGEX_CHR, '*', REGEX_CHR, '[', REGEX_CHR, '\\', REGEX_CHR, '+'})},
        {"\\0\\n", Framed({REGEX_CHR, '0', REGEX_CHR, 'n'})},
        {"\xC3\xA9", Framed({REGEX_CHR, 0xC3, REGEX_CHR, 0xA9})},
    });
}

// A plus is compiled as the element followed by a closure over a copy of it, so "a+" has the
// program of "aa*". For a class the copy takes in the range count and all the ranges, as "[ab]+"
// shows.
TEST(RegexCompile, ClosuresWrapTheLastElement) {
    ExpectPrograms({
        {"a**b", Framed({REGEX_CLO, REGEX_CHR, 'a', REGEX_END, REGEX_CHR, 'b'})},
        {"a*+", Framed({REGEX_CLO, REGEX_CHR, 'a', REGEX_END})},
        // a closure made by '+' is the last element too, so further operators are ignored
        {"a+*", Framed({REGEX_CHR, 'a', REGEX_CLO, REGEX_CHR, 'a', REGEX_END})},
        {"a++", Framed({REGEX_CHR, 'a', REGEX_CLO, REGEX_CHR, 'a', REGEX_END})},
        {"[ab]+", Framed({REGEX_CCL, 1, 'a', 'b', REGEX_CLO, REGEX_CCL, 1, 'a', 'b', REGEX_END})},
        {".+x*", Framed({REGEX_ANY, REGEX_CLO, REGEX_ANY, REGEX_END, REGEX_CLO, REGEX_CHR, 'x', REGEX_END})},
    });
}

// Groups are numbered by their opening, but the end markers follow the order of closing, so group
// 2 ends before group 1. A word boundary is enough to make a group non-empty, as the last case
// shows.
TEST(RegexCompile, GroupsReferencesAndWordBoundaries) {
    ExpectPrograms({
        {"\\(a\\(b\\)\\)\\2\\1", Framed({REGEX_BOT, 1, REGEX_CHR, 'a', REGEX_BOT, 2, REGEX_CHR, 'b',
                                         REGEX_EOT, 2, REGEX_EOT, 1, REGEX_REF, 2, REGEX_REF, 1})},
        // a reference to an enclosing open group compiles (and never matches)
        {"\\(a\\(b\\1\\)\\)", Framed({REGEX_BOT, 1, REGEX_CHR, 'a', REGEX_BOT, 2, REGEX_CHR, 'b', REGEX_REF,
                                      1, REGEX_EOT, 2, REGEX_EOT, 1})},
        {"\\<ab\\>", Framed({REGEX_BOW, REGEX_CHR, 'a', REGEX_CHR, 'b', REGEX_EOW})},
        {"\\(\\<\\)", Framed({REGEX_BOT, 1, REGEX_BOW, REGEX_EOT, 1})},
    });
}

TEST(RegexCompile, NineGroupsCompile) {
    std::string pattern;
    for (int i = 0; i < 9; ++i) pattern += "\\(a\\)";
    pattern += "\\9";
    Bytes program = CompileOrDie(pattern);
    // One byte for REGEX_BOL, six for each group (REGEX_BOT and number, REGEX_CHR and 'a',
    // REGEX_EOT and number), two for the reference and two for the closing frame make 59. Counted
    // from the end, the reference opcode is therefore fourth and its number third.
    ASSERT_EQ(program.size(), 1 + 9 * 6 + 2 + 2u);
    EXPECT_EQ(program[program.size() - 4], REGEX_REF);
    EXPECT_EQ(program[program.size() - 3], 9);
}

// The escape needs exactly two hexadecimal digits after x or X. With fewer, the backslash is
// dropped and the x is a literal, followed by whatever comes next: "\x4" gives the two characters
// x and 4.
TEST(RegexCompile, HexadecimalBytes) {
    ExpectPrograms({
        {"\\xff\\X0a", Framed({REGEX_CHR, 0xFF, REGEX_CHR, 0x0A})},
        {"\\xZZ", Framed({REGEX_CHR, 'x', REGEX_CHR, 'Z', REGEX_CHR, 'Z'})},
        {"\\x4", Framed({REGEX_CHR, 'x', REGEX_CHR, '4'})},
        {"\\x", Framed({REGEX_CHR, 'x'})},
        {"\\x00", Framed({REGEX_CHR, 0x00})},
        // a lone backslash at the end stands for itself
        {"a\\", Framed({REGEX_CHR, 'a', REGEX_CHR, '\\'})},
        {"\\", Framed({REGEX_CHR, '\\'})},
    });
}

// Ranges are stored as low and high pairs in ascending order, and those that overlap or touch
// become one: "[d-fa-cg]" collects d-f, a-c and g, which join into a-g. A ']' directly after the
// opening is a member, and so is a '-' at either end. In "[a--]" the high end '-' lies below a, so
// only a stays.
TEST(RegexCompile, ClassesMergeSortAndComplementTheirRanges) {
    ExpectPrograms({
        {"[]a]", Framed({REGEX_CCL, 2, ']', ']', 'a', 'a'})},
        {"[-a]", Framed({REGEX_CCL, 2, '-', '-', 'a', 'a'})},
        {"[a-]", Framed({REGEX_CCL, 2, '-', '-', 'a', 'a'})},
        {"[-]a]", Framed({REGEX_CCL, 3, '-', '-', ']', ']', 'a', 'a'})},  // a leading '-', then ']'
        {"[a-cb-e]", Framed({REGEX_CCL, 1, 'a', 'e'})},
        {"[a-ce-g]", Framed({REGEX_CCL, 2, 'a', 'c', 'e', 'g'})},
        {"[a-bc]", Framed({REGEX_CCL, 1, 'a', 'c'})},
        {"[cba]", Framed({REGEX_CCL, 1, 'a', 'c'})},
        {"[xa-c]", Framed({REGEX_CCL, 2, 'a', 'c', 'x', 'x'})},
        {"[d-fa-cg]", Framed({REGEX_CCL, 1, 'a', 'g'})},
        {"[a-c-e]", Framed({REGEX_CCL, 1, 'a', 'e'})},  // the second range reuses the low end a
        {"[]-a]", Framed({REGEX_CCL, 1, ']', 'a'})},
        {"[\\x41-\\x43]", Framed({REGEX_CCL, 1, 'A', 'C'})},
        {"[a-\\x63]", Framed({REGEX_CCL, 1, 'a', 'c'})},
        {"[\\x00-\\xff]", Framed({REGEX_CCL, 1, 0x00, 0xFF})},
        {"[\\n]", Framed({REGEX_CCL, 2, '\\', '\\', 'n', 'n'})},  // a backslash in a class is itself
        {"[\\]", Framed({REGEX_CCL, 1, '\\', '\\'})},
        {"[.*+]", Framed({REGEX_CCL, 2, '*', '+', '.', '.'})},
        // a range whose high end is below its low end adds nothing: only the single z remains
        {"[z-a]", Framed({REGEX_CCL, 1, 'z', 'z'})},
        {"[z-ab]", Framed({REGEX_CCL, 2, 'b', 'b', 'z', 'z'})},
        {"[a--]", Framed({REGEX_CCL, 1, 'a', 'a'})},
    });
}

// The complement is made of the gaps between the merged ranges. For "[^\x00a]" these are 0x01 to
// 0x60 and 0x62 to 0xFF, with no gap in front since 0x00 itself is excluded. When the excluded
// ranges cover all bytes, the count is 0 and the class matches nothing.
TEST(RegexCompile, NegatedClassesAreComplements) {
    ExpectPrograms({
        {"[^a]", Framed({REGEX_CCL, 2, 0x00, 0x60, 0x62, 0xFF})},
        {"[^\\x00a]", Framed({REGEX_CCL, 2, 0x01, 0x60, 0x62, 0xFF})},
        {"[^a\\xff]", Framed({REGEX_CCL, 2, 0x00, 0x60, 0x62, 0xFE})},
        {"[^\\x00-\\xff]", Framed({REGEX_CCL, 0})},
        {"[^^]", Framed({REGEX_CCL, 2, 0x00, '^' - 1, '^' + 1, 0xFF})},
        {"[^]a]", Framed({REGEX_CCL, 3, 0x00, ']' - 1, ']' + 1, 'a' - 1, 'a' + 1, 0xFF})},
        {"[^-a]", Framed({REGEX_CCL, 3, 0x00, '-' - 1, '-' + 1, 'a' - 1, 'a' + 1, 0xFF})},
    });
}

// This is the largest possible count: separate ranges need at least one byte between them, so 256
// byte values hold at most 128 ranges, which one count byte can store.
TEST(RegexCompile, ManyRangesStillFitTheirCountByte) {
    std::string pattern = "[^";
    for (int c = 0; c < 256; c += 2) {
        char hex[8];
        // Each escape takes four characters and a NUL, so it fits the buffer of eight.
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        pattern += hex;
    }
    pattern += "]";
    Bytes program = CompileOrDie(pattern);
    ASSERT_EQ(program[1], REGEX_CCL);
    ASSERT_EQ(program[2], 128);  // the odd bytes, one range each
    // Three bytes come before the ranges (REGEX_BOL, REGEX_CCL and the count), then 128 pairs make
    // 256 bytes, and REGEX_EOL and REGEX_END follow.
    ASSERT_EQ(program.size(), 3 + 256 + 2u);
    for (size_t i = 0; i < 128; ++i) {
        // Low and high end are the same odd byte: pair 0 is 1 to 1 and pair 127 is 255 to 255.
        EXPECT_EQ(program[3 + 2 * i], 2 * i + 1);
        EXPECT_EQ(program[4 + 2 * i], 2 * i + 1);
    }
}

TEST(RegexCompile, ProgramReplacesOldContentsAndFitsItsSize) {
    // The vector starts longer than the result and full of a filler byte, so leftovers, or
    // appending instead of replacing, would show up in the comparison.
    Bytes program(1000, 0xEE);
    Regex::Compile("ab", program);
    EXPECT_EQ(program, Framed({REGEX_CHR, 'a', REGEX_CHR, 'b'}));
    // The capacity must shrink from at least 1000 to the seven bytes in use, so a stored program
    // holds no spare memory.
    EXPECT_EQ(program.capacity(), program.size());
}

struct BadCase {
    const char* pattern;
    const char* message;
};

TEST(RegexCompile, BadPatternsThrowTheirMessage) {
    // The table below keeps a pointer into this string, so the string has to be complete before
    // the table is built and must outlive it. Nine groups compile, and the tenth triggers the
    // error.
    std::string tenGroups;
    for (int i = 0; i < 10; ++i) tenGroups += "\\(a\\)";
    // A closure operator at the very start is "Empty", while one after a group marker, a word
    // boundary or a reference is "Illegal". In "[-]" both the '-' and the ']' after it count as
    // members, so the class is never closed.
    const BadCase cases[] = {
        {"*a", "Empty closure"},
        {"+", "Empty closure"},
        {"\\(*\\)", "Illegal closure"},
        {"\\(a\\)*", "Illegal closure"},
        {"\\<*", "Illegal closure"},
        {"\\<a\\>+", "Illegal closure"},
        {"\\(a\\)\\1*", "Illegal closure"},
        {tenGroups.c_str(), "Too many \\(\\) pairs"},
        {"\\(\\)", "Null pattern inside \\(\\)"},
        {"\\(a\\(\\)\\)", "Null pattern inside \\(\\)"},
        {"a\\)", "Unmatched \\)"},
        {"\\(a\\)\\)", "Unmatched \\)"},
        {"\\(a", "Unmatched \\("},
        {"\\(\\(a\\)", "Unmatched \\("},
        {"\\<\\>", "Null pattern inside \\<\\>"},
        {"\\(a\\1\\)", "Cyclical reference"},
        {"\\(a\\(b\\2\\)\\)", "Cyclical reference"},
        {"\\2\\(a\\)", "Undetermined reference"},
        {"\\(a\\)\\2", "Undetermined reference"},
        {"\\1", "Undetermined reference"},
        {"[^]", "Missing ]"},
        {"[]", "Missing ]"},
        {"[-]", "Missing ]"},
        {"[^-]", "Missing ]"},
        {"[a-", "Missing ]"},
        {"[a\\x4", "Missing ]"},
        {"[\\", "Missing ]"},
        {"ab[", "Missing ]"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.pattern);
        Bytes program;
        try {
            Regex::Compile(c.pattern, program);
            ADD_FAILURE() << "compiled to " << ProgramText(program);
        } catch (const Regex::BadPattern& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(RegexCompile, BadPatternIsAStandardException) {
    // Catching the base class checks that a caller who knows only std::exception still gets the
    // message.
    try {
        Bytes program;
        Regex::Compile("*", program);
        FAIL();
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Empty closure");
    }
}

}  // namespace
