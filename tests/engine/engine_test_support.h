// Helpers for the engine's tests: the upper-case fold table the pipe installs, a recorder of the
// engine's debug lines, and a fixture that compiles rule texts and leaves an empty engine after each case.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "core/debug_output.h"
#include "core/shared_state.h"
#include "engine/rules.h"
#include "platform/platform.h"

// Folds as the pipe does by default: every letter to upper case.
inline void UseUpperCaseFoldTable() {
    for (int c = 0; c < 256; ++c) g_idsFoldTable[c] = static_cast<uint8_t>(std::toupper(c));
}

// Keeps the engine's debug lines while it lives (one recorder at a time: the hook is process-wide).
class DebugLineRecorder {
  public:
    DebugLineRecorder() {
        s_lines = &lines;
        g_idsDebugHook = Record;
    }
    ~DebugLineRecorder() {
        g_idsDebugHook = nullptr;
        s_lines = nullptr;
    }
    DebugLineRecorder(const DebugLineRecorder&) = delete;
    DebugLineRecorder& operator=(const DebugLineRecorder&) = delete;

    std::vector<std::string> lines;

  private:
    static void Record(CInlineString* line) { s_lines->push_back(line->c_str()); }
    static inline std::vector<std::string>* s_lines = nullptr;
};

// Compiles rule texts into the engine with upper-case folding; every case ends with an empty engine,
// no match buffers, no linked-rule count and the real tick count.
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override { UseUpperCaseFoldTable(); }
    void TearDown() override {
        IdsResetEngine();
        IdsFreeMatchBuffers();
        g_idsLinkedRuleCount = 0;
        platform::ClearTickCountOverride();
    }

    void Compile(const std::string& text) {
        IdsResetEngine();
        g_idsLinkedRuleCount = 0;
        ASSERT_EQ(IdsCompileRules(text.c_str()), 1) << text;
    }
};
