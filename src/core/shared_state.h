// Process-wide values that several subsystems share.
#pragma once

#include <atomic>
#include <cstdint>

// Both values are written by imports, which a host may run on any thread while a pipe inspects or
// configures: they are atomic (no lock: plain loads and stores on the usual machines).

// Version word of the first imported profile: major in bits 24-31, minor 16-23, patch 0-15; 0 at load.
extern std::atomic<uint32_t> g_idsProfileVersion;
// First profile version whose signature links are read, scanned and used.
constexpr uint32_t kIdsLinkedProfileVersion = 0x01010000;
// Number of signatures with links that the last import counted. Written by imports only: the link scan
// counts the links of the library it is given, and a rule set keeps its linked rules with their own
// length.
extern std::atomic<uint32_t> g_idsLinkedRuleCount;

// Test hook: back to the state at load.
void IdsResetSharedStateForTest();
