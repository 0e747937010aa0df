// Statements, variables and rule storage: var definitions and $ references, predefined variables,
// case-insensitive keywords, every statement message, rule numbering across protocols, lookup by
// number, and what a failed compile leaves behind.
#include "engine/compiler.h"

#include <gtest/gtest.h>

#include <string>

#include "compiler_test_support.h"

namespace {

using compiler_test::CompilerTest;
using compiler_test::DumpRule;

// Works on one protocol's list at a time; a null list counts as 0.
int CountRules(const IDS_RULE* list) {
    int count = 0;
    for (; list != nullptr; list = list->next) ++count;
    return count;
}

// Lists the variables in the order they are linked, so the tests check the order of definition
// too. A missing value is printed as "null", because a null pointer must not be appended to a
// string.
std::string VariableDump(const IDS_RULE_SET& rules) {
    std::string out;
    for (const IDS_VARIABLE* v = rules.variables; v != nullptr; v = v->next) {
        if (!out.empty()) out += " | ";
        out += std::string(v->name) + "=" + (v->value != nullptr ? v->value : "null");
    }
    return out;
}

// A rule text with the dump or the error message it must give, depending on whether the test calls
// CompileOne or CompileError.
struct TextCase {
    const char* text;
    const char* expected;
};

// A definition replaces references only in the tokens behind its own ';'. In "var B = ($A); var A
// = 80;" the later rule therefore first receives ($A) from B, and the definition of A then turns
// that into (80). The swallowed rule is lost without an error: its text up to the first ';' is
// simply the value of A.
TEST_F(CompilerTest, VariablesExpandInTheTextBehindTheirDefinition) {
    const TextCase cases[] = {
        {"var A = (80); rule tcp, dest = $A;", "tcp mask=2 dest=(80)"},
        {"var Port = (80); rule tcp, dest = $PORT;", "tcp mask=2 dest=(80)"},
        {"VAR a = (1-2) ; Rule TCP, dest = $a, source = $A;", "tcp mask=3 source=(1-2) dest=(1-2)"},
        // references inside later initializers expand too
        {"var A = 10.0.0.0/8; var B = ($A, -$A); rule udp, saddr = $B;",
         "udp ip=1 saddr=(10.0.0.0/255.0.0.0,-10.0.0.0/255.0.0.0)"},
        // a reference to a later definition waits for it
        {"var B = ($A); var A = 80; rule tcp, dest = $B;", "tcp mask=2 dest=(80)"},
        // the forgotten ';' of a variable: its initializer swallows the rule statement
        {"var A = (80) rule tcp, dest = (1); rule icmp, type = 8;", "icmp mask=1 type=8"},
        {"var M = \"a b\"; rule tcp, msg = $M;", "tcp msg=\"a b\""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CompileOne(c.text), c.expected);
    }
}

// The stored value is rebuilt from tokens, not cut from the source. Words and strings are followed
// by a blank, numbers and punctuation are not, strings lose their quotes, and 0x10 becomes 16.
// $HTTP shows up as (80) because it was replaced before Y was rendered.
TEST_F(CompilerTest, VariablesKeepTheirRenderedValues) {
    ASSERT_EQ(IdsCompileRules(compile, rules, "var HTTP=(80); var X = (a, b); var Y = x>=0x10&\"q\"-$HTTP|;"),
              1);
    EXPECT_EQ(VariableDump(rules), "HTTP=(80) | X=(a ,b ) | Y=x >=16&q -(80)|");
    // A text with only definitions compiles successfully, even though it yields no rule.
    EXPECT_EQ(CountRules(rules.tcpRules) + CountRules(rules.udpRules) + CountRules(rules.icmpRules), 0);
}

// A rendered value may hold 511 characters. The first text fills that exactly; the other two go
// past it with a word (510 dots plus "ab") and with a number (511 dots plus "7"), and the message
// blames the token that no longer fits.
TEST_F(CompilerTest, InitializerLimit) {
    std::string text = "var A = " + std::string(511, '.') + ";";
    ASSERT_EQ(IdsCompileRules(compile, rules, text.c_str()), 1);
    EXPECT_EQ(std::string(rules.variables->value), std::string(511, '.'));
    // Variables still in the set would be taken as predefined ones by the next compile.
    IdsFreeRuleSet(rules);
    EXPECT_EQ(CompileError("var A = " + std::string(510, '.') + " ab;"),
              "Error in word \"ab \", In line 1: Initializer too long!");
    EXPECT_EQ(CompileError("var A = " + std::string(511, '.') + " 7;"),
              "Error in word \"7 \", In line 1: Initializer too long!");
}

TEST_F(CompilerTest, InitializerWithoutSemicolon) {
    // the statement reader never gets here (the substitution has found the ';'), a direct call can
    IDS_TOKEN* tokens = IdsTokenize(compile, "(a\n, b)");
    IdsCursor cursor{tokens, 1, &compile};
    EXPECT_EQ(IdsInitializerText(cursor), nullptr);
    EXPECT_STREQ(IdsLastErrorText(compile), "In line 2: Invalid variable initializer!");
    IdsFreeTokens(tokens);
}

TEST_F(CompilerTest, EveryStatementMessage) {
    const TextCase cases[] = {
        {"(", "Error in word \"( \", In line 1: Keyword \"var\" and \"rule\" not found!"},
        {"rule tcp, dest = (80); 5",
         "Error in word \"5 \", In line 1: Keyword \"var\" and \"rule\" not found!"},
        {"rules tcp, dest = (80);",
         "Error in word \"rules \", In line 1: Missing \"var\" or \"rule\" at the beginning of a sentence!"},
        {"rule", "In line 1: Missing protocol specifier behind \"rule\"!"},
        {"rule 6, dest = (80);",
         "Error in word \"6 \", In line 1: Missing protocol specifier behind \"rule\"!"},
        {"rule tcpx, dest = (80);", "Error in word \"tcpx \", In line 1: Unknow protocol specifier!"},
        {"rule tcp source = (80);", "Error in word \"source \", In line 1: Missing ',' behind \"tcp\"!"},
        {"rule udp;", "Error in word \"; \", In line 1: Missing ',' behind \"udp\"!"},
        {"rule\nicmp", "In line 2: Missing ',' behind \"icmp\"!"},
        {"var 5 = 1;",
         "Error in word \"5 \", In line 1: Variable identifier behind keyword \"var\" not found!"},
        {"var", "In line 1: Variable identifier behind keyword \"var\" not found!"},
        {"var A (80);", "Error in word \"( \", In line 1: Missing '=' behind variable identifier!"},
        {"var A >= 1;", "Error in word \">=\", In line 1: Missing '=' behind variable identifier!"},
        {"var A = ", "In line 1: Missing initializer!"},
        {"var A = ;", "Error in word \"; \", In line 1: Missing initializer"},
        {"var A = (80)", "In line 1: Missing initializer"},
        {"var A =\n(80\n)", "In line 3: Missing initializer"},
        {"var A = 1; rule tcp, dest = (80), x = $ 5;",
         "Error in word \"$ \", In line 1: Missing variable identifier behind '$'"},
        {"var A = 1; rule tcp, dest = (80) $",
         "Error in word \"$ \", In line 1: Missing variable identifier behind '$'"},
        // a reference before its definition is never replaced: the body parser meets the '$'
        {"rule tcp, dest = $A; var A = (80);",
         "Error in word \"$ \", In line 1: Missing '(' at the beginning of PORT definition!"},
        {"rule tcp, dest = $B;",
         "Error in word \"$ \", In line 1: Missing '(' at the beginning of PORT definition!"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CompileError(c.text), c.expected);
    }
}

// The numbers follow the order of the rules in the text, whatever their protocol: 1 and 3 are TCP,
// 2 is ICMP and 4 is UDP. The var statement in between uses up no number.
TEST_F(CompilerTest, RuleNumbersRunAcrossProtocols) {
    ASSERT_EQ(IdsCompileRules(compile, rules,
                              "rule tcp, dest = (1);\n"
                              "rule icmp, type = 8;\n"
                              "var X = (2);\n"
                              "rule tcp, dest = $X;\n"
                              "rule udp, dest = (53);"),
              1);
    ASSERT_EQ(CountRules(rules.tcpRules), 2);
    EXPECT_EQ(rules.tcpRules->ruleId, 1u);
    EXPECT_EQ(rules.icmpRules->ruleId, 2u);
    EXPECT_EQ(rules.tcpRules->next->ruleId, 3u);
    EXPECT_EQ(rules.udpRules->ruleId, 4u);
    EXPECT_EQ(IdsFindRuleById(rules, 2), rules.icmpRules);
    EXPECT_EQ(IdsFindRuleById(rules, 3), rules.tcpRules->next);
    EXPECT_EQ(IdsFindRuleById(rules, 4), rules.udpRules);
    EXPECT_EQ(IdsFindRuleById(rules, 5), nullptr);
    // Numbering starts at 1, so 0 belongs to no rule.
    EXPECT_EQ(IdsFindRuleById(rules, 0), nullptr);
    for (uint32_t id = 1; id <= 4; ++id)
        EXPECT_EQ(IdsFindRuleById(rules, id)->initialState, IDS_RULE_ALWAYS_ACTIVE);
}

// Numbers are unique only within one compile. After the second one the TCP list holds two rules
// numbered 1, and a lookup by number can reach only the first of them.
TEST_F(CompilerTest, ASecondCompileAppendsAndNumbersFromOne) {
    ASSERT_EQ(IdsCompileRules(compile, rules, "rule tcp, dest = (1); rule udp, dest = (2);"), 1);
    ASSERT_EQ(IdsCompileRules(compile, rules, "rule tcp, dest = (3);"), 1);
    ASSERT_EQ(CountRules(rules.tcpRules), 2);
    EXPECT_EQ(rules.tcpRules->next->ruleId, 1u);
    EXPECT_EQ(DumpRule(rules.tcpRules->next), "tcp mask=2 dest=(3)");
    EXPECT_EQ(IdsFindRuleById(rules, 1), rules.tcpRules);  // the first with that number, TCP list first
}

TEST_F(CompilerTest, AFailedCompileLeavesEverythingEmpty) {
    // The texts fail at different stages: a body that never ends, no tokens at all, only a remark,
    // a character the lexer refuses, and a bad rule behind a good definition.
    const char* failures[] = {"rule tcp, dest = (80)", "", "# nothing", "!", "var A = (1); rule tcpx,"};
    for (const char* failure : failures) {
        SCOPED_TRACE(failure);
        // The set is filled again in each round, with a variable and one rule per protocol, so
        // that the empty lists checked below are the work of the failed compile.
        ASSERT_EQ(
            IdsCompileRules(compile, rules,
                            "var A = (1); rule tcp, dest = $A; rule udp, dest = (2); rule icmp, code = 0;"),
            1);
        ASSERT_NE(rules.variables, nullptr);
        // The set holds just A here, so appending behind it loses nothing. Both variables must be
        // gone after the failure.
        rules.variables->next = IdsNewVariable("P", "(1)");  // a predefined variable for the next compile
        EXPECT_EQ(IdsCompileRules(compile, rules, failure), 0);
        EXPECT_EQ(rules.tcpRules, nullptr);
        EXPECT_EQ(rules.udpRules, nullptr);
        EXPECT_EQ(rules.icmpRules, nullptr);
        EXPECT_EQ(rules.variables, nullptr);
    }
}

// Once recorded, an error is not overwritten: compiling "!" directly still leaves the text about
// tcpx. CompileError starts from a cleared state, which is why the third check sees its own
// message.
TEST_F(CompilerTest, TheFirstErrorTextStays) {
    EXPECT_EQ(CompileError("rule tcpx,"), "Error in word \"tcpx \", In line 1: Unknow protocol specifier!");
    EXPECT_EQ(IdsCompileRules(compile, rules, "\n\n!"), 0);
    EXPECT_STREQ(IdsLastErrorText(compile), "Error in word \"tcpx \", In line 1: Unknow protocol specifier!");
    // an inner stage's error is the one that stays
    EXPECT_EQ(CompileError("rule tcp, dest = (80), content = \"x\" Q;"),
              "Error in word \"Q \", In line 1: Invalid content format!");
    // an empty text fails without a message
    ClearCompileErrors();
    EXPECT_EQ(IdsCompileRules(compile, rules, "  "), 0);
    EXPECT_FALSE(compile.error.recorded);
}

// ---- Predefined variables ------------------------------------------------------------------------------

TEST_F(CompilerTest, PredefinedVariablesComeFirst) {
    // Predefined variables are handed over by linking them into the rule set before the compile.
    // The references use other letter case than the names to show that the two are matched without
    // regard to it.
    rules.variables = IdsNewVariable("LOCALHOST", "(192.168.0.5/32,10.1.2.3/32)");
    rules.variables->next = IdsNewVariable("web", "(80, 8080)");
    ASSERT_EQ(IdsCompileRules(compile, rules, "rule tcp, saddr = $localhost, dest = $WEB;"), 1);
    EXPECT_EQ(DumpRule(rules.tcpRules),
              "tcp ip=1 saddr=(192.168.0.5/255.255.255.255,10.1.2.3/255.255.255.255) mask=2 dest=(80,8080)");
    // the predefined list is consumed; the variables are defined again by their statements
    EXPECT_EQ(VariableDump(rules), "LOCALHOST=(192.168.0.5/32,10.1.2.3/32) | web=(80,8080)");
}

TEST_F(CompilerTest, VariableTokensOfPredefinedValues) {
    IDS_VARIABLE* variables = IdsNewVariable("L", "(1)");
    variables->next = IdsNewVariable("M", "x\ny");
    IDS_TOKEN* tokens = IdsVariableTokens(compile, variables);
    EXPECT_EQ(compiler_test::DumpTokens(tokens, true),
              "W:var@0 W:L O:= P:(@1 N:1 P:) P:;@0 W:var W:M O:= W:x@1 W:y@2 P:;@0");
    // The token list and the variables are separate and both belong to the test, so both are
    // released.
    IdsFreeTokens(tokens);
    IdsFreeVariableList(variables);
}

TEST_F(CompilerTest, APredefinedValueWithoutTokensIsDroppedWithAnError) {
    struct Case {
        const char* value;
        const char* error;
    } cases[] = {
        {"", "In line -1: Invalid initializer in predefined variable list!"},
        {nullptr, "In line -1: Invalid initializer in predefined variable list!"},
        {"# none", "In line -1: Invalid initializer in predefined variable list!"},
        {"(1.2.3.4/32) !", "In line 1: Unrecognized character '!'!"},  // the lexer reports first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "null");
        IdsFreeRuleSet(rules);
        ClearCompileErrors();
        // GOOD stands in front of BAD to show that one bad value discards the whole predefined
        // list.
        rules.variables = IdsNewVariable("GOOD", "(1)");
        rules.variables->next = IdsNewVariable("BAD", c.value);
        // the compile goes on with the text's own tokens alone
        EXPECT_EQ(IdsCompileRules(compile, rules, "rule tcp, dest = (7);"), 1);
        EXPECT_EQ(DumpRule(rules.tcpRules), "tcp mask=2 dest=(7)");
        EXPECT_EQ(rules.variables, nullptr);
        EXPECT_STREQ(IdsLastErrorText(compile), c.error);
    }
}

TEST_F(CompilerTest, ErrorsInMadeUpTokensComposeNoText) {
    // the ';' behind a predefined value carries line 0, so an error reported there composes nothing
    rules.variables = IdsNewVariable("A", "(1) ;");
    EXPECT_EQ(IdsCompileRules(compile, rules, "rule tcp, dest = (1);"), 0);
    EXPECT_TRUE(compile.error.recorded);
    EXPECT_STREQ(IdsLastErrorText(compile), "");
}

// ---- Substitution ---------------------------------------------------------------------------------------

TEST_F(CompilerTest, SubstituteCountsReplacementsAndSkipsInsertedCopies) {
    // The tokens up to the first ';' are the value, here $A itself. Of the references behind it,
    // $a, $A and "$ a" match and $B does not.
    IDS_TOKEN* tokens = IdsTokenize(compile, "$A ; $a x $B $A $ a");
    IdsReferenceIndex index;
    IdsIndexReferences(compile, index, tokens, 100);
    EXPECT_EQ(IdsSubstituteVariable("a", tokens, index), 3);
    // Each replacement costs the length of the value in tokens: 100 - 3 * 2 = 94.
    EXPECT_EQ(index.budget, 94u);
    EXPECT_EQ(compiler_test::DumpTokens(tokens), "P:$ W:A P:; P:$ W:A W:x P:$ W:B P:$ W:A P:$ W:A");
    // The inserted copies contain '$' too, so the index must list them for later definitions: one
    // in the value, three copies and $B make five.
    EXPECT_EQ(index.dollars.size(), 5u);
    IdsFreeTokens(tokens);
}

// The plain form of the substitution: walk every token behind the initializer's ';'.
int PlainSubstitute(const char* name, IDS_TOKEN* first) {
    // The value runs from first up to, but not including, the first ';'. If there is no ';' or
    // nothing stands before it, the result is -1.
    IDS_TOKEN* end = first;
    while (end != nullptr && !(end->type == IDS_TOK_PUNCT && end->value == ';')) end = end->next;
    if (end == nullptr || end == first) return -1;
    int replaced = 0;
    // Holding the address of the link, not the token, allows a reference to be replaced without
    // keeping track of its predecessor.
    IDS_TOKEN** link = &end->next;
    while (*link != nullptr) {
        IDS_TOKEN* dollar = *link;
        if (!(dollar->type == IDS_TOK_PUNCT && dollar->value == '$')) {
            link = &dollar->next;
            continue;
        }
        IDS_TOKEN* word = dollar->next;
        // Replacements made before a stray '$' stay in the list, so a comparison after a failure
        // covers the partly changed tokens as well.
        if (word == nullptr || word->type != IDS_TOK_WORD) return -1;
        if (!IdsSameWord(word, name)) {
            link = &word->next;
            continue;
        }
        IDS_TOKEN* copies = nullptr;
        IDS_TOKEN** tail = &copies;
        // The source of the copies lies in front of the walk and is not changed by it, so the
        // copies are alike for all references.
        for (const IDS_TOKEN* token = first; token != end; token = token->next) {
            *tail = new IDS_TOKEN();
            IdsCopyToken(token, *tail);
            tail = &(*tail)->next;
        }
        *tail = word->next;
        *link = copies;
        // Cutting the list here makes the release below stop after the '$' and its word; otherwise
        // it would take the rest of the text with it.
        word->next = nullptr;
        IdsFreeTokens(dollar);
        // The walk goes on behind the copies. Scanning them as well would never end for a value
        // that refers to its own name.
        link = tail;
        ++replaced;
    }
    return replaced;
}

// Runs the definitions of a text the way the statement reader does: at every "var name =",
// substitute, then go on behind the initializer's ';'. Returns the results and the final tokens.
std::string RunDefinitions(IDS_COMPILE_CONTEXT& compile, const std::string& text, bool indexed) {
    IDS_TOKEN* tokens = IdsTokenize(compile, text.c_str());
    IdsReferenceIndex index;
    // The plain walk knows no limit, so the index gets 2^20 tokens, far more than the few dozen
    // pieces a generated text starts with.
    IdsIndexReferences(compile, index, tokens, 1u << 20);
    std::string results;
    IDS_TOKEN* token = tokens;
    while (token != nullptr && token->next != nullptr && token->next->next != nullptr) {
        IDS_TOKEN* name = token->next;
        IDS_TOKEN* equals = name->next;
        if (!IdsSameWord(token, "var") || name->type != IDS_TOK_WORD || equals->type != IDS_TOK_OPERATOR ||
            equals->next == nullptr) {
            token = token->next;
            continue;
        }
        int result = indexed ? IdsSubstituteVariable(name->text, equals->next, index)
                             : PlainSubstitute(name->text, equals->next);
        results += std::to_string(result) + " ";
        // Stopping here also protects the loop below, which looks for ';' without a check for the
        // end: only a result of 0 or more proves that there is one.
        if (result < 0) break;
        token = equals->next;
        while (!(token->type == IDS_TOK_PUNCT && token->value == ';')) token = token->next;
        token = token->next;
    }
    // Results and tokens are joined so that one string comparison covers the return values and the
    // final state of the list.
    std::string dump = results + "| " + compiler_test::DumpTokens(tokens);
    IdsFreeTokens(tokens);
    return dump;
}

TEST_F(CompilerTest, IndexedSubstitutionAgreesWithThePlainWalk) {
    // Repeated entries make definitions and references come up often enough, and "a" beside "A"
    // exercises the matching without letter case.
    const char* const pieces[] = {"var", "var", "A", "a", "B", "=", "=", ";", "$", "$", "$", "1", "(", "x"};
    // A fixed seed gives the same texts on every run, so a failing round can be repeated.
    uint32_t seed = 7;
    int substitutions = 0;
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        seed = seed * 1664525u + 1013904223u;
        // The length lies between 4 and 51 pieces. The low bits of such a generator repeat
        // quickly, so they are shifted out before the remainder is taken.
        int length = 4 + static_cast<int>((seed >> 8) % 48);
        for (int i = 0; i < length; ++i) {
            seed = seed * 1664525u + 1013904223u;
            text += pieces[(seed >> 8) % (sizeof pieces / sizeof pieces[0])];
            text += ' ';
        }
        SCOPED_TRACE(text);
        std::string plain = RunDefinitions(compile, text, false);
        ASSERT_EQ(RunDefinitions(compile, text, true), plain);
        std::string results = plain.substr(0, plain.find('|'));
        if (results.find_first_of("123456789") != std::string::npos) ++substitutions;
    }
    EXPECT_GT(substitutions, 500);  // the generated texts do replace references
}

TEST_F(CompilerTest, SubstitutionHasALimit) {
    // every reference to B inserts 2048 tokens; the compile may add at most 2^18 (or 32 x its own)
    std::string text = "var A = " + std::string(256, '.') + "; var B = $A $A $A $A $A $A $A $A;";
    // B grows to 8 * 256 = 2048 tokens. 200 references would need 409600, above 2^18 = 262144; the
    // 100 of the second text need 204800 and stay below it, even with the 2048 spent on B itself.
    for (int i = 0; i < 200; ++i) text += " rule tcp, dest = (1), x = $B;";
    EXPECT_EQ(IdsCompileRules(compile, rules, text.c_str()), 0);
    EXPECT_STREQ(IdsLastErrorText(compile),
                 "Error in word \"$ \", In line 1: Too many tokens after variable substitution!");

    ClearCompileErrors();
    text = "var A = " + std::string(256, '.') + "; var B = $A $A $A $A $A $A $A $A;";
    for (int i = 0; i < 100; ++i) text += " rule tcp, dest = (1), x = $B;";
    EXPECT_EQ(IdsCompileRules(compile, rules, text.c_str()), 0);  // B's own initializer is too long to render
    EXPECT_STREQ(IdsLastErrorText(compile), "Error in word \". \", In line 1: Initializer too long!");
}

// Long strings referenced many times stay within the token limit; their bytes are bounded too: 64 MiB
// of copies, or 16 times the text if that is more (a 500-byte string costs about 540 bytes a copy).
TEST_F(CompilerTest, SubstitutionHasALimitInBytes) {
    const std::string definition = "var S = \"" + std::string(500, 'x') + "\";";
    struct Case {
        int references;
        int compiles;
    } cases[] = {{100, 1}, {130000, 0}};
    // At about 540 bytes a copy, 130000 references need some 70 million bytes, above the 67108864
    // of 64 MiB. Sixteen times the text is only about 42 million, so the fixed limit applies. A
    // copy is a single token, so the token limit of 2^18 is not reached first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.references);
        IdsFreeRuleSet(rules);  // the variables of the last compile would be predefined in the next
        ClearCompileErrors();
        std::string text = definition;
        for (int i = 0; i < c.references; ++i) text += "rule tcp,content=$S;";
        EXPECT_EQ(IdsCompileRules(compile, rules, text.c_str()), c.compiles) << IdsLastErrorText(compile);
        if (c.compiles == 0) {
            EXPECT_STREQ(IdsLastErrorText(compile),
                         "Error in word \"$ \", In line 1: Too much text after variable substitution!");
        }
    }
}

}  // namespace
