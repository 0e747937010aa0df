// RegexMatch and Regex::Match: does a compiled program match a whole subject? Programs without back
// references run as an automaton over their elements (time: elements x subject bytes); programs with
// back references run the greedy backtracker Regex::MatchHere under a step budget.
#include <cstring>

#include "regex/regex.h"

namespace {

const char kBadProgram[] = "closure: bad nfa.";

struct ClosureFrame {
    const uint8_t* continuation;  // the program behind the closure's REGEX_END
    const uint8_t* start;         // where the closure began
    const uint8_t* candidate;     // the end position being tried; backs off towards start
};

// Per-thread memory reused by every match, so that a warm thread allocates nothing.
struct Scratch {
    std::vector<uint32_t> elements;  // offsets of the program's elements; the last is the final REGEX_END
    std::vector<uint32_t> current;   // automaton: indices of the active elements, ascending
    std::vector<uint32_t> next;
    std::vector<ClosureFrame> frames;  // backtracker: the closures passed, innermost last
};

thread_local Scratch t_scratch;

const uint8_t kEmptySubject[1] = {0};

bool IsWordByte(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 128;
}

// The place before `index` and the place at it; the end of the subject counts as a non-word place.
bool WordBefore(const uint8_t* subject, uint32_t index) {
    return index > 0 && IsWordByte(subject[index - 1]);
}
bool WordAt(const uint8_t* subject, uint32_t index, uint32_t length) {
    return index < length && IsWordByte(subject[index]);
}

bool AtWordStart(const uint8_t* subject, uint32_t index, uint32_t length) {
    return !WordBefore(subject, index) && WordAt(subject, index, length);
}

bool AtWordEnd(const uint8_t* subject, uint32_t index, uint32_t length) {
    return WordBefore(subject, index) && !WordAt(subject, index, length);
}

// Ranges are ascending: a byte below the current range fails at once.
bool InClass(const uint8_t* count, uint8_t c) {
    const uint8_t* range = count + 1;
    for (uint8_t i = 0; i < *count; ++i, range += 2) {
        if (c < range[0]) return false;
        if (c <= range[1]) return true;
    }
    return false;
}

// `element` is a REGEX_CHR, REGEX_ANY or REGEX_CCL.
bool SingleMatches(const uint8_t* element, uint8_t c) {
    switch (element[0]) {
        case REGEX_CHR:
            return c == element[1];
        case REGEX_ANY:
            return true;
        default:
            return InClass(element + 1, c);
    }
}

// Size in bytes of a REGEX_CHR, REGEX_ANY or REGEX_CCL element with its operands.
size_t SingleSize(const uint8_t* element) {
    switch (element[0]) {
        case REGEX_CHR:
            return 2;
        case REGEX_ANY:
            return 1;
        default:
            return 2 + 2 * size_t{element[1]};
    }
}

bool IsSingle(uint8_t opcode) {
    return opcode == REGEX_CHR || opcode == REGEX_ANY || opcode == REGEX_CCL;
}

bool IsGroupNumber(uint8_t group) {
    return group >= 1 && group <= 9;
}

// Reads the program's element list into `elements`, checking every element. Returns true if the program
// holds a back reference. Throws BadPattern(kBadProgram) for anything Compile does not produce.
class ProgramReader {
  public:
    ProgramReader(const uint8_t* program, size_t length, std::vector<uint32_t>& elements)
        : m_program(program), m_length(length), m_elements(elements) {}

    bool Read() {
        m_elements.clear();
        bool hasReference = false;
        for (;;) {
            m_elements.push_back(static_cast<uint32_t>(m_offset));
            uint8_t opcode = Byte();
            if (opcode == REGEX_END) return hasReference;
            if (opcode == REGEX_CLO) {
                if (!IsSingle(Peek())) throw Regex::BadPattern(kBadProgram);
                SkipSingle();
                if (Byte() != REGEX_END) throw Regex::BadPattern(kBadProgram);
            } else if (IsSingle(opcode)) {
                --m_offset;
                SkipSingle();
            } else if (opcode == REGEX_BOT || opcode == REGEX_EOT || opcode == REGEX_REF) {
                if (!IsGroupNumber(Byte())) throw Regex::BadPattern(kBadProgram);
                hasReference = hasReference || opcode == REGEX_REF;
            } else if (opcode > REGEX_CLO) {
                throw Regex::BadPattern(kBadProgram);
            }
        }
    }

  private:
    uint8_t Peek() {
        if (m_offset >= m_length) throw Regex::BadPattern(kBadProgram);
        return m_program[m_offset];
    }

    uint8_t Byte() {
        uint8_t value = Peek();
        ++m_offset;
        return value;
    }

    void SkipSingle() {
        uint8_t opcode = Byte();
        if (opcode == REGEX_CHR) {
            Byte();
        } else if (opcode == REGEX_CCL) {
            uint8_t count = Byte();
            for (int i = 0; i < 2 * count; ++i) Byte();
        }
    }

    const uint8_t* m_program;
    size_t m_length;
    size_t m_offset = 0;
    std::vector<uint32_t>& m_elements;
};

// Simulates all ways through a program without back references at once. An active element is one that
// some way has reached at the current subject index; every element only leads to itself (a closure
// taking one more byte) or to the next element, so the active set stays an ascending list and each
// subject byte costs at most one visit per element.
class Automaton {
  public:
    Automaton(const uint8_t* program, const uint8_t* subject, uint32_t length, Scratch& scratch)
        : m_program(program),
          m_elements(scratch.elements.data()),
          m_final(static_cast<uint32_t>(scratch.elements.size() - 1)),
          m_subject(subject),
          m_length(length),
          m_current(scratch.current),
          m_next(scratch.next) {}

    bool Run() {
        m_next.assign(1, 0);
        for (uint32_t index = 0;; ++index) {
            FollowEmptySteps(index);
            if (m_current.back() == m_final) return true;
            if (index == m_length) return false;
            TakeByte(m_subject[index]);
            if (m_next.empty()) return false;
        }
    }

  private:
    const uint8_t* Element(uint32_t i) const { return m_program + m_elements[i]; }

    // True if element i can be passed without taking a byte at subject index `index`.
    bool PassesEmpty(uint32_t i, uint32_t index) const {
        switch (*Element(i)) {
            case REGEX_BOL:
                return index == 0;
            case REGEX_EOL:
                return index == m_length;
            case REGEX_BOT:
            case REGEX_EOT:
            case REGEX_CLO:
                return true;
            case REGEX_BOW:
                return AtWordStart(m_subject, index, m_length);
            case REGEX_EOW:
                return AtWordEnd(m_subject, index, m_length);
            default:
                return false;
        }
    }

    // m_current = m_next plus every element reachable from them without taking a byte.
    void FollowEmptySteps(uint32_t index) {
        m_current.clear();
        for (uint32_t seed : m_next) {
            for (uint32_t i = seed; m_current.empty() || m_current.back() < i; ++i) {
                m_current.push_back(i);
                if (i == m_final || !PassesEmpty(i, index)) break;
            }
        }
    }

    void TakeByte(uint8_t c) {
        m_next.clear();
        for (uint32_t i : m_current) {
            const uint8_t* element = Element(i);
            if (*element == REGEX_CLO) {
                if (SingleMatches(element + 1, c)) Activate(i);
            } else if (IsSingle(*element)) {
                if (SingleMatches(element, c)) Activate(i + 1);
            }
        }
    }

    void Activate(uint32_t i) {
        if (m_next.empty() || m_next.back() != i) m_next.push_back(i);
    }

    const uint8_t* m_program;
    const uint32_t* m_elements;
    uint32_t m_final;
    const uint8_t* m_subject;
    uint32_t m_length;
    std::vector<uint32_t>& m_current;
    std::vector<uint32_t>& m_next;
};

// Keeps the frame stack of one MatchHere call, also when it throws.
class FrameScope {
  public:
    explicit FrameScope(std::vector<ClosureFrame>& frames) : m_frames(frames), m_base(frames.size()) {}
    ~FrameScope() { m_frames.resize(m_base); }
    bool Empty() const { return m_frames.size() == m_base; }

  private:
    std::vector<ClosureFrame>& m_frames;
    size_t m_base;
};

}  // namespace

Regex::Regex() : m_subjectStart(nullptr), m_stepBudget(kStepBudget), m_stepsUsed(0), m_budgetExceeded(false) {
    std::memset(m_groupStart, 0, sizeof m_groupStart);
    std::memset(m_groupEnd, 0, sizeof m_groupEnd);
}

void Regex::Begin(const uint8_t*& subject, uint32_t& length) {
    if (subject == nullptr) {
        subject = kEmptySubject;
        length = 0;
    }
    for (int group = 0; group < 10; ++group) {
        m_groupStart[group] = nullptr;
        m_groupEnd[group] = nullptr;
    }
    m_subjectStart = subject;
    m_stepsUsed = 0;
    m_budgetExceeded = false;
}

bool Regex::Match(const uint8_t* program, const uint8_t* subject, uint32_t length) {
    return Match(program, SIZE_MAX, subject, length);
}

bool Regex::Match(const uint8_t* program, size_t programLength, const uint8_t* subject, uint32_t length) {
    Scratch& scratch = t_scratch;
    bool hasReference = ProgramReader(program, programLength, scratch.elements).Read();
    Begin(subject, length);
    if (hasReference) return MatchHere(subject, length, program) != nullptr;
    return Automaton(program, subject, length, scratch).Run();
}

bool Regex::Backtrack(const uint8_t* program, const uint8_t* subject, uint32_t length) {
    Begin(subject, length);
    return MatchHere(subject, length, program) != nullptr;
}

bool Regex::Spend(uint32_t steps) {
    if (steps > m_stepBudget - m_stepsUsed) {
        m_budgetExceeded = true;
        return false;
    }
    m_stepsUsed += steps;
    return true;
}

// The group's bytes must follow at `position`; a group whose end is not recorded never matches.
bool Regex::MatchReference(uint8_t group, const uint8_t*& position, const uint8_t* end) {
    const uint8_t* start = m_groupStart[group];
    const uint8_t* stop = m_groupEnd[group];
    if (start == nullptr || stop == nullptr) return false;
    size_t size = start < stop ? static_cast<size_t>(stop - start) : 0;
    if (size > static_cast<size_t>(end - position) || !Spend(static_cast<uint32_t>(size))) return false;
    if (std::memcmp(position, start, size) != 0) return false;
    position += size;
    return true;
}

// Greedy backtracking: a closure first takes as many bytes as its element matches, then backs off one
// byte at a time. The closures passed are kept on the thread's frame stack instead of recursing.
const uint8_t* Regex::MatchHere(const uint8_t* position, uint32_t remaining, const uint8_t* programPosition) {
    if (position == nullptr) return nullptr;
    const uint8_t* const end = position + remaining;
    std::vector<ClosureFrame>& frames = t_scratch.frames;
    FrameScope scope(frames);
    const uint8_t* pc = programPosition;
    for (;;) {
        if (!Spend(1)) return nullptr;
        bool ok = true;
        switch (*pc) {
            case REGEX_END:
                return position;
            case REGEX_CHR:
            case REGEX_ANY:
            case REGEX_CCL:
                ok = position != end && SingleMatches(pc, *position);
                if (ok) ++position;
                pc += SingleSize(pc);
                break;
            case REGEX_BOL:
                ok = position == m_subjectStart;
                pc += 1;
                break;
            case REGEX_EOL:
                ok = position == end;
                pc += 1;
                break;
            case REGEX_BOT:
            case REGEX_EOT:
                if (!IsGroupNumber(pc[1])) throw BadPattern(kBadProgram);
                (*pc == REGEX_BOT ? m_groupStart : m_groupEnd)[pc[1]] = position;
                pc += 2;
                break;
            case REGEX_BOW:
            case REGEX_EOW: {
                uint32_t index = static_cast<uint32_t>(position - m_subjectStart);
                uint32_t length = static_cast<uint32_t>(end - m_subjectStart);
                ok = *pc == REGEX_BOW ? AtWordStart(m_subjectStart, index, length)
                                      : AtWordEnd(m_subjectStart, index, length);
                pc += 1;
                break;
            }
            case REGEX_REF:
                if (!IsGroupNumber(pc[1])) throw BadPattern(kBadProgram);
                ok = MatchReference(pc[1], position, end);
                pc += 2;
                break;
            case REGEX_CLO: {
                const uint8_t* element = pc + 1;
                if (!IsSingle(*element)) throw BadPattern(kBadProgram);
                const uint8_t* farthest = *element == REGEX_ANY ? end : position;
                while (farthest != end && SingleMatches(element, *farthest)) ++farthest;
                if (!Spend(static_cast<uint32_t>(farthest - position))) return nullptr;
                const uint8_t* behind = element + SingleSize(element);
                if (*behind != REGEX_END) throw BadPattern(kBadProgram);
                frames.push_back({behind + 1, position, farthest});
                position = farthest;
                pc = behind + 1;
                break;
            }
            default:
                throw BadPattern(kBadProgram);
        }
        if (ok) continue;
        // back off the innermost closure that still has a shorter choice
        while (!scope.Empty() && frames.back().candidate == frames.back().start) frames.pop_back();
        if (scope.Empty()) return nullptr;
        ClosureFrame& frame = frames.back();
        position = --frame.candidate;
        pc = frame.continuation;
    }
}

bool RegexMatch(const uint8_t* program, const uint8_t* subject, uint32_t length) {
    return Regex().Match(program, subject, length);
}

bool RegexMatch(const uint8_t* program, size_t programLength, const uint8_t* subject, uint32_t length) {
    return Regex().Match(program, programLength, subject, length);
}
