// vorlane check: a profile imported, written as rule text and compiled as the pipe does it, and
// examined for what compiles without a word but cannot work as written. Each finding names its
// subject (signature, macro or group) and the XML line of its element.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/pipe/rule_text.h"

class CProfile;

struct CheckFinding {
    int line = 0;         // XML line of the subject's element; 0 when unknown
    std::string subject;  // "signature", "macro", "group", or "" for the profile itself
    std::string name;     // the subject's name
    std::string id;       // a signature's or group's Id
    bool error = false;   // the profile cannot be configured
    std::string code;     // stable short name
    std::string message;
    int ruleLine = 0;      // compile errors: the line of the rule text
    std::string ruleText;  // compile errors: that line
};

struct CheckOptions {
    std::string profile;
    bool strict = false;          // warnings make the exit status 1
    std::string format = "text";  // "text" or "jsonl"
};

int RunCheck(const CheckOptions& options);

// The compile error of the profile's rule text, with the signature (or macro) it stands in; nullopt
// when the text compiles. The compile runs aside: no pipe is touched.
std::optional<CheckFinding> CompileErrorFinding(const CProfile& profile, const RuleText& rules,
                                                const std::vector<uint32_t>& localAddresses);

// For inspect and live without --app or --app-map: a warning line when rules of application-limited
// groups are configured (they never match a frame without an application); "" when there are none.
std::string ApplicationLimitedWarning(const CProfile& profile);

// "FILE:LINE: signature \"NAME\" (ID): message" (without the line or subject when unknown).
std::string FindingLine(const std::string& file, const CheckFinding& finding);
