// The rule-language lexer: IdsTokenize with its number and string readers, the token helpers that
// every stage uses, and the error reporter, which keeps a compile context's first error.
#include "engine/lexer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/compile_observer.h"
#include "engine/engine_state.h"
#include "engine/rules.h"

namespace {

// Turns rule text into a linked list of tokens and keeps the first error met on the way. The
// scanner picks a reader by the first character of each token; quoted strings are unescaped into
// the compile context's string buffer and then copied, so each token owns its text. A failure
// frees the tokens made so far, is reported once and comes back as null. Later stages walk the
// list through a cursor and report through the same path, which works on a copy of the offending
// token and releases that copy's text itself.
const char* const kMissingQuote = "Missing closing quote!";

bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool IsLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsWordChar(unsigned char c) {
    return IsLetter(c) || IsDigit(c) || c == '_';
}
bool IsBlank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool IsPunctChar(unsigned char c) {
    // strchr also finds the terminator of its string, so without the first test a 0 byte would
    // count as punctuation.
    return c != '\0' && std::strchr(".,;/()$|-", c) != nullptr;
}
bool IsSuffix(unsigned char c) {
    return c == 'l' || c == 'L' || c == 'u' || c == 'U';
}
bool IsLongSuffix(unsigned char c) {
    return c == 'l' || c == 'L';
}
unsigned char Byte(char c) {
    return static_cast<unsigned char>(c);
}

unsigned char LowerAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// Value of c as a digit of `base` (8, 10 or 16), or -1.
int DigitValue(unsigned char c, uint32_t base) {
    int value = -1;
    if (IsDigit(c))
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    // A digit too large for the base is no digit: 8 in base 8 and f in base 10 both give -1, which
    // sends the caller to its suffix check.
    return (value >= 0 && static_cast<uint32_t>(value) < base) ? value : -1;
}

// A suffix letter may stand last, or last but one when the last is of the other kind (ul, lu).
bool SuffixAccepted(const char* run, uint32_t n, uint32_t i) {
    if (i + 1 == n) return true;
    unsigned char last = Byte(run[n - 1]);
    // In 10ul the u stands last but one and l is of the other kind, so it passes; 10ll and 10uu
    // fail.
    return i + 2 == n && IsSuffix(last) && IsLongSuffix(last) != IsLongSuffix(Byte(run[i]));
}

// number -> ( '0x' hexdigits | '0' octdigits | decdigits ) [ suffix ]
// Converts the run of n characters (the first a digit); on failure sets the message.
bool ConvertNumber(const char* run, uint32_t n, uint32_t& value, const char*& error) {
    uint32_t base = 10;
    uint32_t i = 0;
    const char* formatError = "Invalid decimal constant format!";
    if (n >= 2 && run[0] == '0' && (run[1] == 'x' || run[1] == 'X')) {
        base = 16;
        i = 2;
        formatError = "Invalid hexadecimal constant format!";
        if (n < 3) {
            error = formatError;
            return false;
        }
    } else if (run[0] == '0') {
        // A lone 0 comes here too: the loop below has nothing to read and the value stays 0. 08
        // fails, as 8 is no octal digit.
        base = 8;
        i = 1;
        formatError = "Invalid octal constant format!";
    }
    value = 0;
    for (; i < n; ++i) {
        int digit = DigitValue(Byte(run[i]), base);
        if (digit >= 0) {
            value = value * base + static_cast<uint32_t>(digit);  // wraps without an error
            continue;
        }
        if (!IsSuffix(Byte(run[i]))) {
            error = formatError;
            return false;
        }
        // The first suffix letter ends the number: SuffixAccepted has looked at all that follows
        // it, so the value is complete.
        if (SuffixAccepted(run, n, i)) return true;
        error = "Invalid suffix!";
        return false;
    }
    return true;
}

const char* ReportStringError(IDS_COMPILE_CONTEXT& compile, int32_t line, const char* message) {
    IdsReportError(compile, line, message, nullptr);
    return nullptr;
}

// The byte of a one-letter escape (\n, \t, \" ...), or 0 when c is none.
unsigned char SimpleEscape(unsigned char c) {
    switch (c) {
        case 'a':
            return 7;
        case 'b':
            return 8;
        case 'f':
            return 12;
        case 'n':
            return 10;
        case 'r':
            return 13;
        case 't':
            return 9;
        case 'v':
            return 11;
        case '\'':
            return 39;
        case '"':
            return 34;
        case '\\':
            return 92;
        case '?':
            return 63;
        default:
            return 0;
    }
}

// escape -> '\' ( one of abfnrtv'"\? | ('x'|'X') hex hex | oct oct oct )
// `p` stands on the backslash; on success it moves past the escape and `byte` holds the value.
const char* ReadEscape(const char*& p, unsigned char& byte) {
    ++p;
    unsigned char c = Byte(*p);
    byte = SimpleEscape(c);
    // No simple escape yields 0, so 0 can mean "none". A zero byte has to be written as \x00 or
    // \000.
    if (byte != 0) {
        ++p;
        return nullptr;
    }
    // p stays on the terminator here; stepping past it would read behind the text.
    if (c == '\0') return kMissingQuote;
    if (c == 'x' || c == 'X') {
        ++p;
        uint32_t value = 0;
        // Exactly two digits are taken: \x41 gives 4 x 16 + 1 = 65, and a third digit would be an
        // ordinary character of the string.
        for (int k = 0; k < 2; ++k, ++p) {
            if (*p == '\0') return kMissingQuote;
            int digit = DigitValue(Byte(*p), 16);
            if (digit < 0) return "Invalid hexadecimal escape sequence!";
            value = value * 16 + static_cast<uint32_t>(digit);
        }
        byte = static_cast<unsigned char>(value);
        return nullptr;
    }
    if (c >= '0' && c <= '7') {
        uint32_t value = 0;
        for (int k = 0; k < 3; ++k, ++p) {
            if (*p == '\0') return kMissingQuote;
            if (*p < '0' || *p > '7') return "Invalid octal escape sequence!";
            value = value * 8 + static_cast<uint32_t>(*p - '0');
        }
        // Three octal digits reach 511: \101 is 65 and \377 is 255, but \400 is 256 and does not
        // fit a byte.
        if (value > 255) return "Octal escape sequence above 255!";
        byte = static_cast<unsigned char>(value);
        return nullptr;
    }
    return "Invalid escape sequence!";
}

// A token list under construction, appended at its tail.
struct TokenList {
    IDS_TOKEN* head = nullptr;
    IDS_TOKEN* tail = nullptr;

    void Append(IDS_TOKEN* token) {
        if (tail != nullptr)
            tail->next = token;
        else
            head = token;
        tail = token;
    }
};

// Looks at the token before the quote, so blanks between L and the string make no difference.
bool IsLPrefix(const IDS_TOKEN* token) {
    return token != nullptr && token->type == IDS_TOK_WORD && token->length == 1 && token->text[0] == 'L';
}

bool IsRegexKeyword(const char* run, uint32_t n) {
    static const char kKeyword[] = "regexpcontent";
    if (n != sizeof(kKeyword) - 1) return false;
    for (uint32_t i = 0; i < n; ++i) {
        if (LowerAscii(Byte(run[i])) != Byte(kKeyword[i])) return false;
    }
    return true;
}

// Releases the whole list, so the caller must not use it again. A null message means that the
// error has already been reported.
IDS_TOKEN* FailTokenize(IDS_COMPILE_CONTEXT& compile, TokenList& list, int32_t line, const char* message) {
    IdsFreeTokens(list.head);
    if (message != nullptr) IdsReportError(compile, line, message, nullptr);
    return nullptr;
}

// Formats into the error text behind what it already holds; the text stays cut and terminated.
struct ErrorWriter {
    char* text;
    size_t used = 0;

    void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (used >= kIdsErrorMax - 1) return;
        va_list args;
        va_start(args, format);
        int written = std::vsnprintf(text + used, kIdsErrorMax - used, format, args);
        va_end(args);
        // vsnprintf returns the length the full text would have had, not what it wrote. Without
        // the cap below, a cut text would put used behind the buffer and make the next size wrap.
        if (written > 0) used += static_cast<size_t>(written);
        if (used > kIdsErrorMax - 1) used = kIdsErrorMax - 1;
    }
};

// The text is passed separately because an error record keeps its word in tokenText, while its
// token has no text pointer.
void WriteToken(ErrorWriter& writer, const IDS_TOKEN* token, const char* text) {
    writer.Add("Error in word \"");
    switch (token->type) {
        case IDS_TOK_NUMBER:
            writer.Add("%lu ", static_cast<unsigned long>(token->value));
            break;
        case IDS_TOK_WORD:
            writer.Add("%s ", text);
            break;
        case IDS_TOK_PUNCT:
            writer.Add("%c ", static_cast<char>(token->value));
            break;
        case IDS_TOK_OPERATOR:
            writer.Add("%s", IdsOperatorText(token->value));
            break;
        default:
            break;
    }
    writer.Add("\", ");
}

// token -> number | word | string | punctuation | operator; '#' starts a comment to the line end
IDS_TOKEN* Tokenize(IDS_COMPILE_CONTEXT& compile, const char* text, TokenList& list) {
    int32_t line = 1;
    bool raw = false;  // follows the last word or number: strings behind "regexpcontent" are raw
    const char* p = text;
    for (;;) {
        for (; IsBlank(Byte(*p)); ++p) {
            if (*p == '\n') ++line;
        }
        unsigned char c = Byte(*p);
        // Text with only blanks and comments gives null as well, so a null result alone does not
        // tell an error from an empty text.
        if (c == '\0') return list.head;
        IDS_TOKEN* token = nullptr;
        if (c == '#') {
            while (*p != '\0' && *p != '\r' && *p != '\n') ++p;
            // The line break is left for the blank loop above, which counts it.
            continue;
        }
        if (c == '"' || c == '\'') {
            uint32_t length = 0;
            const char* string = IdsReadString(compile, p, line, static_cast<char>(c), length, raw);
            // IdsReadString has reported the error with its own message, so this only frees the
            // list.
            if (string == nullptr) return FailTokenize(compile, list, 0, nullptr);
            if (c == '\'' && IsLPrefix(list.tail)) {  // L'...': the prefix takes the string
                // The copy is made before the old text goes: if the allocation throws, the token
                // still owns a valid text that the cleanup can release.
                char* copy = IdsCopyText(string, length);
                delete[] list.tail->text;
                list.tail->text = copy;
                list.tail->length = length;
                continue;
            }
            token = IdsNewWordToken(string, length, line);
        } else if (IsPunctChar(c)) {
            token = IdsNewToken(IDS_TOK_PUNCT, c, line);
            ++p;
        } else if (c == '>' || c == '<') {
            ++p;
            bool withEquals = *p == '=';
            if (withEquals) ++p;
            uint32_t op =
                c == '>' ? (withEquals ? IDS_OP_GE : IDS_OP_GT) : (withEquals ? IDS_OP_LE : IDS_OP_LT);
            token = IdsNewToken(IDS_TOK_OPERATOR, op, line);
        } else if (c == '=' || c == '&') {
            token = IdsNewToken(IDS_TOK_OPERATOR, c == '=' ? IDS_OP_EQ : IDS_OP_AND, line);
            ++p;
        } else if (IsWordChar(c)) {
            const char* start = p;
            for (; IsWordChar(Byte(*p)); ++p) {
                // Reached only when one more word character follows, so a word of exactly
                // kIdsWordMax characters is accepted.
                if (p - start == kIdsWordMax) return FailTokenize(compile, list, line, "Word too long!");
            }
            uint32_t n = static_cast<uint32_t>(p - start);
            // Punctuation, operators and strings do not touch this flag, so it still holds for a
            // string that comes after them, and for several strings in a row.
            raw = IsRegexKeyword(start, n);
            // A run that starts with a digit must be a number as a whole: 80tcp is an invalid
            // decimal constant, not a number and a word.
            if (IsDigit(c)) {
                uint32_t value = 0;
                const char* error = nullptr;
                if (!ConvertNumber(start, n, value, error)) return FailTokenize(compile, list, line, error);
                token = IdsNewToken(IDS_TOK_NUMBER, value, line);
            } else {
                token = IdsNewWordToken(start, n, line);
            }
        } else {
            char message[40];
            std::snprintf(message, sizeof message, "Unrecognized character '%c'!", static_cast<char>(c));
            return FailTokenize(compile, list, line, message);
        }
        list.Append(token);
    }
}

}  // namespace

// The list lives here rather than in Tokenize so that the handler can still reach its tokens after
// an exception.
IDS_TOKEN* IdsTokenize(IDS_COMPILE_CONTEXT& compile, const char* text) {
    if (text == nullptr) return nullptr;
    TokenList list;
    try {
        return Tokenize(compile, text, list);
    } catch (...) {  // out of memory: the tokens made so far go, the compile reports it
        IdsFreeTokens(list.head);
        throw;
    }
}

void IdsFreeTokens(IDS_TOKEN* head) {
    // The link and the text are taken care of before the node is deleted. A loop keeps the stack
    // flat for long rule texts.
    while (head != nullptr) {
        IDS_TOKEN* next = head->next;
        delete[] head->text;
        delete head;
        head = next;
    }
}

// string -> quote { byte | escape } quote   (no escapes in raw mode)
const char* IdsReadString(IDS_COMPILE_CONTEXT& compile, const char*& cursor, int32_t line, char quote,
                          uint32_t& length, bool raw) {
    // This buffer is shared by all strings of the context: the returned pointer holds good only
    // until the next read, and the caller must copy what it keeps.
    char* buffer = compile.stringBuffer;
    const char* p = cursor + 1;
    uint32_t count = 0;
    while (*p != quote) {
        if (*p == '\0') return ReportStringError(compile, line, kMissingQuote);
        unsigned char byte = static_cast<unsigned char>(*p);
        // In raw mode a backslash is an ordinary byte, so it cannot protect a quote: the next
        // matching quote ends the string.
        if (!raw && byte == '\\') {
            const char* error = ReadEscape(p, byte);
            if (error != nullptr) return ReportStringError(compile, line, error);
        } else {
            ++p;
        }
        // The last place is kept for the terminator. Since escapes can produce 0 bytes, callers
        // need length and cannot rely on the terminator.
        if (count == kIdsStringMax - 1) return ReportStringError(compile, line, "String too long!");
        buffer[count++] = static_cast<char>(byte);
    }
    buffer[count] = '\0';
    length = count;
    // The cursor moves behind the closing quote only on success; after an error it still stands on
    // the opening one.
    cursor = p + 1;
    return buffer;
}

// The target is overwritten without releasing a text it held. The copy owns its own text and is
// cut from the list, so it can outlive the source.
void IdsCopyToken(const IDS_TOKEN* source, IDS_TOKEN* target) {
    if (source == nullptr) {
        *target = IDS_TOKEN{};
        return;
    }
    char* text = source->text != nullptr ? IdsCopyText(source->text, source->length) : nullptr;
    *target = *source;
    target->text = text;
    target->next = nullptr;
}

namespace {

// Copies text into a fixed buffer, cut to fit and always terminated.
template <size_t N>
void CopyCut(char (&buffer)[N], const char* text) {
    size_t length = 0;
    for (; text != nullptr && text[length] != '\0' && length < N - 1; ++length) buffer[length] = text[length];
    buffer[length] = '\0';
}

// Takes the record; keeps the error's fields and composes its text when it is the first one.
void Record(IDS_ERROR_RECORD& record, int32_t line, const char* message, const IDS_TOKEN* token,
            uint32_t rule) {
    const bool compose = !record.recorded && line != 0 && message != nullptr;
    record.recorded = true;
    if (!compose) return;
    record.composed = true;
    record.line = line;
    record.rule = rule;
    // Only plain values are taken over, so the record never points to a token's text, which is
    // released after the report.
    record.token = IDS_TOKEN{};
    record.tokenText[0] = '\0';
    if (token != nullptr) {
        record.token.type = token->type;
        record.token.value = token->value;
        record.token.line = token->line;
        if (token->type == IDS_TOK_WORD) CopyCut(record.tokenText, token->text != nullptr ? token->text : "");
    }
    CopyCut(record.message, message);
    ErrorWriter writer{record.text};
    record.text[0] = '\0';
    if (record.token.type != 0) WriteToken(writer, &record.token, record.tokenText);
    writer.Add("In line %d: ", line);
    writer.Add("%s", record.message);
}

}  // namespace

void IdsReportError(IDS_COMPILE_CONTEXT& compile, int32_t line, const char* message, IDS_TOKEN* tokenCopy) {
    if (compile.observer != nullptr) {  // the observer takes the error; the records stay as they are
        compile.observer->OnError(line, message, tokenCopy);
    } else {
        // Both records get the same report, but each decides for itself whether it is the first,
        // as they cover different spans.
        Record(compile.error, line, message, tokenCopy, compile.currentRule);
        Record(compile.compileError, line, message, tokenCopy, compile.currentRule);
    }
    // The token must therefore be a copy made for this call; passing one from the list would strip
    // it of its text.
    if (tokenCopy != nullptr) {  // the copy's text is ours to release, whether a text was composed or not
        delete[] tokenCopy->text;
        tokenCopy->text = nullptr;
    }
}

const char* IdsOperatorText(uint32_t op) {
    switch (op) {
        case IDS_OP_LT:
            return "<";
        case IDS_OP_GT:
            return ">";
        case IDS_OP_LE:
            return "<=";
        case IDS_OP_GE:
            return ">=";
        case IDS_OP_EQ:
            return "=";
        case IDS_OP_AND:
            return "&";
        default:
            return "";
    }
}

char* IdsCopyText(const char* text, uint32_t length) {
    char* copy = new char[length + 1];
    if (length > 0) std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

IDS_TOKEN* IdsNewWordToken(const char* text, uint32_t length, int32_t line) {
    // The token is not in any list yet, so if copying the text throws it has to be deleted here.
    IDS_TOKEN* token = IdsNewToken(IDS_TOK_WORD, 0, line);
    try {
        token->text = IdsCopyText(text, length);
    } catch (...) {
        delete token;
        throw;
    }
    token->length = length;
    return token;
}

IDS_TOKEN* IdsNewToken(uint32_t type, uint32_t value, int32_t line) {
    // Value-initialized: IdsFreeTokens also deletes the text of number and punctuation tokens,
    // which must then be null.
    IDS_TOKEN* token = new IDS_TOKEN();
    token->type = type;
    token->value = value;
    token->line = line;
    return token;
}

// Compares without regard to ASCII case. Quoted strings are word tokens too, so a quoted keyword
// matches like a bare one.
bool IdsSameWord(const IDS_TOKEN* a, const char* b) {
    if (a == nullptr || a->type != IDS_TOK_WORD || b == nullptr) return false;
    if (std::strlen(b) != a->length) return false;
    for (uint32_t i = 0; i < a->length; ++i) {
        if (LowerAscii(Byte(a->text[i])) != LowerAscii(Byte(b[i]))) return false;
    }
    return true;
}

IDS_TOKEN* IdsCursor::Take() {
    IDS_TOKEN* current = token;
    if (current != nullptr) {
        // The line outlives the token: at the end of the list, IdsFailAt reports with the line of
        // the last token taken.
        line = current->line;
        token = current->next;
    }
    return current;
}

bool IdsCursor::AtPunct(char c) const {
    return AtType(IDS_TOK_PUNCT) && token->value == static_cast<unsigned char>(c);
}

// Returns false, as IdsFailWith does, so a parser can report and fail in a single return
// statement.
bool IdsFailAt(const IdsCursor& at, const char* message) {
    if (at.token != nullptr) return IdsFailWith(*at.compile, at.token, message);
    IdsReportError(*at.compile, at.line, message, nullptr);
    return false;
}

bool IdsFailWith(IDS_COMPILE_CONTEXT& compile, const IDS_TOKEN* token, const char* message) {
    IDS_TOKEN copy;
    IdsCopyToken(token, &copy);
    IdsReportError(compile, token != nullptr ? token->line : 0, message, &copy);
    return false;
}

const char* IdsLastErrorText(const IDS_COMPILE_CONTEXT& compile) {
    // The text belongs to the context and is empty until an error is composed; errors handed to an
    // observer do not show up here.
    return compile.error.text;
}
