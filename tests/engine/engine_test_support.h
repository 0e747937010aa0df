// Helpers for the engine's tests: an engine as a pipe holds one, a recorder of the engine's debug
// lines, and a fixture that compiles rule texts into a fresh engine for each case.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/debug_output.h"
#include "core/shared_state.h"
#include "doubles/test_engine.h"
#include "engine/link_activation.h"
#include "engine/rules.h"
#include "platform/platform.h"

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
class EngineTest : public ::testing::Test, public TestEngine {
  protected:
    void TearDown() override {
        g_idsLinkedRuleCount = 0;
        platform::ClearTickCountOverride();
    }

    void Compile(const std::string& text) {
        IdsFreeRuleSet(rules);
        g_idsLinkedRuleCount = 0;
        ASSERT_EQ(IdsCompileRules(compile, rules, text.c_str()), 1) << text;
        BindActivation();
    }
};
