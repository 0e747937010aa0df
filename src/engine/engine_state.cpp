// The engine-state object and its Reset; the test-only reset of all process-wide state.
#include "engine/engine_state.h"

#include <type_traits>

#include "core/debug_output.h"
#include "core/shared_state.h"
#include "engine/engine_testing.h"
#include "engine/prefilter.h"
#include "engine/rules.h"
#include "platform/platform.h"

// Constant-initialised and trivially destructible: usable at any time of start-up and shut-down.
constinit IDS_ENGINE_STATE g_idsEngine;
static_assert(std::is_trivially_destructible_v<IDS_ENGINE_STATE>);

void IDS_ENGINE_STATE::Reset() {
    IdsResetEngine();  // port tables with the prefilter, linked rules, rule lists, variables
    IdsPrefilterForcePlainWalk(false);
    IdsFreeMatchBuffers();
    ruleCounters = nullptr;
    ruleCounterCount = 0;
    trace = nullptr;
    packet = IDS_PACKET{};
    for (uint8_t& entry : foldTable) entry = 0;
    stringBuffer[0] = '\0';
    initializerBuffer[0] = '\0';
    error = IDS_ERROR_RECORD{};
}

void IdsResetProcessStateForTest() {
    g_idsEngine.Reset();
    IdsResetSharedStateForTest();
    g_idsDebugHook = nullptr;
    platform::SetDebugStringSink(nullptr, nullptr);
    platform::ClearTickCountOverride();
    platform::SetHeapFailureForTest(false);
    platform::SetHeapBlockLimitForTest(0);
    platform::SetSocketStartupFailureForTest(false);
}
