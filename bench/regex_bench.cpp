// Regex matching cost per payload window (one iteration = one window, time in ns): typical rule patterns
// on 64, 512 and 1,500-byte windows, a hostile pattern with six closures next to a plain one on the
// same window, a program with a back reference that runs out of its step budget, and long programs on
// windows up to 64 KB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "regex/regex.h"

namespace {

std::vector<uint8_t> Program(const char* pattern) {
    std::vector<uint8_t> program;
    Regex::Compile(pattern, program);
    return program;
}

// An HTTP request of exactly `size` bytes: request line, then header lines of filler.
std::string HttpWindow(int64_t range) {
    const auto size = static_cast<size_t>(range);
    std::string text = "GET /shop/items/index.php?id=4711&view=full HTTP/1.1\r\nHost: shop.example\r\n";
    while (text.size() < size) text += "X-Filler: 'abc' \"def\" lorem ipsum dolor sit amet\r\n";
    text.resize(size);
    return text;
}

std::string Repeated(const std::string& piece, size_t size) {
    std::string text;
    while (text.size() < size) text += piece;
    text.resize(size);
    return text;
}

void RunMatch(benchmark::State& state, const char* pattern, const std::string& window, bool expected) {
    std::vector<uint8_t> program = Program(pattern);
    auto subject = reinterpret_cast<const uint8_t*>(window.data());
    auto length = static_cast<uint32_t>(window.size());
    if (RegexMatch(program.data(), subject, length) != expected) {
        state.SkipWithError("unexpected match result");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(RegexMatch(program.data(), subject, length));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length);
}

// typical rules, by window size (state.range(0))
void BM_HttpPathPrefix(benchmark::State& state) {
    RunMatch(state, "GET /[a-zA-Z0-9_/]*\\.php.*", HttpWindow(state.range(0)), true);
}
void BM_HttpWrongMethod(benchmark::State& state) {
    RunMatch(state, "POST /[a-zA-Z0-9_/]*\\.php.*", HttpWindow(state.range(0)), false);
}
void BM_ContainsAbsent(benchmark::State& state) {
    RunMatch(state, ".*[Cc][Mm][Dd]\\.[Ee][Xx][Ee].*", HttpWindow(state.range(0)), false);
}
void BM_WordThenAnything(benchmark::State& state) {
    RunMatch(state, "GET .*\\<Host: [a-z.]*\\>.*", HttpWindow(state.range(0)), true);
}
void BM_QuotedPairReference(benchmark::State& state) {
    RunMatch(state, ".*\\([\"']\\)[^\"'\r\n]*\\1.*", HttpWindow(state.range(0)), state.range(0) > 128);
}

BENCHMARK(BM_HttpPathPrefix)->Arg(64)->Arg(512)->Arg(1500);
BENCHMARK(BM_HttpWrongMethod)->Arg(64)->Arg(512)->Arg(1500);
BENCHMARK(BM_ContainsAbsent)->Arg(64)->Arg(512)->Arg(1500);
BENCHMARK(BM_WordThenAnything)->Arg(64)->Arg(512)->Arg(1500);
BENCHMARK(BM_QuotedPairReference)->Arg(64)->Arg(512)->Arg(1500);

// The hostile payload: every closure of the first pattern has hundreds of choices, and no 'f' ends it.
const std::string& HostileWindow() {
    static const std::string window = Repeated("abcde", 1500);
    return window;
}

void BM_HostileSixClosures(benchmark::State& state) {
    RunMatch(state, ".*a.*b.*c.*d.*e.*f", HostileWindow(), false);
}
void BM_PlainAbcOnHostileWindow(benchmark::State& state) {
    RunMatch(state, ".*abc.*", HostileWindow(), true);
}
void BM_PlainAbcAbsent(benchmark::State& state) {
    RunMatch(state, ".*abc.*", Repeated("abdce", 1500), false);
}

BENCHMARK(BM_HostileSixClosures);
BENCHMARK(BM_PlainAbcOnHostileWindow);
BENCHMARK(BM_PlainAbcAbsent);

// A program with a back reference whose match needs far more than the step budget: the cost of one
// window that runs the budget out (it counts as not matching).
void BM_ReferenceBudgetExhausted(benchmark::State& state) {
    RunMatch(state, "\\(b\\).*.*.*.*.*c.*\\1", "bc" + std::string(1497, 'x') + "b", false);
}

BENCHMARK(BM_ReferenceBudgetExhausted);

// Long programs on windows of 1 KB to 64 KB: an automaton's time is linear in the window whatever the
// program's length (compare the bytes/s of the sizes), and every window gets its answer.
std::string ManyClosures() {
    return Repeated("a*", 8000);  // 4,000 closures
}
std::string LongLiteral() {
    return Repeated("x0ab", 300);
}
void BM_ManyClosures(benchmark::State& state) {
    RunMatch(state, ManyClosures().c_str(), std::string(static_cast<size_t>(state.range(0)), 'a'), true);
}
void BM_LongLiteralAtTheEnd(benchmark::State& state) {
    const std::string literal = LongLiteral();
    std::string window = Repeated("x0ab x1ab ", static_cast<size_t>(state.range(0)));
    window.replace(window.size() - literal.size(), literal.size(), literal);
    RunMatch(state, (".*" + literal + ".*").c_str(), window, true);
}

BENCHMARK(BM_ManyClosures)->Arg(1024)->Arg(16 * 1024)->Arg(64 * 1024);
BENCHMARK(BM_LongLiteralAtTheEnd)->Arg(1024)->Arg(16 * 1024)->Arg(64 * 1024);

}  // namespace

BENCHMARK_MAIN();
