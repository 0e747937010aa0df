// The rule engine's process-wide state in one object: what a compile builds (rule lists, variables,
// port tables, application-hash sets, the rules that have links), what a match uses (the packet
// context, the fold table, the content search's scratch buffers) and the compiler's scratch and error
// record. The names the engine has always used (g_idsTcpRules, g_idsPacket, ...) are references into
// it. Nothing here locks: the pipe serializes every compile and match with its own lock.
#pragma once

#include <cstdint>

#include "engine/lexer.h"
#include "engine/packet.h"
#include "engine/value_set.h"

struct IDS_RULE;
struct IDS_VARIABLE;
struct IDS_RULE_COUNTER;
struct IDS_TRACE;

// Size of the buffer that holds a rendered initializer: at most kIdsInitializerMax - 1 characters.
constexpr uint32_t kIdsInitializerMax = 512;

// A growable scratch buffer: data holds capacity bytes, of which size are in use.
struct IDS_SCRATCH {
    uint8_t* data;
    uint32_t size;
    uint32_t capacity;
};

// One protocol's port-to-rule table with what belongs to it.
struct IDS_PORT_INDEX {
    IDS_RULE*** table = nullptr;              // 65536 candidate arrays, or null while none is built
    uint32_t ruleCount = 0;                   // rules counted by the last build
    IdsValueSet<IDS_RULE**> candidateArrays;  // the distinct arrays, in order of their first port
    IdsValueSet<uint32_t> appHashes;          // hashes of the appOnly rules' application names
};

// The rules that have links, with the length of this array (not the import's count of linked
// signatures, which is the model's business).
struct IDS_LINKED_RULES {
    IDS_RULE** rules = nullptr;  // new[]-allocated; released with the port tables
    uint32_t count = 0;          // entries in use
    uint32_t capacity = 0;       // entries allocated
};

// The compiler's error record: only the first error since load composes a text.
struct IDS_ERROR_RECORD {
    char text[kIdsErrorMax] = {};
    bool recorded = false;
    bool outOfMemory = false;  // the last compile stopped because memory ran out
};

struct IDS_ENGINE_STATE {
    // Compiled rules, by protocol, in statement order; and the variables the text defined.
    IDS_RULE* tcpRules = nullptr;
    IDS_RULE* udpRules = nullptr;
    IDS_RULE* icmpRules = nullptr;
    IDS_VARIABLE* variables = nullptr;

    IDS_PORT_INDEX tcpPorts;
    IDS_PORT_INDEX udpPorts;
    // (The prefilter's databases belong to the port tables: prefilter.cpp keeps them beside its
    // Hyperscan calls, they are released with the tables, and Reset restores its settings.)
    IDS_LINKED_RULES linked;

    // Matcher instruments the pipe may install (not owned): per-rule counters and the trace of one walk.
    IDS_RULE_COUNTER* ruleCounters = nullptr;
    uint32_t ruleCounterCount = 0;
    IDS_TRACE* trace = nullptr;

    // The packet being matched and its payload forms.
    IDS_PACKET packet = {};
    uint8_t foldTable[256] = {};  // every byte to its ASCII upper-case form; filled before every compile
    IDS_SCRATCH formBytes[IDS_FORM_COUNT] = {};  // slot IDS_FORM_RAW unused: the raw form is the payload
    IDS_SCRATCH nextPositions[IDS_FORM_COUNT] = {};

    // Compiler scratch: the string read last and the rendered initializer.
    char stringBuffer[kIdsStringMax] = {};
    char initializerBuffer[kIdsInitializerMax] = {};
    IDS_ERROR_RECORD error;

    // Back to the state at load: releases everything compiled and every scratch buffer, clears the
    // packet context, the fold table and the error record.
    void Reset();
};

extern IDS_ENGINE_STATE g_idsEngine;

// The names the engine, the pipe and the tests use.
inline IDS_RULE*& g_idsTcpRules = g_idsEngine.tcpRules;
inline IDS_RULE*& g_idsUdpRules = g_idsEngine.udpRules;
inline IDS_RULE*& g_idsIcmpRules = g_idsEngine.icmpRules;
inline IDS_VARIABLE*& g_idsVariables = g_idsEngine.variables;
inline IDS_RULE**& g_idsLinkedRules = g_idsEngine.linked.rules;
inline IDS_PACKET& g_idsPacket = g_idsEngine.packet;
inline uint8_t (&g_idsFoldTable)[256] = g_idsEngine.foldTable;
inline IDS_RULE***& g_idsTcpPortTable = g_idsEngine.tcpPorts.table;
inline IDS_RULE***& g_idsUdpPortTable = g_idsEngine.udpPorts.table;
inline uint32_t& g_idsTcpRuleCount = g_idsEngine.tcpPorts.ruleCount;
inline uint32_t& g_idsUdpRuleCount = g_idsEngine.udpPorts.ruleCount;
inline IdsValueSet<IDS_RULE**>& g_idsTcpCandidateArrays = g_idsEngine.tcpPorts.candidateArrays;
inline IdsValueSet<IDS_RULE**>& g_idsUdpCandidateArrays = g_idsEngine.udpPorts.candidateArrays;
inline IdsValueSet<uint32_t>& g_idsTcpAppHashes = g_idsEngine.tcpPorts.appHashes;
inline IdsValueSet<uint32_t>& g_idsUdpAppHashes = g_idsEngine.udpPorts.appHashes;
inline IDS_RULE_COUNTER*& g_idsRuleCounters = g_idsEngine.ruleCounters;
inline uint32_t& g_idsRuleCounterCount = g_idsEngine.ruleCounterCount;
inline IDS_TRACE*& g_idsTrace = g_idsEngine.trace;
