// libFuzzer target for the rule compiler: the input up to its first zero byte is the rule text; the
// bytes behind that zero byte, if any, become the value of a predefined LOCALHOST variable. Every
// input must either compile or fail with everything released; the sanitizers watch every read. The
// rule-text lint runs on every input too and must agree with the compile.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/compiler_testing.h"
#include "engine/lexer.h"
#include "engine/lint.h"
#include "engine/rules.h"

namespace {

int CountRules() {
    int count = 0;
    for (const IDS_RULE* list : {g_idsTcpRules, g_idsUdpRules, g_idsIcmpRules}) {
        for (const IDS_RULE* rule = list; rule != nullptr; rule = rule->next) ++count;
    }
    return count;
}

void CheckFailure(const std::string& text) {
    if (g_idsTcpRules != nullptr || g_idsUdpRules != nullptr || g_idsIcmpRules != nullptr ||
        g_idsVariables != nullptr) {
        __builtin_trap();  // a failed compile must leave nothing behind
    }
    if (!IdsErrorRecorded()) {  // only a text without any token fails silently
        IDS_TOKEN* tokens = IdsTokenize(text.c_str());
        if (tokens != nullptr) __builtin_trap();
    }
}

void CheckSuccess() {
    int count = CountRules();
    for (int id = 1; id <= count; ++id) {
        const IDS_RULE* rule = IdsFindRuleById(static_cast<uint32_t>(id));
        if (rule == nullptr || rule->activeState != IDS_RULE_ALWAYS_ACTIVE) __builtin_trap();
    }
    if (IdsFindRuleById(static_cast<uint32_t>(count) + 1) != nullptr) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t zero = input.find('\0');
    std::string text = input.substr(0, zero);
    if (zero != std::string::npos) g_idsVariables = IdsNewVariable("LOCALHOST", input.c_str() + zero + 1);
    IdsClearErrorForTest();  // so that every input composes its own first error
    const bool compiled = IdsCompileRules(text.c_str()) == 1;
    if (compiled)
        CheckSuccess();
    else
        CheckFailure(text);
    // The lint compiles the same text aside: neither the compiled rules nor the error record change,
    // and its verdict is that of a compile with the same predefined LOCALHOST.
    const std::string recorded = IdsLastErrorText();
    const IDS_RULE* tcp = g_idsTcpRules;
    std::vector<IdsLintFinding> findings;
    const bool linted = IdsLintRuleText(text.c_str(), IdsLintOptions{{0x0100007F}, {1}}, findings);
    if (recorded != IdsLastErrorText() || tcp != g_idsTcpRules) __builtin_trap();
    IdsResetEngine();
    g_idsVariables = IdsNewVariable("LOCALHOST", "(127.0.0.1/32)");
    if (linted != (IdsCompileRules(text.c_str()) == 1)) __builtin_trap();
    if (std::strlen(IdsLastErrorText()) > 127) __builtin_trap();
    IdsResetEngine();
    return 0;
}
