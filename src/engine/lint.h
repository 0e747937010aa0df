// The rule-text lint: IdsLintRuleText compiles a rule text aside (the engine's compiled state, tables
// and error record stay as they are) and reports what the compiler accepts silently but that can never
// work as written: skipped clauses, undefined variables, ports and address entries that never match,
// contents that cannot fit their window, regular expressions read otherwise than PCRE reads them, rules
// that can never fire or are always hidden by an earlier rule; and the compile error, uncut.
// Like every compile it must not run while another thread compiles (the lexer's scratch is shared).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct IdsLintFinding {
    bool error = false;      // the compile error; everything else is a warning
    uint32_t rule = 0;       // 1-based number of the rule it is about; 0 for none (a variable statement)
    int32_t line = 0;        // compiler line of the text; 0 when unknown
    uint32_t otherRule = 0;  // for "shadowed": the earlier rule that hides this one
    std::string code;        // stable short name
    std::string message;
};

struct IdsLintOptions {
    std::vector<uint32_t> localAddresses;  // IPv4, network order; also the value of LOCALHOST
    std::vector<uint32_t> dormantRules;    // rules that wait for a link to arm them
    bool ipv6 = false;                     // compile with IPv6 on (engine/ipv6.h)
};

// Findings in text order of their rule; returns true when the text compiles.
bool IdsLintRuleText(const char* text, const IdsLintOptions& options, std::vector<IdsLintFinding>& findings);

// Finding codes.
namespace lint_code {
inline constexpr const char* kCompileError = "compile-error";
inline constexpr const char* kUnknownClause = "unknown-clause";
inline constexpr const char* kOtherProtocolClause = "other-protocol-clause";
inline constexpr const char* kUndefinedVariable = "undefined-variable";
inline constexpr const char* kPortAbove65535 = "port-above-65535";
inline constexpr const char* kPortRangeReversed = "port-range-reversed";
inline constexpr const char* kAddressNeverMatches = "address-never-matches";
inline constexpr const char* kAddressListNeverPasses = "address-list-never-passes";
inline constexpr const char* kContentWindowTooSmall = "content-window-too-small";
inline constexpr const char* kRegexDialect = "regex-dialect";
inline constexpr const char* kRegexWholeWindow = "regex-whole-window";
inline constexpr const char* kRegexModifier = "regex-modifier";
inline constexpr const char* kRegexBudget = "regex-budget";
inline constexpr const char* kMissingMsg = "missing-msg";
inline constexpr const char* kHostTypeAddresses = "host-type-addresses";
inline constexpr const char* kAppOnlyUnreachable = "app-only-unreachable";
inline constexpr const char* kShadowed = "shadowed";
}  // namespace lint_code
