// Regular expressions of the rule language: Regex::Compile turns a pattern of the small dialect into a
// byte-code program, RegexMatch tells whether a program matches a whole subject (a payload window).
// Matching time is bounded: see RegexMatch below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

// Opcodes of a program; operands follow their opcode.
constexpr uint8_t REGEX_END = 0;   // end of the program, or end of a closure's element
constexpr uint8_t REGEX_CHR = 1;   // byte c: the byte c
constexpr uint8_t REGEX_ANY = 2;   // any byte
constexpr uint8_t REGEX_CCL = 3;   // count n, n pairs (low, high): a byte inside one of the ranges
constexpr uint8_t REGEX_BOL = 4;   // the start of the subject
constexpr uint8_t REGEX_EOL = 5;   // the end of the subject
constexpr uint8_t REGEX_BOT = 6;   // group number: a group starts here
constexpr uint8_t REGEX_EOT = 7;   // group number: a group ends here
constexpr uint8_t REGEX_BOW = 8;   // the start of a word
constexpr uint8_t REGEX_EOW = 9;   // the end of a word
constexpr uint8_t REGEX_REF = 10;  // group number: the bytes that the group matched
constexpr uint8_t REGEX_CLO = 11;  // element, REGEX_END: zero or more repetitions of the element

// A construct that this dialect reads otherwise than PCRE does: where it stands in the pattern, and
// what the dialect makes of it (static texts).
struct RegexNote {
    uint32_t offset;      // first byte of the construct in the pattern
    uint32_t length;      // its bytes ("?" 1, "\\s" 2)
    const char* meaning;  // "the byte '?', not an optional element"
};

// The state of one match (group positions, subject start, step budget) plus the static compiler.
// Positions are pointers into the caller's subject; the object owns nothing.
class Regex {
  public:
    // Thrown by value by Compile for a bad pattern, and by the matcher for an invalid program.
    class BadPattern : public std::exception {
      public:
        explicit BadPattern(const char* message) noexcept : m_message(message) {}
        ~BadPattern() override = default;
        const char* what() const noexcept override { return m_message; }

      private:
        const char* m_message;  // static text
    };

    // Work allowed for one match of a program with back references, counted in steps: one per opcode
    // executed, per byte a closure steps over and per byte a back reference compares. A match that
    // would need more counts as not matching. Spending it all takes about a quarter of a millisecond on
    // current hardware; ordinary patterns need a few steps per subject byte.
    static constexpr uint32_t kStepBudget = 100000;

    // Compiles the zero-terminated `pattern`; `program` receives the program (old contents discarded).
    static void Compile(const char* pattern, std::vector<uint8_t>& program);
    // The same, also noting every construct that PCRE reads differently (for the rule-text lint).
    static void Compile(const char* pattern, std::vector<uint8_t>& program, std::vector<RegexNote>* notes);

    Regex();

    // True if `program` matches all `length` bytes at `subject`. A program without back references runs
    // as an automaton in time linear in the subject (subject bytes x elements / 64, plus the elements
    // once per distinct byte value), with no budget: it answers for every window. One with back
    // references runs the backtracker under the step budget (BudgetExceeded tells when it ran out). Throws
    // BadPattern("closure: bad nfa.") for a program that Compile cannot make. The first form reads the
    // program up to its final REGEX_END; the second also stops at `programLength` bytes.
    bool Match(const uint8_t* program, const uint8_t* subject, uint32_t length);
    bool Match(const uint8_t* program, size_t programLength, const uint8_t* subject, uint32_t length);

    // The backtracker alone, under the step budget, for a program that Compile made (tests compare it
    // with the automaton).
    bool Backtrack(const uint8_t* program, const uint8_t* subject, uint32_t length);

    // Interprets the program from `programPosition` by backtracking, with `remaining` bytes left from
    // `position` to the end of the subject. Returns the position at which the program's REGEX_END was
    // reached, or null on failure or when the step budget runs out.
    const uint8_t* MatchHere(const uint8_t* position, uint32_t remaining, const uint8_t* programPosition);

    void SetStepBudget(uint32_t steps) { m_stepBudget = steps; }
    uint32_t StepsUsed() const { return m_stepsUsed; }
    bool BudgetExceeded() const { return m_budgetExceeded; }

  private:
    void Begin(const uint8_t*& subject, uint32_t& length);
    bool Spend(uint32_t steps);
    bool MatchReference(uint8_t group, const uint8_t*& position, const uint8_t* end);

    const uint8_t* m_groupStart[10];  // slot 0 unused; null until the group's REGEX_BOT runs
    const uint8_t* m_groupEnd[10];    // slot 0 unused; null until the group's REGEX_EOT runs
    const uint8_t* m_subjectStart;
    uint32_t m_stepBudget;
    uint32_t m_stepsUsed;
    bool m_budgetExceeded;
};

// A fresh Regex's Match: true if `program` (compiled by Regex::Compile) matches all `length` bytes at
// `subject`. Allocates nothing once the thread's scratch memory is warm; never recurses.
bool RegexMatch(const uint8_t* program, const uint8_t* subject, uint32_t length);
bool RegexMatch(const uint8_t* program, size_t programLength, const uint8_t* subject, uint32_t length);
