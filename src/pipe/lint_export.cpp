// VorlaneLintRuleText: the exported face of the rule-text lint (engine/lint.h).
#include "pipe/lint_export.h"

#include "engine/lint.h"
#include "vorlane/rule_lint.h"

int32_t LintRuleText(const char* text, const VorlaneLintOptions* options, bool ipv6,
                     VorlaneLintCallback callback, void* context) {
    // Without a callback the findings would have nowhere to go, so it is required; options may be
    // null.
    if (text == nullptr || callback == nullptr) return -1;
    IdsLintOptions lintOptions;
    lintOptions.ipv6 = ipv6;
    if (options != nullptr) {
        // A null list is skipped whatever its count says, which leaves that option as constructed.
        if (options->localAddresses != nullptr)
            lintOptions.localAddresses.assign(options->localAddresses,
                                              options->localAddresses + options->localAddressCount);
        if (options->dormantRules != nullptr)
            lintOptions.dormantRules.assign(options->dormantRules,
                                            options->dormantRules + options->dormantRuleCount);
    }
    std::vector<IdsLintFinding> findings;
    const bool compiled = IdsLintRuleText(text, lintOptions, findings);
    for (const IdsLintFinding& finding : findings) {
        // The text pointers refer to strings inside findings and the structure is a local, so a
        // callback that keeps a finding has to copy it before it returns.
        const VorlaneLintFinding out{finding.error ? VORLANE_FINDING_ERROR : VORLANE_FINDING_WARNING,
                                     finding.rule,
                                     finding.line,
                                     finding.otherRule,
                                     finding.code.c_str(),
                                     finding.message.c_str()};
        callback(&out, context);
    }
    // The return value says whether the text compiled, not whether there were findings; those
    // reach the caller only through the callback.
    return compiled ? 1 : 0;
}

VORLANE_API int32_t VorlaneLintRuleText(const char* text, const VorlaneLintOptions* options,
                                        VorlaneLintCallback callback, void* context) {
    return LintRuleText(text, options, false, callback, context);
}
