// VorlaneLintRuleText: an extension for rule authors' tools. It compiles a rule text aside (nothing of
// a configured pipe, and not the compiler's recorded first error, is touched) and reports, rule by rule,
// what the compiler accepts without a word but cannot work as written (skipped clauses, undefined
// variables, ports and addresses that never match, regular expressions that PCRE reads otherwise,
// rules hidden by earlier rules ...), and the compile error in full. It compiles with a context of its
// own, so it may run on any thread at any time, also while pipes configure or inspect.
#pragma once

#include <cstdint>

#include "vorlane/export.h"

enum : int32_t {
    VORLANE_FINDING_WARNING = 0,
    VORLANE_FINDING_ERROR = 1,  // the compile error: the text does not compile
};

struct VorlaneLintFinding {
    int32_t severity;    // VORLANE_FINDING_...
    uint32_t rule;       // 1-based number of the rule (the k-th rule statement); 0 for none
    int32_t line;        // line of the text as the compiler counts it; 0 when unknown
    uint32_t otherRule;  // code "shadowed": the earlier rule that hides this one; else 0
    const char* code;    // a stable short name ("unknown-clause", "shadowed", "compile-error" ...)
    const char* message;
};

struct VorlaneLintOptions {
    const uint32_t* localAddresses;  // IPv4 addresses of the host, network order (also LOCALHOST)
    uint32_t localAddressCount;
    const uint32_t* dormantRules;  // numbers of the rules that wait for a link to arm them
    uint32_t dormantRuleCount;
};

// Called once per finding, in the order of the rules; the texts live until the call returns.
typedef void (*VorlaneLintCallback)(const VorlaneLintFinding* finding, void* context);

// 1 when the text compiles, 0 when it does not (the compile error is then among the findings), -1 for
// a null text or callback. options may be null.
VORLANE_API int32_t VorlaneLintRuleText(const char* text, const VorlaneLintOptions* options,
                                        VorlaneLintCallback callback, void* context);
