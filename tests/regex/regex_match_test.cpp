// RegexMatch: whole-subject matching of compiled programs (closures, classes, groups and references,
// word boundaries), invalid programs, the step budget of the backtracker, and matching without
// allocation on several threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "regex/regex.h"
#include "regex_test_support.h"

namespace {

using namespace std::literals;
using Bytes = std::vector<uint8_t>;

// Runs compiled regex programs against short subjects and checks the answer, mostly from tables of
// pattern, subject and expected result. ExpectMatches compiles every row and matches it through
// the free RegexMatch function. The tests for invalid and cut-off programs build the opcode bytes
// by hand, because Compile is not meant to yield them. The budget tests use Regex objects instead,
// since the step budget and the step count belong to the object and are read back after Match. The
// last tests cover very long programs on windows of up to 65535 bytes and several threads matching
// at once.
struct MatchCase {
    const char* pattern;
    std::string_view subject;
    bool matches;
};

// The subject is a string_view so that rows written with the sv suffix keep their NUL bytes:
// "\0a"sv is two bytes, where a plain literal would end at the first one. The pattern is a C
// string, so a NUL byte in it has to be written as \\x00. A failing row also prints its opcodes.
void ExpectMatches(const std::vector<MatchCase>& cases) {
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on \"" + std::string(c.subject) + "\"");
        Bytes program = CompileOrDie(c.pattern);
        EXPECT_EQ(Matches(program, std::string(c.subject)), c.matches) << ProgramText(program);
    }
}

// A pattern has to cover the subject from first to last byte, so a search needs .* at both ends.
// The rows also fix that '^' and '$' are ordinary bytes, that '.' takes a newline, that \0 is the
// digit 0, and that a backslash at the end stands for itself.
TEST(RegexMatch, WholeSubjectOnly) {
    ExpectMatches({
        {"abc", "abc", true},
        {"abc", "xabc", false},
        {"abc", "abcd", false},
        {"abc", "ab", false},
        {"", "", true},
        {"", "a", false},
        {".*abc.*", "abc", true},
        {".*abc.*", "xxabcyy", true},
        {".*abc.*", "xxabxcyy", false},
        {"^abc$", "^abc$", true},
        {"^abc$", "abc", false},
        {"a.c", "a\nc", true},
        {"a.c", "ac", false},
        {"\\.", ".", true},
        {"\\.", "a", false},
        {"\\0", "0", true},
        {"\\x00a", "\0a"sv, true},
        {"a\\", "a\\", true},
    });
}

// A closure takes what it can and gives bytes back when the rest fails: a*a on "aaa" has to leave
// the last 'a' for the second element. On "xzzy" the pattern x.*y.*z fails because no 'z' follows
// the only 'y'. Doubled closures such as a** and a+* have to compile and end as well.
TEST(RegexMatch, ClosuresBackOff) {
    ExpectMatches({
        {"a*a", "aaa", true},
        {"a*a", "", false},
        {"a+", "", false},
        {"a+", "a", true},
        {"a+", "aaab", false},
        {"a*b*c", "aabbc", true},
        {"a*b*c", "c", true},
        {"a*b*c", "ab", false},
        {"a**b", "aab", true},
        {"a+*", "aa", true},
        {".*a", "bba", true},
        {".*a.*", "bbb", false},
        {"x.*y.*z", "xzyzyz", true},
        {"x.*y.*z", "xzzy", false},
        {".*a.*b.*c.*d.*e.*f", "abcdef", true},
        {"\\x00*", "\0\0"sv, true},
    });
}

// A ']' or '-' in first place is a member of the class. The rows with \x80 to \xff need bytes
// compared as unsigned values. [^\x00-\xff] leaves no byte over, so alone it never matches and its
// closure matches only the empty subject.
TEST(RegexMatch, Classes) {
    ExpectMatches({
        {"[^a]*", "bcd", true},
        {"[^a]*", "bad", false},
        {"[^a]*", "", true},
        {"[a-c]+x", "abcx", true},
        {"[a-c]+x", "abdx", false},
        {"[]a]*", "]a]", true},
        {"[-a]*", "-a-", true},
        {"[a-cx-z]", "y", true},
        {"[a-cx-z]", "d", false},
        {"[\\x00-\\x1f]", "\x05", true},
        {"[^\\x00-\\x1f]", "\x05", false},
        {"[\\x80-\\xff]*", "\x80\xff\xc3", true},
        {"[^\\x00-\\xff]*", "", true},
        {"[^\\x00-\\xff]", "a", false},
        {"[z-a]", "z", true},
        {"[z-a]", "m", false},
    });
}

// A reference compares with the text its group holds on the current attempt, so group and closure
// have to back off together. For \([ab]\)b*\1 on "bbb" the group holds 'b', b* first takes the
// other two and returns one for \1. "abbb" fails because the group holds 'a' and the subject ends
// in 'b'.
TEST(RegexMatch, GroupsAndReferences) {
    ExpectMatches({
        {"\\(ab\\)\\1", "abab", true},
        {"\\(ab\\)\\1", "abba", false},
        {"\\(ab\\)\\1", "aba", false},
        {"\\(a*\\)b\\1", "aabaa", true},
        {"\\(a*\\)b\\1", "aaba", false},
        {"\\(a*\\)b\\1", "b", true},
        {"\\(a*\\)\\1", "aaaa", true},  // the group backs off to half
        {"\\(a*\\)\\1", "aaa", false},
        {"\\(a*\\)\\1", "", true},
        {"\\(.*\\)=\\1", "ab=ab", true},
        {"\\(.*\\)=\\1", "ab=a", false},
        {"\\(a\\)\\(b\\)\\2\\1", "abba", true},
        {"\\(a\\)x*\\1", "axxa", true},
        {"\\([ab]\\)b*\\1", "bbb", true},
        {"\\([ab]\\)b*\\1", "abba", true},
        {"\\([ab]\\)b*\\1", "abbb", false},
        // a reference to the enclosing open group: its end is not known yet, so it never matches
        {"\\(a\\(b\\1\\)\\)", "abab", false},
        {"\\(a\\(b\\1\\)\\)", "ab", false},
        {"\\(a\\(b\\1\\)\\)", "aba", false},
        {"\\(a*\\(b\\1\\)\\)", "b", false},
    });
}

// \< needs a word byte after it and none before it, \> the reverse. That is why "ab " fails for
// both ab \> and .*\<: behind the blank there is no word byte on either side. An empty subject has
// no boundary at all.
TEST(RegexMatch, WordBoundaries) {
    ExpectMatches({
        {"\\<ab\\> .*", "ab c", true},
        {"x\\<ab", "xab", false},
        {"x \\<ab", "x ab", true},
        {"a\\>b", "ab", false},
        {"a\\> b", "a b", true},
        {"_\\>", "_", true},
        {"9\\>-", "9-", true},
        // bytes from 128 up are word bytes
        {"\\<\\xe9t\\xe9", "\xe9t\xe9", true},
        {"a\\<\\xe9", "a\xe9", false},
        {"\\x80\\> ", "\x80 ", true},
        {"a\\>\\xe9", "a\xe9", false},
        {"\\x7f\\<\\x80", "\x7f\x80", true},
        // the end of the subject is a non-word place
        {"ab\\>", "ab", true},
        {"\\xff\\>", "\xff", true},
        {"ab \\>", "ab ", false},
        {".*\\<", "ab ", false},
        {"\\<", "", false},
        {"\\>", "", false},
        // the start of the subject too
        {"\\<a", "a", true},
        {"\\> a", " a", false},
    });
}

// Programs that Compile cannot make: the matcher rejects them before looking at the subject.
TEST(RegexMatch, InvalidProgramsThrowBadNfa) {
    // In order: a closure over a group opener, over another closure, one left open, one over a
    // reference; two opcodes past the twelve that ProgramText can name; and group numbers 0 and
    // 10, outside the 1 to 9 that a one-digit reference can name.
    const Bytes programs[] = {
        {REGEX_BOL, REGEX_CLO, REGEX_BOT, 1, REGEX_END, REGEX_EOL, REGEX_END},
        {REGEX_BOL, REGEX_CLO, REGEX_CLO, REGEX_ANY, REGEX_END, REGEX_END, REGEX_EOL, REGEX_END},
        {REGEX_BOL, REGEX_CLO, REGEX_CHR, 'a', REGEX_EOL, REGEX_END},  // element not closed by REGEX_END
        {REGEX_BOL, REGEX_CHR, 'x', REGEX_CLO, REGEX_REF, 1, REGEX_END, REGEX_EOL, REGEX_END},
        {REGEX_BOL, 12, REGEX_EOL, REGEX_END},
        {REGEX_BOL, 0xFF, REGEX_EOL, REGEX_END},
        {REGEX_BOL, REGEX_BOT, 0, REGEX_EOT, 0, REGEX_EOL, REGEX_END},
        {REGEX_BOL, REGEX_BOT, 1, REGEX_CHR, 'a', REGEX_EOT, 1, REGEX_REF, 10, REGEX_EOL, REGEX_END},
    };
    for (const Bytes& program : programs) {
        SCOPED_TRACE(ProgramText(program));
        // The subject "y" fails at the leading 'x' of the fourth program, before its closure would
        // be reached. The exception is expected there too, so the check cannot depend on how far a
        // match gets.
        for (const char* subject : {"", "y", "xa"}) {
            // EXPECT_THROW would check only the type. The catch block also compares the text, and
            // ADD_FAILURE lets the remaining subjects run.
            try {
                Matches(program, subject);
                ADD_FAILURE() << "no exception on \"" << subject << "\"";
            } catch (const Regex::BadPattern& error) {
                EXPECT_STREQ(error.what(), "closure: bad nfa.");
            }
        }
    }
}

TEST(RegexMatch, ProgramLengthBoundsTheReading) {
    const uint8_t subject[] = {'a'};
    // Each program stops where more bytes are due: CHR without its byte, a class that announces 2
    // ranges (4 bytes) but holds 2, a closure without its END, and a program without the final
    // END.
    const Bytes truncated[] = {
        {REGEX_BOL, REGEX_CHR},
        {REGEX_BOL, REGEX_CCL, 2, 'a', 'b'},
        {REGEX_BOL, REGEX_CLO, REGEX_ANY},
        {REGEX_BOL, REGEX_EOL},
    };
    for (const Bytes& program : truncated) {
        SCOPED_TRACE(ProgramText(program));
        // This overload takes the program's size. A reader that trusted the opcodes alone would
        // run past the end of the vector here.
        EXPECT_THROW(RegexMatch(program.data(), program.size(), subject, 1), Regex::BadPattern);
    }
    // The counterpart: a complete program with its true size is accepted, so the exceptions above
    // come from the cut and not from the overload.
    Bytes program = CompileOrDie("a");
    EXPECT_TRUE(RegexMatch(program.data(), program.size(), subject, 1));
}

TEST(RegexMatch, NullSubjectIsEmpty) {
    // One program with a back reference and one without, since only the first kind draws on the
    // step budget and both have to accept a null pointer with length 0.
    Bytes program = CompileOrDie("\\(a*\\)\\1");
    EXPECT_TRUE(RegexMatch(program.data(), nullptr, 0));
    Bytes plain = CompileOrDie("a*");
    EXPECT_TRUE(RegexMatch(plain.data(), nullptr, 0));
}

// "bc", n bytes x, "b": the match needs every closure but the last to take nothing, which greedy
// backtracking tries last, after about n^5 / 120 splits.
std::string SplitHungrySubject(size_t n) {
    return "bc" + std::string(n, 'x') + "b";
}
// The group takes the first 'b' and the 'c' stands right behind it, so the five .* in between must
// all end up empty. The sixth then covers the x bytes and \1 takes the final 'b'. With 40 x bytes
// that is about 40^5 / 120, or 850000 splits.
const char kSplitHungryPattern[] = "\\(b\\).*.*.*.*.*c.*\\1";

TEST(RegexBudget, AMatchNeedingMoreStepsThanTheBudgetCountsAsNoMatch) {
    Bytes program = CompileOrDie(kSplitHungryPattern);
    std::string subject = SplitHungrySubject(40);
    auto bytes = reinterpret_cast<const uint8_t*>(subject.data());
    auto length = static_cast<uint32_t>(subject.size());

    Regex bounded;
    EXPECT_FALSE(bounded.Match(program.data(), bytes, length));
    EXPECT_TRUE(bounded.BudgetExceeded());
    // The count stops exactly at the budget; a match that is cut off does not run on beyond it.
    EXPECT_EQ(bounded.StepsUsed(), Regex::kStepBudget);

    // The same program and subject match without the limit, which shows that the false above was
    // the budget's answer and not the pattern's.
    Regex unbounded;
    unbounded.SetStepBudget(UINT32_MAX);
    EXPECT_TRUE(unbounded.Match(program.data(), bytes, length));
    EXPECT_FALSE(unbounded.BudgetExceeded());
    EXPECT_GT(unbounded.StepsUsed(), Regex::kStepBudget);
}

TEST(RegexBudget, ExactlyTheStepsNeededSucceedOneLessFails) {
    Bytes program = CompileOrDie(kSplitHungryPattern);
    // Four x bytes keep the search short while it still has to backtrack.
    std::string subject = SplitHungrySubject(4);
    auto bytes = reinterpret_cast<const uint8_t*>(subject.data());
    auto length = static_cast<uint32_t>(subject.size());

    Regex regex;
    regex.SetStepBudget(UINT32_MAX);
    ASSERT_TRUE(regex.Match(program.data(), bytes, length));
    uint32_t needed = regex.StepsUsed();

    // The same object is used again, so this passes only if every Match counts its steps from
    // zero. The budget is inclusive: using exactly the allowed number still succeeds.
    regex.SetStepBudget(needed);
    EXPECT_TRUE(regex.Match(program.data(), bytes, length));
    EXPECT_FALSE(regex.BudgetExceeded());
    regex.SetStepBudget(needed - 1);
    EXPECT_FALSE(regex.Match(program.data(), bytes, length));
    EXPECT_TRUE(regex.BudgetExceeded());
}

TEST(RegexBudget, ProgramsWithoutReferencesNeedNoBudget) {
    Bytes program = CompileOrDie(".*a.*b.*c.*d.*e.*f");
    std::string hostile;
    for (int i = 0; i < 300; ++i) hostile += "abcde";
    Regex regex;
    // With a budget of 0 a single counted step would fail the match. The 1500 bytes hold no 'f',
    // so the first answer is a true miss; the appended 'f' turns it into a match at 1501 bytes.
    regex.SetStepBudget(0);
    EXPECT_FALSE(regex.Match(program.data(), reinterpret_cast<const uint8_t*>(hostile.data()), 1500));
    hostile += "f";
    EXPECT_TRUE(regex.Match(program.data(), reinterpret_cast<const uint8_t*>(hostile.data()), 1501));
    EXPECT_FALSE(regex.BudgetExceeded());
}

// Programs without back references answer for every window, however long the program: the cases that
// a work budget once turned into misses, at the sizes where they were found.
TEST(RegexAutomaton, LongProgramsMatchOnFullSizeWindows) {
    // 75 pieces of four bytes, "x0ab" to "x9ab" in turn, make exactly 300 bytes. None of them is a
    // 'q', so the filler of the window cannot complete the literal: planting only 299 bytes leaves
    // a 'q' where the last 'b' belongs.
    const std::string literal300 = [] {
        std::string text;
        for (int i = 0; text.size() < 300; ++i) text += "x" + std::to_string(i % 10) + "ab";
        return text.substr(0, 300);
    }();
    std::string closures;
    for (int i = 0; i < 1000; ++i) closures += "[a-z]*";
    struct Case {
        std::string pattern;
        size_t windowBytes;
        size_t plantedAt;  // where `planted` is written into a window of 'q' bytes
        std::string planted;
        bool matches;
    } cases[] = {
        {".*" + literal300 + ".*", 65000, 1460, literal300, true},
        {".*" + literal300 + ".*", 65000, 9000, literal300, true},
        {".*" + literal300 + ".*", 65000, 32000, literal300, true},
        {".*" + literal300 + ".*", 65000, 64700, literal300, true},
        {".*" + literal300 + ".*", 65000, 32000, literal300.substr(0, 299), false},
        {closures + "!", 16000, 15999, "!", true},
        {closures + "!", 65535, 65534, "!", true},
        {closures + "!", 65535, 65533, "!", false},  // the byte behind '!' is no letter of [a-z]
        {closures + "!", 65535, 0, "7", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pattern.size() << "-byte pattern, " << c.windowBytes
                                        << " bytes, at " << c.plantedAt);
        Bytes program = CompileOrDie(c.pattern.c_str());
        std::string window(c.windowBytes, 'q');
        // The planted text replaces as many bytes as it has, so the window keeps its size as long
        // as it fits. The row at 64700 ends flush with the window: 64700 + 300 = 65000.
        window.replace(c.plantedAt, c.planted.size(), c.planted);
        Regex regex;
        auto bytes = reinterpret_cast<const uint8_t*>(window.data());
        EXPECT_EQ(regex.Match(program.data(), bytes, static_cast<uint32_t>(window.size())), c.matches);
        EXPECT_FALSE(regex.BudgetExceeded());
    }
}

TEST(RegexConcurrency, ThreadsMatchIndependently) {
    struct Job {
        const char* pattern;
        std::string subject;
        bool matches;
    };
    const Job jobs[] = {
        {".*a.*b.*c", std::string(300, 'a') + "bc", true},
        {".*a.*b.*c", std::string(300, 'a') + "cb", false},
        {"\\(x*\\)y\\1", std::string(100, 'x') + "y" + std::string(100, 'x'), true},
        {"\\(x*\\)y\\1", std::string(100, 'x') + "y" + std::string(99, 'x'), false},
    };
    std::vector<std::thread> threads;
    // Sized before a thread starts, with one element per thread, so the threads write to different
    // ints and need no lock.
    std::vector<int> failures(std::size(jobs), 0);
    for (size_t t = 0; t < std::size(jobs); ++t) {
        // The index is captured by value because the loop changes it while threads run. The rest
        // is captured by reference, which holds because all threads are joined before jobs and
        // failures go out of scope.
        threads.emplace_back([&, t] {
            Bytes program = CompileOrDie(jobs[t].pattern);
            for (int i = 0; i < 300; ++i) {
                if (Matches(program, jobs[t].subject) != jobs[t].matches) ++failures[t];
            }
        });
    }
    // Joining first is what makes the counts readable here without a race.
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < std::size(jobs); ++t) EXPECT_EQ(failures[t], 0) << jobs[t].pattern;
}

}  // namespace
