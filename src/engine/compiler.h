// The statement reader's inner steps (variables and their references), exposed for the compiler's
// own tests. The entry point IdsCompileRules and the rule storage are declared in engine/rules.h.
#pragma once

#include <cstdint>

#include "engine/lexer.h"
#include "engine/rules.h"

// Size of the buffer that holds a rendered initializer: at most kIdsInitializerMax - 1 characters.
constexpr uint32_t kIdsInitializerMax = 512;
// Variable references may grow the token list of one compile by at most this many tokens, or by
// kIdsExpansionFactor times the tokens of the text if that is more; a text that asks for more fails.
constexpr uint64_t kIdsExpansionFloor = 1u << 18;
constexpr uint64_t kIdsExpansionFactor = 32;

// Tokens "var name = <value tokens> ;" for each predefined variable; null (with an error report)
// when a value yields no token.
IDS_TOKEN* IdsVariableTokens(const IDS_VARIABLE* variables);
// Replaces every "$ name" behind the initializer that starts at `first` (and ends at its ';') by
// copies of the initializer's tokens, spending one unit of `budget` per inserted token. Returns the
// number of replacements, or -1 after reporting an error.
int IdsSubstituteVariable(const char* name, IDS_TOKEN* first, uint64_t& budget);
// Renders the initializer at the cursor up to its ';' in the rule language ("(80)", "(a ,b )") and
// moves the cursor behind the ';'. Returns the initializer buffer, or null after reporting an error.
const char* IdsInitializerText(IdsCursor& cursor);
