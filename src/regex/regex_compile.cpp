// Regex::Compile: turns a pattern of the rule language's regular-expression dialect into a program of
// REGEX_* byte codes, always of the form REGEX_BOL, elements, REGEX_EOL, REGEX_END. Bad patterns throw
// Regex::BadPattern with a fixed message.
#include <bitset>

#include "regex/regex.h"

namespace {

constexpr int kMaxGroups = 9;

bool IsHexDigit(uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

uint8_t HexValue(uint8_t c) {
    if (c <= '9') return c - '0';
    if (c <= 'F') return c - 'A' + 10;
    return c - 'a' + 10;
}

// True if `text` starts with x or X and two hexadecimal digits; stops at the terminating zero.
bool StartsHexByte(const uint8_t* text) {
    return (text[0] == 'x' || text[0] == 'X') && IsHexDigit(text[1]) && IsHexDigit(text[2]);
}

uint8_t HexByte(const uint8_t* text) {
    return static_cast<uint8_t>(HexValue(text[1]) << 4 | HexValue(text[2]));
}

// What PCRE would make of a byte that this dialect takes literally; null when both agree.
const char* PcreMeaningOfLiteral(uint8_t c) {
    switch (c) {
        case '?':
            return "the byte '?', not an optional element";
        case '|':
            return "the byte '|', not an alternative";
        case '(':
        case ')':
            return "a literal parenthesis, not a group (groups are written \\( \\))";
        case '{':
        case '}':
            return "a literal brace, not a repeat count";
        case '^':
            return "the byte '^', not the start (every pattern starts at the window's first byte)";
        case '$':
            return "the byte '$', not the end (every pattern ends at the window's last byte)";
        default:
            return nullptr;
    }
}

// What an escaped byte is here when PCRE reads it as an escape of its own; null when both agree.
const char* PcreMeaningOfEscape(uint8_t c) {
    switch (c) {
        case '(':
        case ')':
            return "a group, not a literal parenthesis";
        case '<':
        case '>':
            return "a word boundary, not a literal angle bracket";
        case 'd':
        case 'D':
        case 's':
        case 'S':
        case 'w':
        case 'W':
        case 'h':
        case 'H':
        case 'v':
        case 'V':
        case 'N':
        case 'R':
            return "the letter itself, not a character class";
        case 'b':
        case 'B':
        case 'A':
        case 'z':
        case 'Z':
        case 'G':
            return "the letter itself, not an anchor";
        case 'n':
        case 'r':
        case 't':
        case 'f':
        case 'e':
        case 'a':
            return "the letter itself, not a control byte (write \\xHH)";
        case '0':
            return "the digit 0, not a zero byte (write \\x00)";
        case 'Q':
        case 'E':
        case 'K':
        case 'p':
        case 'P':
        case 'k':
        case 'g':
        case 'c':
        case 'o':
        case 'u':
        case 'U':
        case 'l':
        case 'L':
            return "the letter itself, not a PCRE escape";
        default:
            return nullptr;
    }
}

class CCompiler {
  public:
    CCompiler(const char* pattern, std::vector<uint8_t>& program, std::vector<RegexNote>* notes)
        : m_pattern(reinterpret_cast<const uint8_t*>(pattern)),
          m_cursor(m_pattern),
          m_program(program),
          m_notes(notes) {}

    // pattern -> { element | closure }
    void Run() {
        m_program.clear();
        BeginElement(REGEX_BOL);
        bool first = true;
        while (*m_cursor != 0) {
            uint8_t c = *m_cursor++;
            switch (c) {
                case '*':
                case '+':
                    if (first) throw Regex::BadPattern("Empty closure");
                    Closure(c == '+');
                    break;
                case '.':
                    BeginElement(REGEX_ANY);
                    break;
                case '[':
                    ByteClass();
                    break;
                case '\\':
                    Escape();
                    break;
                default:
                    if (const char* meaning = PcreMeaningOfLiteral(c)) Note(1, meaning);
                    Literal(c);
                    break;
            }
            first = false;
        }
        if (m_openCount > 0) throw Regex::BadPattern("Unmatched \\(");
        m_program.push_back(REGEX_EOL);
        m_program.push_back(REGEX_END);
        m_program.shrink_to_fit();
    }

  private:
    // Notes the `length` bytes just read (ending at the cursor).
    void Note(uint32_t length, const char* meaning) {
        if (m_notes == nullptr) return;
        m_notes->push_back({static_cast<uint32_t>(m_cursor - m_pattern) - length, length, meaning});
    }

    void BeginElement(uint8_t opcode) {
        m_lastElement = m_program.size();
        m_program.push_back(opcode);
    }

    void BeginElement(uint8_t opcode, uint8_t operand) {
        BeginElement(opcode);
        m_program.push_back(operand);
    }

    void Literal(uint8_t c) { BeginElement(REGEX_CHR, c); }

    uint8_t LastOpcode() const { return m_program[m_lastElement]; }

    // closure -> element ( '*' | '+' ); 'e+' becomes 'e e*', and the closure stays the last element,
    // so that further closure operators on it are ignored.
    void Closure(bool atLeastOnce) {
        switch (LastOpcode()) {
            case REGEX_CLO:
                Note(1, "ignored: the element before it is already repeated");
                return;
            case REGEX_CHR:
            case REGEX_ANY:
            case REGEX_CCL:
                break;
            default:
                throw Regex::BadPattern("Illegal closure");
        }
        if (atLeastOnce) {
            size_t size = m_program.size() - m_lastElement;
            for (size_t i = 0; i < size; ++i) m_program.push_back(m_program[m_lastElement + i]);
            m_lastElement += size;
        }
        m_program.insert(m_program.begin() + static_cast<std::ptrdiff_t>(m_lastElement), REGEX_CLO);
        m_program.push_back(REGEX_END);
    }

    // escape -> '\' ( '(' | ')' | digit | '<' | '>' | ( 'x' | 'X' ) [ hex hex ] | byte )
    void Escape() {
        uint8_t c = *m_cursor;
        if (c == 0) {  // a lone backslash ends the pattern: it stands for itself
            Literal('\\');
            return;
        }
        ++m_cursor;
        if (const char* meaning = PcreMeaningOfEscape(c)) Note(2, meaning);
        if (c == '(') {
            OpenGroup();
        } else if (c == ')') {
            CloseGroup();
        } else if (c >= '1' && c <= '9') {
            Reference(c - '0');
        } else if (c == '<') {
            BeginElement(REGEX_BOW);
        } else if (c == '>') {
            if (LastOpcode() == REGEX_BOW) throw Regex::BadPattern("Null pattern inside \\<\\>");
            BeginElement(REGEX_EOW);
        } else if (StartsHexByte(m_cursor - 1)) {
            Literal(HexByte(m_cursor - 1));
            m_cursor += 2;
        } else if (c == 'x' || c == 'X') {
            Note(2, "the letter x: \\x needs two hexadecimal digits");
            Literal(c);
        } else {
            Literal(c);
        }
    }

    void OpenGroup() {
        if (m_nextGroup > kMaxGroups) throw Regex::BadPattern("Too many \\(\\) pairs");
        m_openGroups[m_openCount++] = static_cast<uint8_t>(m_nextGroup);
        BeginElement(REGEX_BOT, static_cast<uint8_t>(m_nextGroup++));
    }

    void CloseGroup() {
        if (LastOpcode() == REGEX_BOT) throw Regex::BadPattern("Null pattern inside \\(\\)");
        if (m_openCount == 0) throw Regex::BadPattern("Unmatched \\)");
        BeginElement(REGEX_EOT, m_openGroups[--m_openCount]);
    }

    // A reference to a group that is open but not the innermost one is accepted; it never matches,
    // because the group's end is unknown when the reference runs.
    void Reference(int group) {
        if (m_openCount > 0 && m_openGroups[m_openCount - 1] == group) {
            throw Regex::BadPattern("Cyclical reference");
        }
        if (group >= m_nextGroup) throw Regex::BadPattern("Undetermined reference");
        BeginElement(REGEX_REF, static_cast<uint8_t>(group));
    }

    // A byte inside a class: \xHH gives that byte, any other backslash is itself.
    uint8_t ClassByte() {
        if (m_cursor[0] == '\\' && StartsHexByte(m_cursor + 1)) {
            uint8_t value = HexByte(m_cursor + 1);
            m_cursor += 4;
            return value;
        }
        return *m_cursor++;
    }

    // class -> '[' [ '^' ] [ '-' ] [ ']' ] { byte | byte '-' byte } ']'
    // A range whose high end lies below its low end adds nothing.
    void ByteClass() {
        BeginElement(REGEX_CCL);
        bool negated = *m_cursor == '^';
        if (negated) ++m_cursor;
        std::bitset<256> members;
        int low = -1;  // the last single byte added: the low end of a following range
        auto addSingle = [&](uint8_t c) {
            members.set(c);
            low = c;
        };
        if (*m_cursor == '-') addSingle(*m_cursor++);
        if (*m_cursor == ']') addSingle(*m_cursor++);
        while (*m_cursor != ']') {
            if (*m_cursor == 0) throw Regex::BadPattern("Missing ]");
            bool rangeDash = *m_cursor == '-' && m_cursor[1] != ']' && m_cursor[1] != 0 && low >= 0;
            if (!rangeDash) {
                if (*m_cursor == '\\' && !StartsHexByte(m_cursor + 1)) {
                    ++m_cursor;
                    Note(1, "a backslash: inside [ ] only \\xHH is an escape");
                    --m_cursor;
                }
                addSingle(ClassByte());
                continue;
            }
            ++m_cursor;
            uint8_t high = ClassByte();
            for (int c = low; c <= high; ++c) members.set(static_cast<size_t>(c));
        }
        ++m_cursor;  // ']'
        if (negated) members.flip();
        WriteRanges(members);
    }

    // The members as maximal runs of bytes, ascending: the count byte, then (low, high) per run.
    void WriteRanges(const std::bitset<256>& members) {
        size_t countAt = m_program.size();
        m_program.push_back(0);
        uint8_t count = 0;
        for (int c = 0; c < 256;) {
            if (!members.test(static_cast<size_t>(c))) {
                ++c;
                continue;
            }
            int high = c;
            while (high < 255 && members.test(static_cast<size_t>(high + 1))) ++high;
            m_program.push_back(static_cast<uint8_t>(c));
            m_program.push_back(static_cast<uint8_t>(high));
            ++count;  // runs are separated by a gap, so there are at most 128
            c = high + 1;
        }
        m_program[countAt] = count;
    }

    const uint8_t* m_pattern;
    const uint8_t* m_cursor;
    std::vector<uint8_t>& m_program;
    std::vector<RegexNote>* m_notes;
    size_t m_lastElement = 0;
    int m_nextGroup = 1;
    uint8_t m_openGroups[kMaxGroups] = {};
    int m_openCount = 0;
};

}  // namespace

void Regex::Compile(const char* pattern, std::vector<uint8_t>& program) {
    CCompiler(pattern != nullptr ? pattern : "", program, nullptr).Run();
}

void Regex::Compile(const char* pattern, std::vector<uint8_t>& program, std::vector<RegexNote>* notes) {
    CCompiler(pattern != nullptr ? pattern : "", program, notes).Run();
}
