// Content clauses: IdsParseContent reads `content = "bytes" modifiers` and
// `regexpcontent = "pattern" modifiers` into one IDS_CONTENT entry of a rule's list; regular
// expressions are compiled here, so the rule keeps only the program. Also IdsFreeContentList.
#include <cstring>
#include <vector>

#include "engine/clauses.h"
#include "engine/compile_observer.h"
#include "engine/engine_state.h"
#include "regex/regex.h"

namespace {

IDS_CONTENT* AppendEntry(IDS_CONTENT*& list) {
    IDS_CONTENT** tail = &list;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = new IDS_CONTENT();
    return *tail;
}

void SetPattern(IDS_CONTENT* entry, const uint8_t* bytes, uint32_t length) {
    entry->pattern = new uint8_t[length + 1];
    if (length > 0) std::memcpy(entry->pattern, bytes, length);
    entry->pattern[length] = 0;
    entry->length = length;
}

// The pattern of a regexpcontent entry is the compiled program, always compared case-sensitively.
bool CompileRegex(IDS_COMPILE_CONTEXT& compile, const IDS_TOKEN* string, IDS_CONTENT* entry) {
    std::vector<uint8_t> program;
    try {
        Regex::Compile(string->text, program);
    } catch (const Regex::BadPattern&) {
        return IdsFailWith(compile, string, "Bad Regular Expression Content!");
    }
    SetPattern(entry, program.data(), static_cast<uint32_t>(program.size()));
    entry->flags |= IDS_CONTENT_CASE;
    if (compile.observer != nullptr) compile.observer->OnRegex(string);
    return true;
}

// Sets the flags of a "C", "H", "CH" or "HC" modifier; false for any other word.
bool TakeLetterModifier(IdsCursor& cursor, IDS_CONTENT* entry) {
    if (cursor.AtWord("C"))
        entry->flags |= IDS_CONTENT_CASE;
    else if (cursor.AtWord("H"))
        entry->flags |= IDS_CONTENT_HTTP;
    else if (cursor.AtWord("CH") || cursor.AtWord("HC"))
        entry->flags |= IDS_CONTENT_CASE | IDS_CONTENT_HTTP;
    else
        return false;
    cursor.Take();
    return true;
}

// window -> '(' offset ',' depth ')'
bool ParseWindow(IdsCursor& cursor, IDS_CONTENT* entry) {
    cursor.Take();  // (
    if (!cursor.AtType(IDS_TOK_NUMBER)) return IdsFailAt(cursor, "Missing offset behind '('!");
    entry->offset = cursor.Take()->value;
    entry->windowFlags |= IDS_WINDOW_OFFSET;
    if (!cursor.AtPunct(',')) return IdsFailAt(cursor, "Missing ',' behind offset!");
    cursor.Take();
    if (!cursor.AtType(IDS_TOK_NUMBER)) return IdsFailAt(cursor, "Missing depth behind ','!");
    entry->depth = cursor.Take()->value;
    entry->windowFlags |= IDS_WINDOW_DEPTH;
    if (!cursor.AtPunct(')')) return IdsFailAt(cursor, "Missing ')' behind depth!");
    cursor.Take();
    return true;
}

// modifiers -> { 'C' | 'H' | 'CH' | 'HC' | window } up to the ',' or ';' that ends the clause
bool ParseModifiers(IdsCursor& cursor, IDS_CONTENT* entry) {
    for (;;) {
        if (cursor.token == nullptr)
            return IdsFailAt(cursor, "Missing \"C\", \"(offset, depth)\" pair or ','!");
        if (cursor.AtType(IDS_TOK_WORD)) {
            if (!TakeLetterModifier(cursor, entry)) return IdsFailAt(cursor, "Invalid content format!");
        } else if (!cursor.AtType(IDS_TOK_PUNCT)) {
            return IdsFailAt(cursor, "Invalid content format!");
        } else if (cursor.AtPunct(',') || cursor.AtPunct(';')) {
            return true;
        } else if (cursor.AtPunct('(')) {
            if (!ParseWindow(cursor, entry)) return false;
        } else {
            return IdsFailAt(cursor, "Missing ',' or ';'!");
        }
    }
}

void UpperCase(IDS_CONTENT* entry) {
    for (uint32_t i = 0; i < entry->length; ++i) {
        uint8_t& byte = entry->pattern[i];
        if (byte >= 'a' && byte <= 'z') byte -= 'a' - 'A';
    }
}

}  // namespace

// content -> '=' string modifiers
bool IdsParseContent(IdsCursor& cursor, IDS_CONTENT*& list, bool isRegex) {
    IDS_CONTENT* entry = AppendEntry(list);  // released with the rule if the clause fails
    if (!cursor.AtType(IDS_TOK_OPERATOR) || cursor.token->value != IDS_OP_EQ) {
        return IdsFailAt(cursor, "Missing '='!");
    }
    cursor.Take();
    if (!cursor.AtType(IDS_TOK_WORD)) return IdsFailAt(cursor, "Missing content string!");
    const IDS_TOKEN* string = cursor.Take();
    if (isRegex) {
        if (!CompileRegex(*cursor.compile, string, entry)) return false;
    } else {
        SetPattern(entry, reinterpret_cast<const uint8_t*>(string->text), string->length);
    }
    if (!ParseModifiers(cursor, entry)) return false;
    if (!(entry->flags & IDS_CONTENT_CASE)) UpperCase(entry);
    return true;
}

void IdsFreeContentList(IDS_CONTENT* head) {
    while (head != nullptr) {
        IDS_CONTENT* next = head->next;
        delete[] head->pattern;
        delete head;
        head = next;
    }
}
