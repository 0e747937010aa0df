// Multi-pattern prefilter of the TCP and UDP candidate walk. A rule can match a packet only when every
// one of its content entries occurs in the payload form the entry is searched in, so each rule is keyed
// on one of its entries (IdsPrefilterKeyEntry says which): per protocol, the keys go into a literal
// database (Hyperscan) of the form they are searched in. One scan of a packet's payload tells which keys
// occur at all; a rule whose key occurs nowhere fails its content test, and the start positions its
// test would write into later entries are written again before they are read by its next test, so the
// walk need not try it. Built after the port tables of a compile; without a database the plain walk runs.
#pragma once

#include <cstdint>

#include "engine/rules.h"

// Candidate arrays with fewer rules than this are walked plainly. bench/prefilter_bench measures the
// crossover on web traffic: one scan costs less than one plain content test (which makes and indexes
// the form) even for a single rule, and even when most payloads hold the rules' keys, so every array
// that holds a prefiltered rule is scanned.
constexpr uint32_t kIdsPrefilterMinCandidates = 1;

// The steps of a prefilter build that take memory; a test may make any of them fail as if the heap
// were exhausted (IDS_PREFILTER_FAULTS).
enum : uint32_t {
    IDS_PREFILTER_STEP_DATABASE = 1,       // compiling a literal database
    IDS_PREFILTER_STEP_SCRATCH = 2,        // the scan scratch space
    IDS_PREFILTER_STEP_INDEX = 3,          // the per-array slot indexes
    IDS_PREFILTER_STEP_MATCH_SCRATCH = 4,  // a matcher's own scan scratch and slot buffers, at its first
                                           // packet (asked with protocol 0)
};

// Failure injection for a build: `fails` is asked before each step (with the protocol, 0 for both) and
// a true answer makes the step fail as a real allocation failure does. The built prefilter keeps it
// for the matchers' scratch (it must outlive the rule set).
struct IDS_PREFILTER_FAULTS {
    bool (*fails)(void* context, uint32_t step, uint32_t protocol) = nullptr;
    void* context = nullptr;
};

// Builds the prefilter of both protocols from the rule lists and the port tables just built. A protocol
// whose database cannot be built (no memory, a literal the library refuses) keeps the plain walk; one
// debug line says so. Never fails the compile.
void IdsBuildPrefilter(IDS_RULE_SET& rules, const IDS_PREFILTER_FAULTS& faults = {});
// Releases the databases and the per-array indexes of rules.prefilter; the plain walk runs again.
void IdsFreePrefilter(IDS_RULE_SET& rules);
// Releases the match context's prefilter scratch (match.prefilterScratch). A context makes its own at
// the first packet that needs one, fitted to its rule set's prefilter (again after the set changed);
// when that fails the plain walk runs, with one debug line.
void IdsFreePrefilterScratch(IDS_MATCH_CONTEXT& match);

// The slots of `candidates` (the packet's candidate array of that protocol) that must be tried, rising,
// with their number in *count; null when the plain walk is to be used for this packet. Every slot left
// out holds a rule whose test would fail without changing anything. Uses match.packet's payload and
// visits the rules that match.activation lists as live.
const uint32_t* IdsPrefilterSlots(IDS_MATCH_CONTEXT& match, uint32_t protocol, IDS_RULE* const* candidates,
                                  uint32_t* count);

// The 1-based content entry the rule is keyed on; 0 when the rule is not prefiltered (no content, only
// empty entries, ICMP, or no database).
uint32_t IdsPrefilterKeyEntry(const IDS_RULE_SET& rules, const IDS_RULE* rule);

// True when the protocol has a database (diagnostics for tests).
bool IdsPrefilterBuilt(const IDS_RULE_SET& rules, uint32_t protocol);
