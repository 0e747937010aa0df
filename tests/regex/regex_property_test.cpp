// The bounded matcher against a plain recursive backtracker kept here: on random small patterns and
// subjects, RegexMatch (automaton or budgeted backtracker) and Regex::Backtrack give its answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "regex/regex.h"
#include "regex_test_support.h"

namespace {

// Greedy backtracking by recursion, one level per closure passed; unbounded, for small inputs only.
class ReferenceMatcher {
  public:
    // The subject is borrowed, not copied, so its bytes must outlive the matcher.
    ReferenceMatcher(const uint8_t* subject, size_t length) : m_begin(subject), m_end(subject + length) {}

    // A match must begin at the first subject byte but may end anywhere. Captures are not cleared
    // here, so each answer needs a new matcher, as the tests below build one.
    bool Match(const uint8_t* program) { return Here(m_begin, program) != nullptr; }

  private:
    // Bytes from 128 up count as word characters, so the subject byte \xe9 can begin or end a
    // word.
    static bool IsWord(uint8_t c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
               c >= 128;
    }
    bool WordBefore(const uint8_t* p) const { return p != m_begin && IsWord(p[-1]); }
    bool WordAt(const uint8_t* p) const { return p != m_end && IsWord(*p); }

    static bool InClass(const uint8_t* ccl, uint8_t c) {
        // The first byte counts the ranges, and low and high pairs follow. The scan gives up at
        // the first range that begins above c, so the order of the ranges decides the answer: with
        // m-p before a-z, 'b' is refused at m-p although a-z holds it.
        for (int i = 0; i < ccl[0]; ++i) {
            if (c < ccl[1 + 2 * i]) return false;
            if (c <= ccl[2 + 2 * i]) return true;
        }
        return false;
    }

    // Matches one byte element at p; returns the element's size, or 0 if it does not match.
    static size_t Single(const uint8_t* element, const uint8_t* p, const uint8_t* end) {
        // The end of the subject is tested before the byte is read. A size is never 0, so 0 is
        // free to mean no match. A class takes its opcode, its count and two bytes per range: two
        // ranges give 6.
        switch (element[0]) {
            case REGEX_CHR:
                return p != end && *p == element[1] ? 2 : 0;
            case REGEX_ANY:
                return p != end ? 1 : 0;
            default:
                return p != end && InClass(element + 1, *p) ? 2 + 2 * size_t{element[1]} : 0;
        }
    }

    // The size without a match, needed to step over a closure's element even when it matched no
    // byte.
    static size_t SingleSize(const uint8_t* element) {
        return element[0] == REGEX_CHR ? 2 : element[0] == REGEX_ANY ? 1 : 2 + 2 * size_t{element[1]};
    }

    // Returns where the match ends, or nullptr. Plain elements advance p and pc in the loop; only
    // a closure recurses, because only there is a choice that may have to be taken back.
    const uint8_t* Here(const uint8_t* p, const uint8_t* pc) {
        for (;;) {
            switch (*pc) {
                case REGEX_END:
                    return p;
                case REGEX_CHR:
                case REGEX_ANY:
                case REGEX_CCL:
                    if (Single(pc, p, m_end) == 0) return nullptr;
                    pc += SingleSize(pc);
                    ++p;
                    break;
                case REGEX_BOL:
                    if (p != m_begin) return nullptr;
                    ++pc;
                    break;
                case REGEX_EOL:
                    if (p != m_end) return nullptr;
                    ++pc;
                    break;
                case REGEX_BOT:
                    // Captures are not restored when a closure gives bytes back; the retry passes
                    // the later BOT and EOT again and overwrites them.
                    m_start[pc[1]] = p;
                    pc += 2;
                    break;
                case REGEX_EOT:
                    m_stop[pc[1]] = p;
                    pc += 2;
                    break;
                case REGEX_BOW:
                    if (WordBefore(p) || !WordAt(p)) return nullptr;
                    ++pc;
                    break;
                case REGEX_EOW:
                    if (!WordBefore(p) || WordAt(p)) return nullptr;
                    ++pc;
                    break;
                case REGEX_REF: {
                    const uint8_t* start = m_start[pc[1]];
                    const uint8_t* stop = m_stop[pc[1]];
                    // A group that was never closed fails the reference, whereas a group that
                    // matched nothing has start equal to stop and passes without using a byte.
                    if (start == nullptr || stop == nullptr) return nullptr;
                    for (const uint8_t* q = start; q < stop; ++q, ++p) {
                        if (p == m_end || *p != *q) return nullptr;
                    }
                    pc += 2;
                    break;
                }
                case REGEX_CLO: {
                    const uint8_t* element = pc + 1;
                    const uint8_t* farthest = p;
                    while (Single(element, farthest, m_end) != 0) ++farthest;
                    // The extra 1 steps over the END that closes the element. Were pc left on it,
                    // the recursion would report a match at once.
                    const uint8_t* rest = element + SingleSize(element) + 1;
                    // Longest run first, one byte given back per try. For a*a on "aa" the run
                    // reaches 2, the last a fails there, and the try from 1 succeeds. The test
                    // against p comes after the try, so zero repeats are tried as well.
                    for (const uint8_t* q = farthest;; --q) {
                        if (const uint8_t* found = Here(q, rest)) return found;
                        if (q == p) return nullptr;
                    }
                }
                default:
                    ADD_FAILURE() << "unexpected opcode " << int{*pc};
                    return nullptr;
            }
        }
    }

    const uint8_t* m_begin;
    const uint8_t* m_end;
    // Indexed by the operand of BOT, EOT and REF, which must therefore stay below 10; nullptr
    // means not passed yet.
    const uint8_t* m_start[10] = {};
    const uint8_t* m_stop[10] = {};
};

// The bare * and + may land behind any other piece, which makes closures of classes as well as
// patterns that the compiler may reject.
const char* const kPieces[] = {
    "a",      "b",          " ",     ".",   "*",   "+",  "[ab]", "[^a]",
    "[a-b ]", "[^\\x00-a]", "\\xe9", "\\<", "\\>", "a*", "b+",   ".*",
};
// Repeats are weights: of seven draws on average three give 'a', two 'b', and one each a blank and
// \xe9, so that the few letters of the pieces match often.
const char kSubjectBytes[] = {'a', 'a', 'a', 'b', 'b', ' ', '\xe9'};

// item -> piece | '\(' item { item } '\)' | '\' digit   (groups and references only if asked for)
class PatternMaker {
  public:
    PatternMaker(std::mt19937& random, bool withGroups) : m_random(random), m_withGroups(withGroups) {}

    std::string Make() { return Items(1, 8, 0); }

  private:
    size_t Pick(size_t low, size_t high) {
        return std::uniform_int_distribution<size_t>(low, high)(m_random);
    }

    std::string Items(size_t low, size_t high, int depth) {
        std::string text;
        for (size_t n = Pick(low, high); n > 0; --n) text += Item(depth);
        return text;
    }

    std::string Item(int depth) {
        // With groups, 0 to 5 gives a piece, 6 and 7 a group, 8 and 9 a reference. From depth 2 on
        // only pieces are made, which ends the recursion.
        size_t kind = m_withGroups && depth < 2 ? Pick(0, 9) : 0;
        if (kind < 6) return kPieces[Pick(0, std::size(kPieces) - 1)];
        if (kind < 8) {
            // Counted before the contents are made, so a reference inside the group can name the
            // group itself.
            ++m_opened;
            return "\\(" + Items(1, 3, depth + 1) + "\\)";
        }
        return "\\" + std::to_string(Pick(1, m_opened > 0 ? m_opened : 1));
    }

    std::mt19937& m_random;
    bool m_withGroups;
    size_t m_opened = 0;
};

std::string RandomSubject(std::mt19937& random) {
    std::uniform_int_distribution<size_t> length(0, 7);
    std::uniform_int_distribution<size_t> byte(0, std::size(kSubjectBytes) - 1);
    std::string subject;
    for (size_t n = length(random); n > 0; --n) subject += kSubjectBytes[byte(random)];
    return subject;
}

void CompareOnRandomInputs(bool withGroups, uint32_t seed) {
    std::mt19937 random(seed);
    int compiled = 0;
    int withReference = 0;
    int matched = 0;
    for (int round = 0; round < 6000; ++round) {
        std::string pattern = PatternMaker(random, withGroups).Make();
        std::vector<uint8_t> program;
        // Random text is often no valid pattern; such rounds are skipped, and the count of
        // compiled ones below keeps the skipping from emptying the test.
        try {
            Regex::Compile(pattern.c_str(), program);
        } catch (const Regex::BadPattern&) {
            continue;
        }
        ++compiled;
        // Counted in the program rather than the pattern text. Operands print as hex, so "REF" can
        // only come from the opcode.
        withReference += ProgramText(program).find("REF") != std::string::npos ? 1 : 0;
        for (int k = 0; k < 16; ++k) {
            std::string subject = RandomSubject(random);
            auto bytes = reinterpret_cast<const uint8_t*>(subject.data());
            auto length = static_cast<uint32_t>(subject.size());
            bool expected = ReferenceMatcher(bytes, length).Match(program.data());
            matched += expected ? 1 : 0;
            Regex backtracker;
            // A failed ASSERT leaves this function, so the totals below are checked only after
            // full agreement.
            ASSERT_EQ(RegexMatch(program.data(), bytes, length), expected)
                << pattern << " on \"" << subject << "\": " << ProgramText(program);
            ASSERT_EQ(backtracker.Backtrack(program.data(), bytes, length), expected)
                << pattern << " on \"" << subject << "\" (backtracker)";
            ASSERT_FALSE(backtracker.BudgetExceeded());
        }
    }
    // the generator must keep producing both outcomes to be worth anything
    EXPECT_GT(compiled, 1000);
    EXPECT_GT(matched, 2000);
    std::printf("%d of 6000 patterns compiled, %d with references, %d matches\n", compiled, withReference,
                matched);
    if (withGroups) {
        EXPECT_GT(withReference, 300);
    }
}

// Programs of more than 64 elements: two random patterns around a run of closures that the subjects
// never feed, so that the active elements cross from one 64-bit word of the automaton to the next.
TEST(RegexProperty, AgreesWithReferenceOnLongPrograms) {
    std::mt19937 random(3);
    int compared = 0;
    for (int round = 0; round < 1500; ++round) {
        std::string filler;
        // No subject byte is 'x', so each x* matches nothing and the filler leaves the answer to
        // the two random ends.
        for (size_t n = std::uniform_int_distribution<size_t>(50, 75)(random); n > 0; --n) filler += "x*";
        std::string pattern =
            PatternMaker(random, false).Make() + filler + PatternMaker(random, false).Make();
        std::vector<uint8_t> program;
        try {
            Regex::Compile(pattern.c_str(), program);
        } catch (const Regex::BadPattern&) {
            continue;
        }
        for (int k = 0; k < 8; ++k) {
            std::string subject = RandomSubject(random);
            auto bytes = reinterpret_cast<const uint8_t*>(subject.data());
            auto length = static_cast<uint32_t>(subject.size());
            ASSERT_EQ(RegexMatch(program.data(), bytes, length),
                      ReferenceMatcher(bytes, length).Match(program.data()))
                << pattern << " on \"" << subject << "\"";
            ++compared;
        }
    }
    // Eight subjects per compiled pattern: at least 626 of the 1500 patterns must compile.
    EXPECT_GT(compared, 5000);
}

// Class ranges out of order (hand-made programs only): the automaton answers like the ascending scan.
TEST(RegexProperty, UnsortedClassRangesAnswerLikeTheScan) {
    // One closure over the ranges m-p, a-z, c-d and q-b, between BOL and EOL. The scan refuses all
    // below 'm' at the first range, takes 'm' to 'z' from the first two, and gets nothing from
    // q-b, whose end lies below its start.
    const std::vector<uint8_t> program = {REGEX_BOL, REGEX_CLO, REGEX_CCL, 4,         'm',
                                          'p',       'a',       'z',       'c',       'd',
                                          'q',       'b',       REGEX_END, REGEX_EOL, REGEX_END};
    // An int, since a uint8_t would wrap to 0 and never reach 256.
    for (int c = 0; c < 256; ++c) {
        const uint8_t subject[] = {static_cast<uint8_t>(c)};
        Regex backtracker;
        EXPECT_EQ(RegexMatch(program.data(), subject, 1), backtracker.Backtrack(program.data(), subject, 1))
            << c;
        EXPECT_EQ(RegexMatch(program.data(), subject, 1), ReferenceMatcher(subject, 1).Match(program.data()))
            << c;
    }
}

TEST(RegexProperty, AgreesWithReferenceOnPatternsWithoutGroups) {
    CompareOnRandomInputs(false, 1);
}

TEST(RegexProperty, AgreesWithReferenceOnPatternsWithGroupsAndReferences) {
    CompareOnRandomInputs(true, 2);
}

}  // namespace
