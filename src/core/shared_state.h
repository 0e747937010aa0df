// Process-wide values that several subsystems share.
#pragma once

#include <cstdint>

// Version word of the first imported profile: major in bits 24-31, minor 16-23, patch 0-15; 0 at load.
extern uint32_t g_idsProfileVersion;
// First profile version whose signature links are read, scanned and used.
constexpr uint32_t kIdsLinkedProfileVersion = 0x01010000;
// Number of imported signatures that have links; later the number of rules in g_idsLinkedRules.
extern uint32_t g_idsLinkedRuleCount;

// Test hook: back to the state at load.
void IdsResetSharedStateForTest();
