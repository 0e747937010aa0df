// Matching allocates nothing once the thread's scratch memory is warm. This binary counts every
// allocation through a replaced global operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "regex/regex.h"
#include "regex_test_support.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

// g++ takes the free() of a block from the operator new above for a mismatch
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

TEST(RegexAllocation, WarmMatchesAllocateNothing) {
    std::vector<std::vector<uint8_t>> programs = {
        CompileOrDie(".*a.*b.*c.*d.*e.*f"),
        CompileOrDie("GET /[a-z]*\\.php.*"),
        CompileOrDie("\\(x*\\)y\\1.*"),
        CompileOrDie("\\<\\(ab\\)\\> \\1"),
    };
    std::string subject;
    for (int i = 0; i < 300; ++i) subject += "abcde";
    std::vector<std::string> subjects = {subject, "GET /index.php?x", "xxyxx zz", "ab ab", ""};

    for (const auto& program : programs) {
        for (const auto& s : subjects) Matches(program, s);  // warm up the scratch memory
    }
    long before = g_allocations.load();
    int matched = 0;
    for (int round = 0; round < 3; ++round) {
        for (const auto& program : programs) {
            for (const auto& s : subjects) matched += Matches(program, s) ? 1 : 0;
        }
    }
    EXPECT_EQ(g_allocations.load(), before);
    EXPECT_EQ(matched, 3 * 3);  // GET /index.php?x, xxyxx zz and ab ab, three rounds
}

}  // namespace
