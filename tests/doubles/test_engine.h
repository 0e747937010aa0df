// An engine as a pipe holds one, for the tests, benchmarks and fuzz targets that drive the engine
// directly: a rule set, its activation state, a match context that matches with both, and a compile
// context. The rule set folds to upper case, as the pipe's does.
#pragma once

#include <memory>
#include <string>

#include "engine/engine_state.h"
#include "engine/link_activation.h"
#include "engine/rules.h"

struct TestEngine {
    IDS_RULE_SET rules;
    IDS_ACTIVATION activation;
    IDS_MATCH_CONTEXT match;
    std::unique_ptr<IDS_COMPILE_CONTEXT> compileContext = std::make_unique<IDS_COMPILE_CONTEXT>();
    IDS_COMPILE_CONTEXT& compile = *compileContext;

    TestEngine() {
        IdsFillFoldTable(rules);
        BindActivation();
    }
    TestEngine(const TestEngine&) = delete;
    TestEngine& operator=(const TestEngine&) = delete;

    // Replaces the rules by those of the text, with a fresh activation state; false when it does not
    // compile.
    bool CompileText(const std::string& text) {
        IdsFreeRuleSet(rules);
        const bool compiled = IdsCompileRules(compile, rules, text.c_str()) == 1;
        BindActivation();
        return compiled;
    }
    // A fresh activation state for the rules as they stand: call it after linking rules by hand.
    void BindActivation() {
        IdsResetActivation(activation, rules);
        match.rules = &rules;
        match.activation = &activation;
    }
    // Forgets the recorded errors, so that the next report composes a text again.
    void ClearCompileErrors() {
        compile.error = IDS_ERROR_RECORD{};
        compile.compileError = IDS_ERROR_RECORD{};
    }
    // The activation entry of a rule that takes part in links.
    IDS_RULE_ACTIVATION& StateOf(const IDS_RULE* rule) { return IdsActivationOf(activation, rule); }
};
