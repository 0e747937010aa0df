// Multi-pattern prefilter of the TCP and UDP candidate walk: per protocol, the first content entry of
// every rule goes into a literal database (Hyperscan) of the payload form it is searched in. One scan
// of a packet's payload tells which rules' first entries occur at all; a rule whose first entry occurs
// nowhere fails its content test without writing anything, so the walk need not try it. Built after the
// port tables of a compile; without a database (or for short candidate arrays) the plain walk runs.
#pragma once

#include <cstdint>

#include "engine/rules.h"

// Candidate arrays with fewer rules than this are walked plainly. bench/prefilter_bench measures the
// crossover on web traffic: one scan costs less than one plain content test (which makes and indexes
// the form) even for a single rule, and even when most payloads hold the rules' first entries, so every
// array that holds a prefiltered rule is scanned.
constexpr uint32_t kIdsPrefilterMinCandidates = 1;

// Builds the prefilter of both protocols from the rule lists and the port tables just built. A protocol
// whose database cannot be built (no memory, a literal the library refuses) keeps the plain walk; one
// debug line says so. Never fails the compile.
void IdsBuildPrefilter(IDS_RULE_SET& rules);
// Releases the databases, the scratch space and the per-array indexes; the plain walk runs again.
void IdsFreePrefilter(IDS_RULE_SET& rules);
// Releases the match context's prefilter scratch (match.prefilterScratch).
void IdsFreePrefilterScratch(IDS_MATCH_CONTEXT& match);

// The slots of `candidates` (the packet's candidate array of that protocol) that must be tried, rising,
// with their number in *count; null when the plain walk is to be used for this packet. Every slot left
// out holds a rule whose test would fail without changing anything. Uses match.packet's payload and
// visits the rules that match.activation lists as live.
const uint32_t* IdsPrefilterSlots(IDS_MATCH_CONTEXT& match, uint32_t protocol, IDS_RULE* const* candidates,
                                  uint32_t* count);

// For tests and benchmarks: true makes every packet take the plain walk.
void IdsPrefilterForcePlainWalk(bool force);
// True when the protocol has a database (diagnostics for tests).
bool IdsPrefilterBuilt(const IDS_RULE_SET& rules, uint32_t protocol);
