// The engine-state objects' releases, and the test-only reset of the process-wide values.
#include "engine/engine_state.h"

#include "core/debug_output.h"
#include "core/shared_state.h"
#include "engine/content_search.h"
#include "engine/engine_testing.h"
#include "engine/prefilter.h"
#include "engine/rules.h"
#include "platform/platform.h"

// Ties the release of raw-pointer memory in a rule set and a match context to their destructors,
// and lets a test put the process-wide hook, shared values and platform overrides back.
IDS_RULE_SET::~IDS_RULE_SET() {
    IdsFreeRuleSet(*this);
}

// The rule set, activation, counters and trace it points to are borrowed and stay alive.
IDS_MATCH_CONTEXT::~IDS_MATCH_CONTEXT() {
    IdsFreeMatchBuffers(*this);
    IdsFreePrefilterScratch(*this);
}

void IdsResetProcessStateForTest() {
    IdsResetSharedStateForTest();
    g_idsDebugHook = nullptr;
    platform::SetDebugStringSink(nullptr, nullptr);
    platform::ClearTickCountOverride();
    platform::SetHeapFailureForTest(false);
    platform::SetHeapBlockLimitForTest(0);
    platform::SetSocketStartupFailureForTest(false);
}
