// The rule-text writer that the library and the CLI share: the CLI's `rules` prints exactly the text
// the pipe compiles, every statement knows its macro or signature and its lines as the compiler counts
// them, and the writer's idea of where statements end is the lexer's.
#include "pipe/rule_text.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "engine/engine_state.h"
#include "engine/lexer.h"
#include "engine/rules.h"
#include "pipe_fixture.h"

namespace {

const std::string kCli = VORLANE_BINARY_DIR "/tools/vorlane";

// Standard output of `vorlane rules FILE`.
std::string CliRules(const std::string& xml) {
    const std::string path = ::testing::TempDir() + "rule_text_" + std::to_string(getpid()) + ".xml";
    if (FILE* file = std::fopen(path.c_str(), "w")) {
        std::fputs(xml.c_str(), file);
        std::fclose(file);
    }
    std::string out;
    if (FILE* pipe = popen((kCli + " rules " + path + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        pclose(pipe);
    }
    std::remove(path.c_str());
    return out;
}

std::string ReadXml(const char* path) {
    std::string text;
    if (FILE* file = std::fopen(path, "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

// A random profile: macros and groups switched on, off or left unset, linked signatures, application
// groups that exist or not.
ProfileSpec GeneratedProfile(std::mt19937& random) {
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto enable = [&]() -> std::optional<int> {
        int choice = pick(3);
        return choice == 0 ? std::nullopt : std::optional<int>(choice - 1);
    };
    ProfileSpec profile;
    for (int m = pick(4); m > 0; --m)
        profile.macros.push_back({"M" + std::to_string(m), "(8" + std::to_string(m) + ")", enable()});
    profile.applicationGroups = {{"Web", {"a.exe", "b.exe"}}, {"Any", {"*"}}};
    const char* links[] = {"", "Web", "Any", "Nobody"};
    unsigned number = 1;
    for (int g = pick(4) + 1; g > 0; --g) {
        GroupSpec group;
        group.name = "g" + std::to_string(g);
        group.enable = enable();
        group.applicationGroupLink = links[pick(4)];
        for (int k = pick(4); k > 0; --k, ++number) {
            SignatureSpec signature = Signature(number, "rule tcp, dest = (" + std::to_string(number) + ")");
            signature.enable = enable();
            if (pick(4) == 0) signature.links = {SignatureId(number + 1)};
            signature.expirationTime = 1000;
            group.signatures.push_back(signature);
        }
        profile.groups.push_back(group);
    }
    return profile;
}

class SharedRuleText : public PipeTest {};

TEST_F(SharedRuleText, TheCliPrintsTheTextThePipeCompiles) {
    std::mt19937 random(20261224);
    std::vector<std::string> profiles = {ReadXml(VORLANE_SOURCE_DIR "/examples/profile.xml")};
    for (int i = 0; i < 12; ++i) profiles.push_back(ProfileXml(GeneratedProfile(random)));
    for (const std::string& xml : profiles) {
        SCOPED_TRACE(xml);
        pipe = NewPipe();  // no text left from before
        libraries.emplace_back(ImportProfile(xml));
        ThrownReason([&] { pipe->UseNewConfig(libraries.back().get()); });
        std::string library = pipe->RuleText() != nullptr ? pipe->RuleText() : "";
        if (!library.empty() && library.back() != '\n') library += '\n';  // as `rules` prints it
        EXPECT_EQ(CliRules(xml), library);
        const RuleText copy = WriteRuleTextOfCopy(libraries.back().get());
        EXPECT_EQ(std::count_if(copy.sources.begin(), copy.sources.end(),
                                [](const RuleTextSource& s) { return s.kind == RuleTextSource::kSignature; }),
                  copy.ruleCount);
    }
}

TEST(RuleTextSources, StatementsKnowTheirOriginAndCompilerLines) {
    ProfileSpec profile;
    profile.macros = {{"A", "(80)", 1}, {"OFF", "(1)", 0}, {"B", "(81)", std::nullopt}};
    SignatureSpec off = Signature(2, "rule tcp, dest = (2)");
    off.enable = 0;
    profile.groups.push_back({"gone", 0, "", {Signature(9, "rule tcp, dest = (9)")}});
    profile.groups.push_back({"kept",
                              std::nullopt,
                              "",
                              {Signature(1, "rule tcp, dest = $A"), off,
                               Signature(3, "rule tcp, msg = \"two\nlines\",\ndest = (3)")}});
    LibraryPtr library(ImportProfile(profile));
    const RuleText rules = WriteRuleTextOfCopy(library.get());
    //                     line 1      line 2       line 3                              line 4
    EXPECT_EQ(rules.text,
              "var A=(80)\n;var B=(81)\n;rule tcp, dest = $A;\nrule tcp, msg = \"two\nlines\",\n"
              "dest = (3);\n");
    ASSERT_EQ(rules.sources.size(), 4u);
    const struct {
        RuleTextSource::Kind kind;
        uint32_t group, index;
        int32_t first, last;
    } expected[] = {{RuleTextSource::kMacro, 0, 0, 1, 2},
                    {RuleTextSource::kMacro, 0, 2, 2, 3},
                    {RuleTextSource::kSignature, 1, 0, 3, 3},
                    {RuleTextSource::kSignature, 1, 2, 4, 5}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rules.sources[i].kind, expected[i].kind);
        EXPECT_EQ(rules.sources[i].group, expected[i].group);
        EXPECT_EQ(rules.sources[i].index, expected[i].index);
        EXPECT_EQ(rules.sources[i].firstLine, expected[i].first);
        EXPECT_EQ(rules.sources[i].lastLine, expected[i].last);
    }
    EXPECT_EQ(rules.ruleCount, 2u);
    // The line feed inside the string is not a compiler line: line 5 is the one behind the string's end.
    EXPECT_EQ(CompilerLine(rules, 4), "rule tcp, msg = \"two");
    EXPECT_EQ(CompilerLine(rules, 5), "dest = (3);");
    EXPECT_EQ(SourceOfLine(rules, 3), &rules.sources[2]) << "the ';' of B shares the line with the rule";
    EXPECT_EQ(SourceOfLine(rules, 5), &rules.sources[3]);
    EXPECT_EQ(SourceOfLine(rules, 7), nullptr);
    EXPECT_EQ(CompilerLine(rules, 7), "");
    // a long line is shown cut
    RuleText longLine;
    longLine.text = "var P=(" + std::string(1000, '1') + ")\n;";
    longLine.lineStarts = {0, longLine.text.size() - 1};
    EXPECT_EQ(CompilerLine(longLine, 1), longLine.text.substr(0, kShownLineBytes) + "... (708 more bytes)");
    EXPECT_EQ(CompilerLine(longLine, 2), ";");
}

// Whether the lexer reads the condition, followed by the ';' that the writer appends and a marker
// word, as one statement that starts with "rule" and ends at that very ';'. Also gives the line of the
// ';'. Nullopt when the lexer fails.
std::optional<bool> OneRuleStatement(const std::string& condition, int32_t& endLine) {
    auto context = std::make_unique<IDS_COMPILE_CONTEXT>();
    IDS_COMPILE_CONTEXT& compile = *context;
    IDS_TOKEN* tokens = IdsTokenize(compile, (condition + ";ZZEND").c_str());
    if (tokens == nullptr) return std::nullopt;
    int ends = 0;
    bool ownEnd = false;
    for (const IDS_TOKEN* token = tokens; token != nullptr; token = token->next) {
        if (token->type != IDS_TOK_PUNCT || token->value != ';') continue;
        ++ends;
        endLine = token->line;
        ownEnd = token->next != nullptr && IdsSameWord(token->next, "ZZEND") && token->next->next == nullptr;
    }
    const bool one = IdsSameWord(tokens, "rule") && ends == 1 && ownEnd;
    IdsFreeTokens(tokens);
    return one;
}

// Random conditions from the bytes that matter to statements: the writer accepts a condition exactly
// when the lexer reads it as one rule statement that ends at the writer's own ';'.
TEST(RuleTextSources, StatementEndsAreTheLexersOnGeneratedConditions) {
    const char* pieces[] = {";", "\"", "'", "\\", "#", "\n", " ", "x", "regexpcontent ", "rule ", ",", "="};
    std::mt19937 random(7);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string condition = random() % 2 ? "rule tcp, msg = " : "";
        for (int n = static_cast<int>(random() % 7); n > 0; --n)
            condition += pieces[random() % std::size(pieces)];
        LibraryPtr library;
        try {
            library.reset(ImportProfile(
                OneGroup({Signature(1, condition), Signature(2, "rule udp, msg = \"second\"")})));
        } catch (const std::runtime_error&) {
            continue;  // a condition of blanks only is not a condition
        }
        condition = library->GetIdsGlobal()
                        ->GetIdsSignatureGroupZone()
                        ->GetSignatureGroupAt(0)
                        ->GetIdsSignatureAt(0)
                        ->GetTrafficCondition();
        SCOPED_TRACE("condition: " + condition);
        int32_t endLine = 0;
        const std::optional<bool> one = OneRuleStatement(condition, endLine);
        if (!one) continue;
        const bool oneEach = *one;
        RuleText rules;
        const std::string reason = ThrownReason([&] { rules = WriteRuleTextOfCopy(library.get()); });
        EXPECT_EQ(reason.empty(), oneEach) << reason;
        if (!reason.empty() || !oneEach) continue;
        ++accepted;
        ASSERT_EQ(rules.sources.size(), 2u);
        EXPECT_EQ(rules.sources[0].lastLine, endLine);
        EXPECT_EQ(rules.sources[1].firstLine, endLine + 1);
        EXPECT_EQ(rules.sources[1].lastLine, endLine + 1);
    }
    EXPECT_GT(accepted, 100);
}

// The writer refuses a macro whose content is longer than a variable's value can be, before the
// compile makes tokens of it all; it refuses only what the compile fails on ("Initializer too long!"),
// and lets through contents around the limit that the compile takes.
TEST(RuleTextMacros, AContentTooLongForAVariableIsRefusedAsTheCompileWould) {
    // tokens the lexer reads, written with a blank between them (an attribute value has no line feeds)
    const char* pieces[] = {"1",    "12345", "ab", "abcdefgh", "\"x\"", "\"\\x41\\x42\"",
                            "L'q'", "'q'",   ",",  "(",        ")",     "-",
                            "<=",   "=",     "&",  "\"\"",     "/",     "regexpcontent \"\\d\""};
    std::mt19937 random(11);
    int refused = 0, accepted = 0;
    for (int round = 0; round < 400; ++round) {
        std::string content;
        const int count = 100 + static_cast<int>(random() % 300);
        for (int n = 0; n < count; ++n) content += std::string(pieces[random() % std::size(pieces)]) + " ";
        SCOPED_TRACE("content: " + content);
        ProfileSpec profile = OneGroup({Signature(1, "rule tcp, dest = (80), msg = \"m\"")});
        profile.macros = {{"P", content, 1}};
        LibraryPtr library(ImportProfile(profile));
        const std::string reason = ThrownReason([&] { WriteRuleTextOfCopy(library.get()); });
        IDS_RULE_SET rules;
        auto compile = std::make_unique<IDS_COMPILE_CONTEXT>();
        const bool compiled = IdsCompileRules(*compile, rules, ("var P=" + content + "\n;").c_str()) == 1;
        const std::string error = compiled ? "" : IdsLastErrorText(*compile);
        if (reason.find("longer than the 511 characters") != std::string::npos) {
            ++refused;
            EXPECT_FALSE(compiled);
            EXPECT_NE(error.find("Initializer too long!"), std::string::npos) << error;
        } else if (reason.empty() && compiled) {
            ++accepted;
        }
    }
    EXPECT_GT(refused, 50);
    EXPECT_GT(accepted, 20) << "contents near the limit still compile";
}

}  // namespace
