// The first stage of the rule compiler: rule text becomes one singly linked list of tokens with their
// line numbers. Also home of the compiler's error reporter (a compile context keeps its first error as
// fields and a text) and of the small cursor that the later stages walk the token list with. Every
// function that reads strings or reports errors takes the compile context it works for.
#pragma once

#include <cstdint>

struct IDS_COMPILE_CONTEXT;

enum : uint32_t {
    IDS_TOK_NUMBER = 1,
    IDS_TOK_WORD = 2,
    IDS_TOK_PUNCT = 3,
    IDS_TOK_OPERATOR = 4,
};

// One heap record per token. Identifiers, keywords, bare words and quoted strings are all words.
struct IDS_TOKEN {
    uint32_t type;    // IDS_TOK_...
    uint32_t length;  // word: bytes of text without the terminator (may hold zero bytes); else 0
    int32_t line;     // 1-based line the token starts on; 0 for tokens the compiler makes up
    uint32_t value;   // number: its value; punctuation: the character; operator: the IDS_OP_ code
    char* text;       // word: own heap copy, length + 1 bytes, zero-terminated (new[]); else null
    IDS_TOKEN* next;
};

// Size of the buffer that holds the string read last: a string holds at most kIdsStringMax - 1 bytes.
constexpr uint32_t kIdsStringMax = 8192;
// Longest run of letters, digits and underscores.
constexpr uint32_t kIdsWordMax = 63;
// Size of the error text buffer; the text is cut to kIdsErrorMax - 1 characters.
constexpr uint32_t kIdsErrorMax = 128;

// Tokens of a zero-terminated text; null when it holds no token or on an error (already reported).
IDS_TOKEN* IdsTokenize(IDS_COMPILE_CONTEXT& compile, const char* text);
// Releases every token of the list and the text of every word.
void IdsFreeTokens(IDS_TOKEN* head);
// Reads a quoted string; `cursor` stands on the opening quote. On success returns the context's string buffer
// (zero-terminated), stores the byte count in `length` and moves `cursor` past the closing quote. On
// failure reports with `line` and returns null.
const char* IdsReadString(IDS_COMPILE_CONTEXT& compile, const char*& cursor, int32_t line, char quote,
                          uint32_t& length, bool raw);
// Copies a token into a caller-owned record; a word gets its own copy of the text; next is cleared.
void IdsCopyToken(const IDS_TOKEN* source, IDS_TOKEN* target);
// Records the context's first error (and the compile's first): "Error in word \"<token>\", In line
// <line>: <message>". Does nothing but take the record when line is 0 or message is null. With an
// observer, the observer takes the error instead. Always releases the copy's text.
void IdsReportError(IDS_COMPILE_CONTEXT& compile, int32_t line, const char* message, IDS_TOKEN* tokenCopy);
// Text of an operator code ("<", ">", "<=", ">=", "=", "&"), "" for an unknown code.
const char* IdsOperatorText(uint32_t op);
// A new word token (text copied, `length` bytes) and a new punctuation or operator token.
IDS_TOKEN* IdsNewWordToken(const char* text, uint32_t length, int32_t line);
IDS_TOKEN* IdsNewToken(uint32_t type, uint32_t value, int32_t line);
// A heap copy of `length` bytes plus a terminating zero (new[]).
char* IdsCopyText(const char* text, uint32_t length);
// True if `a` equals the zero-terminated `b`, ignoring the case of ASCII letters.
bool IdsSameWord(const IDS_TOKEN* a, const char* b);

// A position in a token list that remembers the line of the last token passed, so that an error at
// the end of the tokens still names a line.
struct IdsCursor {
    IDS_TOKEN* token;
    int32_t line;
    IDS_COMPILE_CONTEXT* compile;  // the compile the cursor reads for: its errors and scratch

    // The current token, moving on to the next one; null at the end.
    IDS_TOKEN* Take();
    bool AtPunct(char c) const;
    bool AtType(uint32_t type) const { return token != nullptr && token->type == type; }
    bool AtWord(const char* word) const { return AtType(IDS_TOK_WORD) && IdsSameWord(token, word); }
};

// Reports `message` at the cursor: with the current token (its line and a copy of it), or with the
// line of the last token passed when the tokens have ended. Always returns false.
bool IdsFailAt(const IdsCursor& at, const char* message);
// Reports `message` naming `token` (its line and a copy of it). Always returns false.
bool IdsFailWith(IDS_COMPILE_CONTEXT& compile, const IDS_TOKEN* token, const char* message);
