// Port-to-rule tables: for each of the 65536 destination ports, the ordered array of TCP (or UDP) rules
// that a packet to that port is tried against. Equal arrays are stored once and shared between ports.
// Offers the build (called at the end of every successful compile), the trial ordering and the release.
#pragma once

#include <cstdint>

#include "engine/rules.h"
#include "engine/value_set.h"

constexpr uint32_t kIdsPortCount = 65536;

// The slot behind the last rule of every candidate array holds this value.
constexpr uintptr_t IDS_CANDIDATES_END = 0xAB;

inline IDS_RULE* IdsCandidatesEndMarker() {
    return reinterpret_cast<IDS_RULE*>(IDS_CANDIDATES_END);
}
inline bool IdsIsCandidatesEnd(const IDS_RULE* slot) {
    return reinterpret_cast<uintptr_t>(slot) == IDS_CANDIDATES_END;
}

// A candidate array: the k rules of one port in trial order, then the end marker (k + 1 slots; a port
// without rules has the marker alone).
using IDS_CANDIDATE_ARRAY = IDS_RULE**;

// The tables themselves, their rule counts, distinct arrays and application-hash sets are the rule
// set's tcpPorts and udpPorts (engine_state.h).

// Builds the table of the list's protocol (TCP or UDP), replacing an earlier one; returns it, or null for
// an empty list or when memory runs out (the protocol then matches nothing).
IDS_CANDIDATE_ARRAY* IdsBuildPortTable(IDS_RULE_SET& rules, IDS_RULE* list);
// Brings slots 0 to n-1 of one candidate array into trial order: rules first with the gaps filled from
// the back, and appOnly rules behind all others.
void IdsOrderCandidates(IDS_CANDIDATE_ARRAY array, uint32_t n);
// Releases the table of the protocol of the list's first rule; nothing for an empty list.
void IdsFreePortTable(IDS_RULE_SET& rules, IDS_RULE* list);
