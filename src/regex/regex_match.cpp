// RegexMatch and Regex::Match: does a compiled program match a whole subject? Programs without back
// references run as an automaton over their elements (time: subject bytes x elements / 64, plus
// elements per distinct byte value; no budget, no size at which they stop matching); programs with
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

// A set of byte values, one bit each.
struct ByteSet {
    uint64_t words[4];

    bool Has(uint8_t c) const { return (words[c / 64] >> (c % 64)) & 1; }

    void Add(uint8_t c) { words[c / 64] |= uint64_t{1} << (c % 64); }

    void AddRange(int low, int high) {  // bytes low to high, both included; nothing if low > high
        for (int w = low / 64; low <= high && w <= high / 64; ++w) {
            int from = low > 64 * w ? low - 64 * w : 0;
            int to = high < 64 * w + 63 ? high - 64 * w : 63;
            uint64_t upTo = to == 63 ? ~uint64_t{0} : (uint64_t{1} << (to + 1)) - 1;
            words[w] |= upTo & ~((uint64_t{1} << from) - 1);
        }
    }
};

// Per-thread memory reused by every match, so that a warm thread allocates nothing.
struct Scratch {
    std::vector<uint32_t> elements;    // offsets of the program's elements; the last is the final REGEX_END
    std::vector<uint64_t> masks;       // automaton: bit sets over the elements
    std::vector<uint64_t> taking;      // automaton: per byte value, the elements that take it
    std::vector<ByteSet> byteSets;     // automaton: the bytes each element takes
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

// The ranges are scanned in order, ascending in compiled programs: a byte below the current range fails
// at once.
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
class CProgramReader {
  public:
    CProgramReader(const uint8_t* program, size_t length, std::vector<uint32_t>& elements)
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

// The bytes that a REGEX_CHR, REGEX_ANY or REGEX_CCL element takes. For a class, the same answers as
// the ascending scan of InClass, whatever order its ranges come in: the bytes not yet decided always
// form the values from `undecided` up.
void FindBytesTaken(const uint8_t* element, ByteSet& set) {
    set = {};
    if (element[0] == REGEX_CHR) {
        set.Add(element[1]);
    } else if (element[0] == REGEX_ANY) {
        set.AddRange(0, 255);
    } else {
        int undecided = 0;
        const uint8_t* range = element + 2;
        for (int i = 0; i < element[1] && undecided <= 255; ++i, range += 2) {
            set.AddRange(range[0] > undecided ? range[0] : undecided, range[1]);
            if (range[0] > undecided) undecided = range[0];
            if (range[1] + 1 > undecided) undecided = range[1] + 1;
        }
    }
}

// Simulates all ways through a program without back references at once. Element i is active when some
// way has reached it at the current subject index. The active set is a bit set, one bit per element:
// a byte moves an active element that takes it to the next element (a closure stays where it is), and
// the elements that can be passed without a byte then carry their bits forward like the carries of
// an addition. The elements that take a byte value are worked out when the value first appears in
// the subject (one test per element), so each subject byte then costs a few operations per 64
// elements, however many elements are active: the time is linear in the subject for every program.
class CAutomaton {
  public:
    CAutomaton(const uint8_t* program, const std::vector<uint32_t>& elements, Scratch& scratch)
        : m_count(static_cast<uint32_t>(elements.size())),
          m_words((m_count + 63) / 64),
          m_takes(scratch.byteSets) {
        scratch.masks.assign(size_t{kMaskCount} * m_words, 0);
        for (size_t k = 0; k < kMaskCount; ++k) m_mask[k] = scratch.masks.data() + k * m_words;
        m_takes.resize(m_count);
        for (uint32_t i = 0; i < m_count; ++i) AddElement(i, program + elements[i]);
        // Rows are filled when their byte value first appears (m_known), so they need no clearing.
        if (m_words > 1 && scratch.taking.size() < size_t{256} * m_words)
            scratch.taking.resize(size_t{256} * m_words);
        m_taking = scratch.taking.data();
    }

    bool Run(const uint8_t* subject, uint32_t length) {
        if (m_words == 1) return RunOneWord(subject, length);
        uint64_t* active = m_mask[kActive];
        active[0] = 1;
        for (uint32_t index = 0;; ++index) {
            PassEmptyElements(subject, index, length);
            if (Test(active, m_count - 1)) return true;  // the final REGEX_END is reached
            if (index == length || !TakeByte(subject[index])) return false;
        }
    }

  private:
    enum Mask {
        kClosure,
        kTakesByte,
        kAlwaysEmpty,
        kSubjectStart,
        kSubjectEnd,
        kWordStart,
        kWordEnd,
        kActive,
        kMaskCount
    };

    static bool Test(const uint64_t* mask, uint32_t i) { return (mask[i / 64] >> (i % 64)) & 1; }
    void Set(Mask mask, uint32_t i) { m_mask[mask][i / 64] |= uint64_t{1} << (i % 64); }

    void AddElement(uint32_t i, const uint8_t* element) {
        switch (*element) {
            case REGEX_CLO:
                Set(kClosure, i);
                Set(kAlwaysEmpty, i);
                Set(kTakesByte, i);
                FindBytesTaken(element + 1, m_takes[i]);
                break;
            case REGEX_CHR:
            case REGEX_ANY:
            case REGEX_CCL:
                Set(kTakesByte, i);
                FindBytesTaken(element, m_takes[i]);
                break;
            case REGEX_BOT:
            case REGEX_EOT:
                Set(kAlwaysEmpty, i);
                break;
            case REGEX_BOL:
                Set(kSubjectStart, i);
                break;
            case REGEX_EOL:
                Set(kSubjectEnd, i);
                break;
            case REGEX_BOW:
                Set(kWordStart, i);
                m_hasWordTests = true;
                break;
            case REGEX_EOW:
                Set(kWordEnd, i);
                m_hasWordTests = true;
                break;
            default:  // REGEX_END
                break;
        }
    }

    // The elements of word w that can be passed without a byte at subject index `index`.
    uint64_t Passable(uint32_t w, const uint8_t* subject, uint32_t index, uint32_t length) const {
        bool wordBefore = m_hasWordTests && WordBefore(subject, index);
        bool wordAt = m_hasWordTests && WordAt(subject, index, length);
        return Passable(w, index == 0, index == length, !wordBefore && wordAt, wordBefore && !wordAt);
    }

    uint64_t Passable(uint32_t w, bool atStart, bool atEnd, bool wordStart, bool wordEnd) const {
        uint64_t passable = m_mask[kAlwaysEmpty][w];
        if (atStart) passable |= m_mask[kSubjectStart][w];
        if (atEnd) passable |= m_mask[kSubjectEnd][w];
        if (wordStart) passable |= m_mask[kWordStart][w];
        if (wordEnd) passable |= m_mask[kWordEnd][w];
        return passable;
    }

    // Within a run of passable elements an active bit carries up to the first element that is not
    // passable: the carries of adding the run's active bits to the run. Returns the carry out.
    static uint64_t CarryThrough(uint64_t passable, uint64_t& active, uint64_t carryIn) {
        uint64_t generate = passable & active;
        uint64_t partial = passable + generate;
        uint64_t sum = partial + carryIn;
        active |= sum ^ passable ^ generate;
        return (partial < passable || sum < partial) ? 1 : 0;
    }

    // Programs of up to 64 elements: every bit set in a register, and per byte value the elements
    // that take it, worked out when the value first appears.
    bool RunOneWord(const uint8_t* subject, uint32_t length) const {
        const uint64_t closure = m_mask[kClosure][0];
        const uint64_t final = uint64_t{1} << (m_count - 1);
        uint64_t taking[256];
        uint64_t known[4] = {};
        uint64_t active = 1;
        bool wordBefore = false;  // kept up to date only when the program tests word boundaries
        for (uint32_t index = 0;; ++index) {
            bool wordAt = m_hasWordTests && WordAt(subject, index, length);
            CarryThrough(
                Passable(0, index == 0, index == length, !wordBefore && wordAt, wordBefore && !wordAt),
                active, 0);
            wordBefore = wordAt;
            if (active & final) return true;
            if (index == length) return false;
            uint8_t c = subject[index];
            if (!((known[c / 64] >> (c % 64)) & 1)) {
                taking[c] = ElementsTaking(0, c);
                known[c / 64] |= uint64_t{1} << (c % 64);
            }
            uint64_t taken = active & taking[c];
            active = ((taken & ~closure) << 1) | (taken & closure);
            if (active == 0) return false;
        }
    }

    uint64_t ElementsTaking(uint32_t w, uint8_t c) const {
        uint64_t taking = 0;
        for (uint64_t bits = m_mask[kTakesByte][w]; bits != 0; bits &= bits - 1) {
            auto bit = static_cast<uint32_t>(__builtin_ctzll(bits));
            if (m_takes[w * 64 + bit].Has(c)) taking |= uint64_t{1} << bit;
        }
        return taking;
    }

    void PassEmptyElements(const uint8_t* subject, uint32_t index, uint32_t length) {
        uint64_t carry = 0;
        for (uint32_t w = 0; w < m_words; ++w) {
            carry = CarryThrough(Passable(w, subject, index, length), m_mask[kActive][w], carry);
        }
    }

    // The elements that take byte c, one bit set over all words; worked out at its first use.
    const uint64_t* ElementsTakingAll(uint8_t c) {
        uint64_t* row = m_taking + size_t{c} * m_words;
        if (!((m_known[c / 64] >> (c % 64)) & 1)) {
            for (uint32_t w = 0; w < m_words; ++w) row[w] = ElementsTaking(w, c);
            m_known[c / 64] |= uint64_t{1} << (c % 64);
        }
        return row;
    }

    // Moves the active elements that take byte c; false if none does.
    bool TakeByte(uint8_t c) {
        uint64_t* active = m_mask[kActive];
        const uint64_t* taking = ElementsTakingAll(c);
        uint64_t carry = 0;
        uint64_t any = 0;
        for (uint32_t w = 0; w < m_words; ++w) {
            uint64_t taken = active[w] & taking[w];
            uint64_t moving = taken & ~m_mask[kClosure][w];
            active[w] = (moving << 1) | carry | (taken & m_mask[kClosure][w]);
            carry = moving >> 63;
            any |= active[w];
        }
        return any != 0;
    }

    uint32_t m_count;  // elements, the final REGEX_END included
    uint32_t m_words;  // 64-bit words per mask
    uint64_t* m_mask[kMaskCount];
    std::vector<ByteSet>& m_takes;  // per element: the bytes it takes (meaningful where kTakesByte is set)
    uint64_t* m_taking = nullptr;   // programs of more than 64 elements: 256 rows of m_words words
    uint64_t m_known[4] = {};       // the byte values whose row of m_taking is filled
    bool m_hasWordTests = false;
};

// Keeps the frame stack of one MatchHere call, also when it throws.
class CFrameScope {
  public:
    explicit CFrameScope(std::vector<ClosureFrame>& frames) : m_frames(frames), m_base(frames.size()) {}
    ~CFrameScope() { m_frames.resize(m_base); }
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
    bool hasReference = CProgramReader(program, programLength, scratch.elements).Read();
    Begin(subject, length);
    if (hasReference) return MatchHere(subject, length, program) != nullptr;
    return CAutomaton(program, scratch.elements, scratch).Run(subject, length);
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
    CFrameScope scope(frames);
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
