// The statement reader's inner steps (variables and their references), exposed for the compiler's
// own tests. The entry point IdsCompileRules and the rule storage are declared in engine/rules.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/lexer.h"
#include "engine/rules.h"

// Variable references may grow the token list of one compile by at most this many tokens, or by
// kIdsExpansionFactor times the tokens of the text if that is more; a text that asks for more fails.
constexpr uint64_t kIdsExpansionFloor = 1u << 18;
constexpr uint64_t kIdsExpansionFactor = 32;
// They may also add at most this many bytes of tokens (records and texts), or kIdsExpansionByteFactor
// times the bytes of the text if that is more: a few long strings referenced many times stay bounded too.
constexpr uint64_t kIdsExpansionByteFloor = uint64_t{64} << 20;
constexpr uint64_t kIdsExpansionByteFactor = 16;

// IdsCompileRules without its last step, the port-table build: tokens, variables, statements and
// rule records. 1 on success, 0 on failure (everything then released).
int IdsCompileStatements(IDS_COMPILE_CONTEXT& compile, IDS_RULE_SET& rules, const char* text);
// The rules of one compile kept apart from the engine's lists.
struct IdsRuleLists {
    IDS_RULE* tcp = nullptr;
    IDS_RULE* udp = nullptr;
    IDS_RULE* icmp = nullptr;
};
// IdsCompileStatements into `lists` instead of a rule set, with `predefined` as the predefined
// variables (kept by the caller).
// 1 on success (the caller releases the lists with IdsFreeRuleList), 0 on failure (nothing kept).
int IdsCompileStatementsAside(IDS_COMPILE_CONTEXT& compile, const char* text, const IDS_VARIABLE* predefined,
                              IdsRuleLists& lists);
// Tokens "var name = <value tokens> ;" for each predefined variable; null (with an error report)
// when a value yields no token.
IDS_TOKEN* IdsVariableTokens(IDS_COMPILE_CONTEXT& compile, const IDS_VARIABLE* variables);
// The '$' tokens of a compile's token list in list order, with how far the statement reader has come:
// a definition visits only the references behind it instead of every token, so a text with many
// definitions compiles in time linear in its length.
struct IdsReferenceIndex {
    IDS_COMPILE_CONTEXT* compile = nullptr;  // where errors are reported
    IDS_TOKEN* head = nullptr;
    std::vector<IDS_TOKEN*> dollars;   // every '$' token of the list, in list order
    size_t passed = 0;                 // dollars[0, passed) stand at or before `scanned`
    IDS_TOKEN* scanned = nullptr;      // the ';' of the last definition; null before the first one
    uint64_t budget = 0;               // tokens that references may still insert
    uint64_t byteBudget = UINT64_MAX;  // bytes of tokens that references may still insert
};
// Indexes the '$' tokens of the list at `head` for a compile; references may insert at most `budget`
// tokens.
void IdsIndexReferences(IDS_COMPILE_CONTEXT& compile, IdsReferenceIndex& index, IDS_TOKEN* head,
                        uint64_t budget);
// Replaces every "$ name" behind the initializer that starts at `first` (and ends at its ';') by
// copies of the initializer's tokens; copies are not scanned again. `first` must stand behind the
// index's last definition. Returns the number of replacements, or -1 after reporting an error.
int IdsSubstituteVariable(const char* name, IDS_TOKEN* first, IdsReferenceIndex& index);
// Renders the initializer at the cursor up to its ';' in the rule language ("(80)", "(a ,b )") and
// moves the cursor behind the ';'. Returns the initializer buffer, or null after reporting an error.
const char* IdsInitializerText(IdsCursor& cursor);
