// Lexer: tokens, numbers, strings and escapes, the L'...' prefix, line numbers, every lexer message,
// and the error record (first error kept, token forms, 127-character cut).
#include "engine/lexer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compiler_test_support.h"

namespace {

using compiler_test::DumpTokens;

// The tests turn source text into one comparable string through Lex: the token dump when tokens
// come back, the recorded error when they do not. They share the compile context inherited from
// TestEngine, which keeps the first error it is given, so it has to be cleared before a new error
// can show its text.
class LexerTest : public ::testing::Test, public TestEngine {
  protected:
    // The token dump of a text, or "error: <recorded text>".
    std::string Lex(const std::string& text, bool withLines = false) {
        // Without this, an error left by the row before would hide the one from this text.
        ClearCompileErrors();
        IDS_TOKEN* tokens = IdsTokenize(compile, text.c_str());
        // Null also comes back for a text without tokens, which would read here as "error: " with
        // nothing behind it; such texts are therefore tested on IdsTokenize directly.
        if (tokens == nullptr) return std::string("error: ") + IdsLastErrorText(compile);
        std::string dump = DumpTokens(tokens, withLines);
        IdsFreeTokens(tokens);
        return dump;
    }
};

// In a dump, W marks a word or string, N a number, O an operator and P punctuation. Bytes that do
// not print appear as \x and two upper-case hex digits, and so does the backslash, as \x5C. The
// message test puts the error text in the second field instead.
struct LexCase {
    const char* text;
    const char* tokens;
};

TEST_F(LexerTest, TokensOperatorsAndPunctuation) {
    // Two-character operators are taken whole where they exist, so ">=<=" gives two, while "=>" is
    // none and falls apart. A comment ends at a line feed or a carriage return. A quoted string
    // and a bare word give the same kind of token.
    const LexCase cases[] = {
        {"x>=1", "W:x O:>= N:1"},
        {"a<=b", "W:a O:<= W:b"},
        {"=>", "O:= O:>"},
        {"< > & = >=<=", "O:< O:> O:& O:= O:>= O:<="},
        {".,;/()$|-", "P:. P:, P:; P:/ P:( P:) P:$ P:| P:-"},
        {"rule tcp, dest=(80);", "W:rule W:tcp P:, W:dest O:= P:( N:80 P:) P:;"},
        {"_a1 B_2", "W:_a1 W:B_2"},
        {"a # comment ; ignored\n b", "W:a W:b"},
        {"a#c\rb", "W:a W:b"},
        {"msg = \"x\" msg = x", "W:msg O:= W:x W:msg O:= W:x"},
    };
    for (const LexCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Lex(c.text), c.tokens);
    }
}

TEST_F(LexerTest, NumbersInEveryBaseAndSuffix) {
    // A leading zero means octal, so "010" is 8 and the long row ends in octal 12, which is 10.
    // The suffix is at most one u and one l, in either order and case. Values keep their low 32
    // bits: 4294967296 is 2 to the 32nd and becomes 0.
    const LexCase cases[] = {
        {"0", "N:0"},
        {"010", "N:8"},
        {"0x1F 0x1f 0XfF", "N:31 N:31 N:255"},
        {"10ul 10LU 10u 10l 10Ul", "N:10 N:10 N:10 N:10 N:10"},
        {"0x10u 07L 0l 0xl", "N:16 N:7 N:0 N:0"},
        {"4294967295", "N:4294967295"},
        {"4294967296", "N:0"},                // wraps without an error
        {"0x1FFFFFFFF", "N:4294967295"},      // wraps: only the low 32 bits stay
        {"00000000000000000000012", "N:10"},  // leading zeros: still octal
    };
    for (const LexCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Lex(c.text), c.tokens);
    }
}

TEST_F(LexerTest, StringsEscapesAndPrefix) {
    // The texts pass through C++ escaping first, so "\\000" reaches the lexer as a backslash and
    // three digits. The prefix is dropped only for the word L, in upper case and before a single
    // quote, with or without a space between; before a double quote, or as "l" or "xL", the word
    // stays a token.
    const LexCase cases[] = {
        {"\"abc\"", "W:abc"},
        {"\"\"", "W:"},
        {"\"\\000\"", "W:\\x00"},
        {"\"\\a\\b\\f\\n\\r\\t\\v\\'\\\"\\\\\\?\"", "W:\\x07\\x08\\x0C\\x0A\\x0D\\x09\\x0B'\"\\x5C?"},
        {"\"\\x4A\\x4a\\X4b\"", "W:JJK"},
        {"\"\\101\\377\"", "W:A\\xFF"},
        {"\"a\\0000\"", "W:a\\x000"},  // exactly three octal digits
        {"'a\"b' \"a'b\"", "W:a\"b W:a'b"},
        {"'it''s'", "W:it W:s"},
        {"L'abc'", "W:abc"},
        {"L 'abc'", "W:abc"},
        {"L\"abc\"", "W:L W:abc"},
        {"l'abc'", "W:l W:abc"},
        {"xL'a'", "W:xL W:a"},
        {"L'a''b'", "W:a W:b"},
        {"\"L\"'x'", "W:x"},  // a quoted "L" is a word "L" too
        {"\"\x80\xFF\"", "W:\\x80\\xFF"},
    };
    for (const LexCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Lex(c.text), c.tokens);
    }
}

TEST_F(LexerTest, StringsBehindRegexpcontentAreRaw) {
    // The word regexpcontent, in any case, switches escapes off for the strings behind it.
    // Operators, punctuation and strings leave that state on, while a number or another word ends
    // it. Because a backslash is then plain text, the quote after it closes the string.
    const LexCase cases[] = {
        {"regexpcontent = \"a\\d+\"", "W:regexpcontent O:= W:a\\x5Cd+"},
        {"RegExpContent=\"\\(x\\)\"", "W:RegExpContent O:= W:\\x5C(x\\x5C)"},
        {"regexpcontent \"\\q\" ( \"\\w\"", "W:regexpcontent W:\\x5Cq P:( W:\\x5Cw"},  // strings, punctuation
        {"regexpcontent = \"a\\\"", "W:regexpcontent O:= W:a\\x5C"},  // a raw string cannot hold its quote
        {"regexpcontent 5 \"\\n\"", "W:regexpcontent N:5 W:\\x0A"},   // a number clears the flag
    };
    for (const LexCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Lex(c.text), c.tokens);
    }
}

TEST_F(LexerTest, LineNumbers) {
    EXPECT_EQ(Lex("a\nb\r\nc\rd", true), "W:a W:b@2 W:c@3 W:d");
    EXPECT_EQ(Lex("a # x\n\n b", true), "W:a W:b@3");
    // line feeds inside a string are not counted
    EXPECT_EQ(Lex("\"x\ny\"\nz", true), "W:x\\x0Ay W:z@2");
    EXPECT_EQ(Lex("a\n\n!"), "error: In line 3: Unrecognized character '!'!");
    // string errors name the line on which the string starts
    EXPECT_EQ(Lex("a\n\"x\n\\q\""), "error: In line 2: Invalid escape sequence!");
}

TEST_F(LexerTest, EveryLexerMessage) {
    // The kind of error follows from where reading stops. "\x4" with a closing quote behind it is
    // a bad escape, but when the text ends there the quote is missing. An escape that starts with
    // an octal digit needs three of them, and octal 400 is 256, one too many for a byte. For a
    // two-byte UTF-8 character the message names its first byte.
    const LexCase cases[] = {
        {"0x", "In line 1: Invalid hexadecimal constant format!"},
        {"0xg1", "In line 1: Invalid hexadecimal constant format!"},
        {"08", "In line 1: Invalid octal constant format!"},
        {"0a", "In line 1: Invalid octal constant format!"},
        {"12a", "In line 1: Invalid decimal constant format!"},
        {"1_", "In line 1: Invalid decimal constant format!"},
        {"10ll", "In line 1: Invalid suffix!"},
        {"1l0", "In line 1: Invalid suffix!"},
        {"1uu", "In line 1: Invalid suffix!"},
        {"1ul2", "In line 1: Invalid suffix!"},
        {"!", "In line 1: Unrecognized character '!'!"},
        {"a \x01", "In line 1: Unrecognized character '\x01'!"},
        {"\xC3\xA9", "In line 1: Unrecognized character '\xC3'!"},
        {"\"\\0\"", "In line 1: Invalid octal escape sequence!"},
        {"\"\\09\"", "In line 1: Invalid octal escape sequence!"},
        {"\"\\400\"", "In line 1: Octal escape sequence above 255!"},
        {"\"\\x4\"", "In line 1: Invalid hexadecimal escape sequence!"},
        {"\"\\xg0\"", "In line 1: Invalid hexadecimal escape sequence!"},
        {"\"\\q\"", "In line 1: Invalid escape sequence!"},
        {"\"\\8\"", "In line 1: Invalid escape sequence!"},
        {"content = \"a\\d+\"", "In line 1: Invalid escape sequence!"},
        {"regexpcontent x \"\\d\"", "In line 1: Invalid escape sequence!"},  // a word clears the flag
        // a string that the text ends in
        {"\"abc", "In line 1: Missing closing quote!"},
        {"x\n'abc", "In line 2: Missing closing quote!"},
        {"\"abc\\", "In line 1: Missing closing quote!"},
        {"\"\\x4", "In line 1: Missing closing quote!"},
        {"\"\\12", "In line 1: Missing closing quote!"},
        {"regexpcontent=\"a\\", "In line 1: Missing closing quote!"},
    };
    for (const LexCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Lex(c.text), std::string("error: ") + c.tokens);
    }
}

TEST_F(LexerTest, WordAndStringLimits) {
    // 63 characters is the longest word; the limit holds for digits too, as the row of 64 ones
    // shows.
    std::string word63(63, 'w');
    EXPECT_EQ(Lex(word63), "W:" + word63);
    EXPECT_EQ(Lex(word63 + "w"), "error: In line 1: Word too long!");
    EXPECT_EQ(Lex(std::string(64, '1')), "error: In line 1: Word too long!");

    std::string bytes8191(8191, 's');
    // The joined text is a temporary that is gone after this statement, so the checks below also
    // rely on the tokens holding text of their own.
    IDS_TOKEN* tokens = IdsTokenize(compile, ("\"" + bytes8191 + "\"").c_str());
    ASSERT_NE(tokens, nullptr);
    EXPECT_EQ(tokens->length, 8191u);
    EXPECT_EQ(std::string(tokens->text), bytes8191);
    IdsFreeTokens(tokens);
    EXPECT_EQ(Lex("\"" + bytes8191 + "s\""), "error: In line 1: String too long!");
    // escapes count as the one byte they store
    std::string escaped;
    // The source is 4 * 8191 = 32764 characters long but stores 8191 bytes, just within the limit.
    for (int i = 0; i < 8191; ++i) escaped += "\\x41";
    // The dump is "W:" and one "A" for each escape, hence the 2.
    EXPECT_EQ(Lex("\"" + escaped + "\"").size(), 2 + 8191u);
}

TEST_F(LexerTest, TextsWithoutTokensGiveNullAndNoMessage) {
    for (const char* text : {"", " \t\r\n", "# only a comment", "  # one\n# two\n\n"}) {
        SCOPED_TRACE(text);
        // Null alone does not tell a failure from an empty text; a caller has to look at the
        // recorded flag as well.
        EXPECT_EQ(IdsTokenize(compile, text), nullptr);
        EXPECT_FALSE(compile.error.recorded);
    }
    EXPECT_EQ(IdsTokenize(compile, nullptr), nullptr);
}

TEST_F(LexerTest, ReadStringMovesPastTheClosingQuote) {
    const char* text = "'a\\tb' rest";
    const char* cursor = text;
    uint32_t length = 0;
    // The cursor starts on the opening quote and is moved by the call. The four characters between
    // the quotes store three bytes, since "\t" becomes a single tab.
    const char* string = IdsReadString(compile, cursor, 1, '\'', length, false);
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(length, 3u);
    EXPECT_STREQ(string, "a\tb");
    EXPECT_STREQ(cursor, " rest");
}

TEST_F(LexerTest, CopyTokenOwnsItsText) {
    IDS_TOKEN* tokens = IdsTokenize(compile, "\"a\\000b\" next");
    ASSERT_NE(tokens, nullptr);
    IDS_TOKEN copy;
    IdsCopyToken(tokens, &copy);
    EXPECT_EQ(copy.type, IDS_TOK_WORD);
    EXPECT_EQ(copy.length, 3u);
    EXPECT_NE(copy.text, tokens->text);
    // Four bytes are compared: the three of the text, with a zero byte in the middle, and the
    // terminator behind them. A string comparison would stop at the inner zero.
    EXPECT_EQ(std::memcmp(copy.text, "a\0b", 4), 0);
    EXPECT_EQ(copy.next, nullptr);
    // The originals go first. Had the copy shared their text, the release in the next step would
    // free it a second time.
    IdsFreeTokens(tokens);
    IdsReportError(compile, 0, nullptr, &copy);  // releases the copy's text
    EXPECT_EQ(copy.text, nullptr);
}

// ---- Error record ------------------------------------------------------------------------------------

std::string ReportWith(TestEngine& engine, IDS_TOKEN* token, int32_t line, const char* message) {
    IDS_COMPILE_CONTEXT& compile = engine.compile;
    // The context composes a text only for its first report, so the record is emptied to let this
    // one through.
    engine.ClearCompileErrors();
    IDS_TOKEN copy;
    // IdsReportError releases the text of the token it is given; working on a copy leaves the
    // caller's token list whole for the next report.
    IdsCopyToken(token, &copy);
    IdsReportError(compile, line, message, &copy);
    return IdsLastErrorText(compile);
}

TEST_F(LexerTest, ErrorTextNamesTheToken) {
    IDS_TOKEN* tokens = IdsTokenize(compile, "42 foo ( >= &");
    ASSERT_NE(tokens, nullptr);
    IDS_TOKEN* number = tokens;
    IDS_TOKEN* word = number->next;
    IDS_TOKEN* punct = word->next;
    IDS_TOKEN* op = punct->next;
    // Numbers, words and punctuation are quoted with a space behind them, operators without one.
    EXPECT_EQ(ReportWith(*this, number, 3, "M!"), "Error in word \"42 \", In line 3: M!");
    EXPECT_EQ(ReportWith(*this, word, 3, "Invalid TCP structure!"),
              "Error in word \"foo \", In line 3: Invalid TCP structure!");
    EXPECT_EQ(ReportWith(*this, punct, 3, "M!"), "Error in word \"( \", In line 3: M!");
    EXPECT_EQ(ReportWith(*this, op, 3, "M!"), "Error in word \">=\", In line 3: M!");
    EXPECT_EQ(ReportWith(*this, op->next, -1, "M!"), "Error in word \"&\", In line -1: M!");
    IdsFreeTokens(tokens);

    ClearCompileErrors();
    IdsReportError(compile, 7, "No token.", nullptr);
    EXPECT_STREQ(IdsLastErrorText(compile), "In line 7: No token.");
    ClearCompileErrors();
    // A token of type 0 is left out of the text, as if none had been passed.
    IDS_TOKEN empty{};
    IdsReportError(compile, 7, "Type 0.", &empty);
    EXPECT_STREQ(IdsLastErrorText(compile), "In line 7: Type 0.");
}

TEST_F(LexerTest, OnlyTheFirstReportComposesAText) {
    IdsReportError(compile, 1, "first", nullptr);
    IDS_TOKEN* tokens = IdsTokenize(compile, "word");
    IDS_TOKEN copy;
    IdsCopyToken(tokens, &copy);
    IdsReportError(compile, 2, "second", &copy);  // releases the copy's text although nothing is composed
    EXPECT_EQ(copy.text, nullptr);
    IdsFreeTokens(tokens);
    EXPECT_STREQ(IdsLastErrorText(compile), "In line 1: first");

    // line 0 or a null message takes the record without a text
    ClearCompileErrors();
    IdsReportError(compile, 0, "inner stage reported", nullptr);
    IdsReportError(compile, 5, "later", nullptr);
    EXPECT_TRUE(compile.error.recorded);
    EXPECT_STREQ(IdsLastErrorText(compile), "");
    ClearCompileErrors();
    // A null message does the same even with a real line number.
    IdsReportError(compile, 5, nullptr, nullptr);
    IdsReportError(compile, 5, "later", nullptr);
    EXPECT_STREQ(IdsLastErrorText(compile), "");
}

TEST_F(LexerTest, ErrorTextIsCutTo127Characters) {
    IDS_TOKEN* tokens = IdsTokenize(compile, ("\"" + std::string(300, 'q') + "\"").c_str());
    // The opening words with their quote take 15 of the 127 characters, which leaves room for 112
    // of the 300 letters; the closing quote, the line and the message are cut off.
    EXPECT_EQ(ReportWith(*this, tokens, 12345, "A message that does not fit behind such a long word."),
              "Error in word \"" + std::string(300, 'q').substr(0, 127 - 15));
    IdsFreeTokens(tokens);

    std::string message(200, 'm');
    ClearCompileErrors();
    IdsReportError(compile, 1, message.c_str(), nullptr);
    EXPECT_EQ(std::strlen(IdsLastErrorText(compile)), 127u);
    EXPECT_EQ(std::string(IdsLastErrorText(compile)), "In line 1: " + message.substr(0, 127 - 11));
    // a message is never read as a format
    ClearCompileErrors();
    IdsReportError(compile, 1, "100%s %n", nullptr);
    EXPECT_STREQ(IdsLastErrorText(compile), "In line 1: 100%s %n");
}

}  // namespace
