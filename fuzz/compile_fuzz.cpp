// libFuzzer target for the rule compiler: the input up to its first zero byte is the rule text; the
// bytes behind that zero byte, if any, become the value of a predefined LOCALHOST variable. Every
// input must either compile or fail with everything released; the sanitizers watch every read. The
// rule-text lint runs on every input too and must agree with the compile.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/doubles/test_engine.h"
#include "engine/lexer.h"
#include "engine/lint.h"
#include "engine/rules.h"

namespace {

int CountRules(const IDS_RULE_SET& rules) {
    int count = 0;
    for (const IDS_RULE* list : {rules.tcpRules, rules.udpRules, rules.icmpRules}) {
        for (const IDS_RULE* rule = list; rule != nullptr; rule = rule->next) ++count;
    }
    return count;
}

void CheckFailure(TestEngine& engine, const std::string& text) {
    const IDS_RULE_SET& rules = engine.rules;
    IDS_COMPILE_CONTEXT& compile = engine.compile;
    if (rules.tcpRules != nullptr || rules.udpRules != nullptr || rules.icmpRules != nullptr ||
        rules.variables != nullptr) {
        __builtin_trap();  // a failed compile must leave nothing behind
    }
    if (!compile.error.recorded) {  // only a text without any token fails silently
        IDS_TOKEN* tokens = IdsTokenize(compile, text.c_str());
        if (tokens != nullptr) __builtin_trap();
    }
}

void CheckSuccess(const IDS_RULE_SET& rules) {
    int count = CountRules(rules);
    for (int id = 1; id <= count; ++id) {
        const IDS_RULE* rule = IdsFindRuleById(rules, static_cast<uint32_t>(id));
        if (rule == nullptr || rule->initialState != IDS_RULE_ALWAYS_ACTIVE) __builtin_trap();
    }
    if (IdsFindRuleById(rules, static_cast<uint32_t>(count) + 1) != nullptr) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t zero = input.find('\0');
    std::string text = input.substr(0, zero);
    TestEngine engine;  // a fresh one: every input composes its own first error
    IDS_RULE_SET& rules = engine.rules;
    IDS_COMPILE_CONTEXT& compile = engine.compile;
    if (zero != std::string::npos) rules.variables = IdsNewVariable("LOCALHOST", input.c_str() + zero + 1);
    const bool compiled = IdsCompileRules(compile, rules, text.c_str()) == 1;
    if (compiled)
        CheckSuccess(rules);
    else
        CheckFailure(engine, text);
    // The lint compiles the same text aside: neither the compiled rules nor the error record change,
    // and its verdict is that of a compile with the same predefined LOCALHOST.
    const std::string recorded = IdsLastErrorText(compile);
    const IDS_RULE* tcp = rules.tcpRules;
    std::vector<IdsLintFinding> findings;
    const bool linted = IdsLintRuleText(text.c_str(), IdsLintOptions{{0x0100007F}, {1}}, findings);
    if (recorded != IdsLastErrorText(compile) || tcp != rules.tcpRules) __builtin_trap();
    IdsFreeRuleSet(rules);
    rules.variables = IdsNewVariable("LOCALHOST", "(127.0.0.1/32)");
    if (linted != (IdsCompileRules(compile, rules, text.c_str()) == 1)) __builtin_trap();
    if (std::strlen(IdsLastErrorText(compile)) > 127) __builtin_trap();
    IdsFreeRuleSet(rules);
    return 0;
}
