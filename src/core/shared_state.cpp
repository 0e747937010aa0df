// Process-wide values shared by the model, the engine and the pipe.
#include "core/shared_state.h"

std::atomic<uint32_t> g_idsProfileVersion{0};
std::atomic<uint32_t> g_idsLinkedRuleCount{0};

void IdsResetSharedStateForTest() {
    g_idsProfileVersion = 0;
    g_idsLinkedRuleCount = 0;
}
