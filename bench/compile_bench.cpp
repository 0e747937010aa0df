// Rule-compiler benchmark: compiles generated rule texts of 1,000 and 10,000 rules of a realistic mix
// (port and address macros used by many rules, LOCALHOST, flags, several contents, some regexpcontent,
// application lists). Reports milliseconds per compile; the per-rule and per-byte rates show whether
// the time grows linearly with the text. The compile without the port-table build, the lexer alone
// and the port-table build alone are measured beside the full compile so the stages can be told apart.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "engine/compiler.h"
#include "engine/lexer.h"
#include "engine/rules.h"
#include "tests/doubles/test_engine.h"

namespace {

const char* const kLocalhost = "(192.168.0.5/32,10.1.2.3/32,172.16.9.1/32)";
constexpr int kPortMacros = 16;
constexpr int kNetMacros = 12;
constexpr int kAppMacros = 8;

struct Random {
    uint32_t state;
    uint32_t Below(uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    }
};

const char* const kWords[] = {"GET ",  "POST ", "cmd.exe", "/etc/passwd", "SELECT",  "union", "admin",
                              "login", "root",  "passwd",  "..%2f",       "<script", "wget ", "eval("};
const char* const kPatterns[] = {".*cmd[0-9]+[.]exe.*", "GET /[a-z]*[.]php.*", ".*\\(ab\\)\\1.*",
                                 "[^ ]+ /admin.*", ".*user=[a-zA-Z_]+&.*"};

void AddMacros(std::string& text) {
    for (int i = 0; i < kPortMacros; ++i) {
        text += "var PORTS_" + std::to_string(i) + " = (" + std::to_string(80 + i) + ", " +
                std::to_string(8000 + i * 10) + "-" + std::to_string(8009 + i * 10) + ", " +
                std::to_string(1000 + i * 37) + ");\n";
    }
    for (int i = 0; i < kNetMacros; ++i) {
        std::string n = std::to_string(i);
        text += "var NET_" + n + " = (10." + n + ".0.0/16, 192.168." + n + ".0/24, -10." + n + ".5.0/24);\n";
    }
    for (int i = 0; i < kAppMacros; ++i) {
        std::string n = std::to_string(i);
        text += "var APPS_" + n + " = \"app" + n + ".exe, svc" + n + ".exe, tool" + n + ".exe\";\n";
    }
}

void AddContents(std::string& text, Random& random) {
    int contents = 1 + static_cast<int>(random.Below(3));
    for (int c = 0; c < contents; ++c) {
        text += ", content = \"";
        text += kWords[random.Below(sizeof kWords / sizeof kWords[0])];
        text += "\"";
        switch (random.Below(4)) {
            case 0:
                text += " C";
                break;
            case 1:
                text += " H (0, " + std::to_string(64 + random.Below(512)) + ")";
                break;
            case 2:
                text += " (" + std::to_string(random.Below(16)) + ", 200)";
                break;
            default:
                break;
        }
    }
    if (random.Below(5) == 0) {
        text += ", regexpcontent = \"";
        text += kPatterns[random.Below(sizeof kPatterns / sizeof kPatterns[0])];
        text += "\"";
    }
}

void AddCommonClauses(std::string& text, Random& random, int number) {
    if (random.Below(3) != 0) text += ", saddr = $NET_" + std::to_string(random.Below(kNetMacros));
    if (random.Below(2) == 0) text += ", daddr = $LOCALHOST";
    if (random.Below(4) == 0) text += ", ttl < " + std::to_string(16 + random.Below(200));
    if (random.Below(4) == 0) text += ", app = $APPS_" + std::to_string(random.Below(kAppMacros));
    if (random.Below(6) == 0) text += ", host_type = PASSIVE";
    text += ", msg = \"Generated rule " + std::to_string(number) + ": suspicious traffic\";\n";
}

std::string PortsClause(const char* keyword, Random& random) {
    std::string clause = std::string(", ") + keyword + " = ";
    if (random.Below(2) == 0) return clause + "$PORTS_" + std::to_string(random.Below(kPortMacros));
    return clause + "(" + std::to_string(1 + random.Below(65535)) + ")";
}

// A text of var statements and `rules` rule statements: about 60% TCP, 25% UDP, 15% ICMP.
std::string GenerateRules(int rules) {
    Random random{12345};
    std::string text;
    AddMacros(text);
    for (int number = 1; number <= rules; ++number) {
        uint32_t kind = random.Below(20);
        if (kind < 12) {
            text += "rule tcp";
            if (random.Below(8) != 0) text += PortsClause("dest", random);
            if (random.Below(3) == 0) text += ", source = (1024-65535)";
            if (random.Below(2) == 0) text += ", tcp_flag & syn|ack";
            if (random.Below(6) == 0) text += ", window < 1024";
            AddContents(text, random);
        } else if (kind < 17) {
            text += "rule udp";
            text += PortsClause("dest", random);
            if (random.Below(3) == 0) text += PortsClause("source", random);
            AddContents(text, random);
        } else {
            text += "rule icmp, type = " + std::to_string(random.Below(19));
            if (random.Below(2) == 0) text += ", code = 0";
            if (random.Below(3) == 0) AddContents(text, random);
        }
        AddCommonClauses(text, random, number);
    }
    return text;
}

void SetRates(benchmark::State& state, int rules, size_t bytes) {
    state.SetItemsProcessed(state.iterations() * rules);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
    state.counters["rules"] = rules;
    state.counters["text_kb"] = static_cast<double>(bytes) / 1024.0;
    // seconds per rule, printed with an SI prefix ("8.5us")
    state.counters["per_rule"] = benchmark::Counter(
        rules, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Times one compile step over generated rules, with LOCALHOST set before each run and the engine reset
// (untimed) after it.
void MeasureCompile(benchmark::State& state,
                    int (*compile)(IDS_COMPILE_CONTEXT& context, IDS_RULE_SET& rules, const char* text)) {
    int count = static_cast<int>(state.range(0));
    std::string text = GenerateRules(count);
    TestEngine engine;
    for (auto _ : state) {
        engine.rules.variables = IdsNewVariable("LOCALHOST", kLocalhost);
        int ok = compile(engine.compile, engine.rules, text.c_str());
        benchmark::DoNotOptimize(ok);
        state.PauseTiming();
        if (ok != 1) state.SkipWithError("the generated text did not compile");
        IdsFreeRuleSet(engine.rules);
        state.ResumeTiming();
    }
    SetRates(state, count, text.size());
}

// The whole compile as the pipe runs it: LOCALHOST, tokens, statements, bodies and port tables.
void BM_CompileRules(benchmark::State& state) {
    MeasureCompile(state, IdsCompileRules);
}

// The compiler's own work: everything but the port-table build.
void BM_CompileStatements(benchmark::State& state) {
    MeasureCompile(state, IdsCompileStatements);
}

// The lexer alone.
void BM_Tokenize(benchmark::State& state) {
    int rules = static_cast<int>(state.range(0));
    std::string text = GenerateRules(rules);
    TestEngine engine;
    for (auto _ : state) {
        IDS_TOKEN* tokens = IdsTokenize(engine.compile, text.c_str());
        benchmark::DoNotOptimize(tokens);
        state.PauseTiming();
        IdsFreeTokens(tokens);
        state.ResumeTiming();
    }
    SetRates(state, rules, text.size());
}

// The port-table build alone, on the rules of one compile.
void BM_BuildPortTables(benchmark::State& state) {
    int count = static_cast<int>(state.range(0));
    std::string text = GenerateRules(count);
    TestEngine engine;
    engine.rules.variables = IdsNewVariable("LOCALHOST", kLocalhost);
    if (IdsCompileRules(engine.compile, engine.rules, text.c_str()) != 1)
        state.SkipWithError("the generated text did not compile");
    for (auto _ : state) {
        IdsBuildPortTables(engine.rules);
    }
    SetRates(state, count, text.size());
}

BENCHMARK(BM_CompileRules)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileStatements)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tokenize)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildPortTables)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
