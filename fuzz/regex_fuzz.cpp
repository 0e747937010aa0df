// Fuzz target for the regex compiler and matcher: the input up to its first zero byte is the pattern,
// the rest the subject. A compiled program must match without throwing, the automaton and the
// backtracker must agree whenever the backtracker stays within its budget, and the program must read
// the same through the length-checked entry point.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "regex/regex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    size_t patternLength = zero != nullptr ? static_cast<size_t>(zero - data) : size;
    std::string pattern(reinterpret_cast<const char*>(data), patternLength);
    const uint8_t* subject = zero != nullptr ? zero + 1 : data + size;
    auto length = static_cast<uint32_t>(data + size - subject);

    std::vector<uint8_t> program;
    try {
        Regex::Compile(pattern.c_str(), program);
    } catch (const Regex::BadPattern&) {
        return 0;
    }
    // the rule engine keeps the program followed by one zero byte; the fuzzer keeps it exactly sized
    bool matched = RegexMatch(program.data(), subject, length);
    if (RegexMatch(program.data(), program.size(), subject, length) != matched) std::abort();

    Regex backtracker;
    backtracker.SetStepBudget(20000);
    bool backtracked = backtracker.Backtrack(program.data(), subject, length);
    if (!backtracker.BudgetExceeded() && backtracked != matched) std::abort();
    return 0;
}
