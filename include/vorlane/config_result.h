// Configuration results as data: what the last configuration of a pipe came to (its rule count, "no
// rule", or for a rule text that does not compile the signature, rule-text line and message of the
// compiler's error), so that a host need not read the library's debug lines. The pipe still writes
// those lines as before.
#pragma once

#include <cstdint>

#include "vorlane/export.h"

class ITavTrafficPipeEx_IDS;

enum : int32_t {
    VORLANE_CONFIG_NONE = 0,            // not configured yet
    VORLANE_CONFIG_LOADED = 1,          // the last configuration compiled: ruleCount rules
    VORLANE_CONFIG_NO_RULE = 2,         // the last configuration held no rule; nothing was compiled
    VORLANE_CONFIG_COMPILE_FAILED = 3,  // the rule text did not compile: the error fields are set
    VORLANE_CONFIG_FAILED = 4,          // any other failure (import or copy, memory, link scan)
};

struct VorlaneConfigResult {
    int32_t outcome;     // VORLANE_CONFIG_...
    uint32_t ruleCount;  // VORLANE_CONFIG_LOADED: the count of the "total signature rules" line
    // VORLANE_CONFIG_COMPILE_FAILED only (else 0 and ""):
    uint32_t ruleNumber;      // rule statement holding the error = the signature's 1-based position
                              // (groups, then signatures); 0 when the error stands outside any rule
    char signatureId[33];     // that signature's Id, "" when it has none or there is no signature
    char signatureName[256];  // cut to 255 bytes
    int32_t line;             // rule-text line the compiler named; -1 for a predefined variable
    char token[128];          // the offending token as the error text shows it; "" when none
    char message[128];        // the compiler's message, e.g. "Invalid TCP structure!"
    char text[128];           // "Error in word \"<token> \", In line <line>: <message>", cut to 127
};

// Fills *out with the result of the pipe's last configuration (UseNewConfig, or the recompile of a
// CheckAddressChange, or the configuration VorlaneShareConfiguration handed over). Answers 0, or -1 for
// a null argument or a pipe the library did not create.
VORLANE_API int32_t VorlaneGetConfigResult(ITavTrafficPipeEx_IDS* pipe, VorlaneConfigResult* out);
