// Port-to-rule tables: build, trial order and release (IdsBuildPortTables, IdsBuildPortTable,
// IdsOrderCandidates, IdsFreePortTables, IdsFreePortTable). The build walks the rules once, turns their
// destination-port lists into change points, and makes a candidate array only at the ports where the set
// of applicable rules changes; an array equal to one made before is found by a hash of its contents.
#include "engine/port_tables.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "engine/prefilter.h"
#include "platform/platform.h"

IDS_RULE** g_idsLinkedRules = nullptr;

IDS_CANDIDATE_ARRAY* g_idsTcpPortTable = nullptr;
IDS_CANDIDATE_ARRAY* g_idsUdpPortTable = nullptr;
uint32_t g_idsTcpRuleCount = 0;
uint32_t g_idsUdpRuleCount = 0;
IdsValueSet<IDS_CANDIDATE_ARRAY> g_idsTcpCandidateArrays;
IdsValueSet<IDS_CANDIDATE_ARRAY> g_idsUdpCandidateArrays;
IdsValueSet<uint32_t> g_idsTcpAppHashes;
IdsValueSet<uint32_t> g_idsUdpAppHashes;

namespace {

// The process-wide state that belongs to one protocol's table.
struct PROTOCOL_TABLES {
    IDS_CANDIDATE_ARRAY*& table;
    uint32_t& ruleCount;
    IdsValueSet<IDS_CANDIDATE_ARRAY>& arrays;
    IdsValueSet<uint32_t>& appHashes;
};

PROTOCOL_TABLES s_tcpTables{g_idsTcpPortTable, g_idsTcpRuleCount, g_idsTcpCandidateArrays, g_idsTcpAppHashes};
PROTOCOL_TABLES s_udpTables{g_idsUdpPortTable, g_idsUdpRuleCount, g_idsUdpCandidateArrays, g_idsUdpAppHashes};

PROTOCOL_TABLES* TablesOf(uint32_t protocol) {
    if (protocol == IDS_PROTO_TCP) return &s_tcpTables;
    if (protocol == IDS_PROTO_UDP) return &s_udpTables;
    return nullptr;
}

void ReleaseTables(PROTOCOL_TABLES& tables) {
    IdsFreePrefilter();  // it indexes the candidate arrays
    for (uint32_t i = 0; i < tables.arrays.Count(); ++i) platform::GlobalFree(tables.arrays.At(i));
    tables.arrays.Clear();
    tables.appHashes.Clear();
    if (tables.table != nullptr) platform::GlobalFree(tables.table);
    tables.table = nullptr;
    tables.ruleCount = 0;
}

// The rule's destination-port list, or null when it has no dest clause.
const IDS_PORT_RANGE* DestinationPorts(const IDS_RULE* rule, bool* hasDest) {
    if (rule->protocol == IDS_PROTO_TCP) {
        *hasDest = (rule->tcp.tcpMask & IDS_TCP_DEST) != 0;
        return rule->tcp.dstPorts;
    }
    *hasDest = (rule->udp.udpMask & IDS_UDP_DEST) != 0;
    return rule->udp.dstPorts;
}

// A port at which a rule's destination list starts (+1) or stops (-1) holding the port.
struct PORT_CHANGE {
    uint32_t port;
    uint32_t rule;
    int32_t delta;
};

uint64_t HashRules(const IDS_CANDIDATE_ARRAY array, uint32_t n) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (uint32_t i = 0; i < n && array[i] != nullptr; ++i) {
        hash ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(array[i]));
        hash *= 0x100000001B3ull;
        hash ^= hash >> 29;
    }
    return hash;
}

// Builds one protocol's table. Cost: one pass over the rules and their port lists, then one candidate
// array per change point (ports x rules never meet).
class CPortTableBuilder {
  public:
    CPortTableBuilder(IDS_RULE* list, PROTOCOL_TABLES& tables) : m_tables(tables) {
        for (IDS_RULE* rule = list; rule != nullptr; rule = rule->next) m_rules.push_back(rule);
        m_n = static_cast<uint32_t>(m_rules.size());
    }
    ~CPortTableBuilder() {
        if (m_working != nullptr) platform::GlobalFree(m_working);
    }

    // Fills the protocol's table; false when memory ran out.
    bool Build() {
        if (!CollectRules()) return false;
        m_tables.table = static_cast<IDS_CANDIDATE_ARRAY*>(
            platform::GlobalAlloc(0, sizeof(IDS_CANDIDATE_ARRAY) * kIdsPortCount));
        if (m_tables.table == nullptr || !NewWorkingArray()) return false;
        std::memset(m_tables.table, 0, sizeof(IDS_CANDIDATE_ARRAY) * kIdsPortCount);
        return SweepPorts();
    }

  private:
    // Marks appOnly rules, records their application hashes and the change points of every dest list.
    bool CollectRules() {
        m_coverage.assign(m_n, 0);
        for (uint32_t i = 0; i < m_n; ++i) {
            IDS_RULE* rule = m_rules[i];
            rule->appOnly = 0;
            bool hasDest = false;
            const IDS_PORT_RANGE* ports = DestinationPorts(rule, &hasDest);
            if (hasDest) {
                AddChanges(ports, i);
                continue;
            }
            m_coverage[i] = 1;  // a rule without dest applies to every port
            if (rule->appList == nullptr) continue;
            rule->appOnly = 1;
            for (const IDS_APP_NAME* app = rule->appList; app != nullptr; app = app->next) {
                if (!m_tables.appHashes.Add(app->hash)) return false;
            }
        }
        std::sort(m_changes.begin(), m_changes.end(),
                  [](const PORT_CHANGE& a, const PORT_CHANGE& b) { return a.port < b.port; });
        return true;
    }

    void AddChanges(const IDS_PORT_RANGE* ports, uint32_t rule) {
        for (const IDS_PORT_RANGE* entry = ports; entry != nullptr; entry = entry->next) {
            uint32_t low = entry->low;
            uint32_t high = entry->kind == IDS_PORT_SINGLE ? entry->low : entry->high;
            if (entry->kind != IDS_PORT_SINGLE && entry->kind != IDS_PORT_RANGE_KIND) continue;
            if (low > high) continue;  // a reversed range holds no port
            m_changes.push_back({low, rule, 1});
            if (high + 1 < kIdsPortCount) m_changes.push_back({high + 1, rule, -1});
        }
    }

    bool SweepPorts() {
        size_t next = 0;
        IDS_CANDIDATE_ARRAY current = nullptr;
        for (uint32_t port = 0; port < kIdsPortCount; ++port) {
            bool changed = port == 0;
            for (; next < m_changes.size() && m_changes[next].port == port; ++next) {
                m_coverage[m_changes[next].rule] += m_changes[next].delta;
                changed = true;
            }
            if (changed) {
                current = ArrayForCurrentRules();
                if (current == nullptr) return false;
            }
            m_tables.table[port] = current;
        }
        return true;
    }

    // The candidate array of the rules that hold the current port: an existing equal one, or a new one.
    IDS_CANDIDATE_ARRAY ArrayForCurrentRules() {
        std::memset(m_working, 0, sizeof(IDS_RULE*) * m_n);
        m_working[m_n] = IdsCandidatesEndMarker();
        for (uint32_t i = 0; i < m_n; ++i) {
            if (m_coverage[i] > 0) m_working[i] = m_rules[i];
        }
        IdsOrderCandidates(m_working, m_n);
        uint64_t hash = HashRules(m_working, m_n);
        auto [first, last] = m_index.equal_range(hash);
        for (auto it = first; it != last; ++it) {
            if (std::memcmp(it->second, m_working, sizeof(IDS_RULE*) * (m_n + 1)) == 0) return it->second;
        }
        IDS_CANDIDATE_ARRAY added = m_working;
        if (!m_tables.arrays.Append(added)) return nullptr;
        m_index.emplace(hash, added);
        m_working = nullptr;
        return NewWorkingArray() ? added : nullptr;
    }

    bool NewWorkingArray() {
        m_working = static_cast<IDS_CANDIDATE_ARRAY>(platform::GlobalAlloc(0, sizeof(IDS_RULE*) * (m_n + 1)));
        return m_working != nullptr;
    }

    PROTOCOL_TABLES& m_tables;
    std::vector<IDS_RULE*> m_rules;
    uint32_t m_n = 0;
    std::vector<int32_t> m_coverage;  // per rule: entries that hold the current port (1 for no dest)
    std::vector<PORT_CHANGE> m_changes;
    std::unordered_multimap<uint64_t, IDS_CANDIDATE_ARRAY> m_index;
    IDS_CANDIDATE_ARRAY m_working = nullptr;
};

bool IsRule(const IDS_RULE* slot) {
    return slot != nullptr && !IdsIsCandidatesEnd(slot);
}

void EmitTableSize(const char* name, const PROTOCOL_TABLES& tables) {
    uint64_t bytes = uint64_t{tables.arrays.Count()} * (uint64_t{tables.ruleCount} + 1) * 4;
    char line[96];
    std::snprintf(line, sizeof(line), "p2r mem: %s(%u)-(%" PRIu64 ")bytes\n", name, tables.arrays.Count(),
                  bytes);
    platform::OutputDebugStringA(line);
}

}  // namespace

IDS_CANDIDATE_ARRAY* IdsBuildPortTable(IDS_RULE* list) {
    if (list == nullptr) return nullptr;
    PROTOCOL_TABLES* tables = TablesOf(list->protocol);
    if (tables == nullptr) return nullptr;
    ReleaseTables(*tables);
    bool built = false;
    try {
        CPortTableBuilder builder(list, *tables);
        built = builder.Build();
    } catch (const std::bad_alloc&) {
        built = false;
    }
    if (!built) ReleaseTables(*tables);
    for (IDS_RULE* rule = list; rule != nullptr; rule = rule->next) ++tables->ruleCount;
    return tables->table;
}

void IdsOrderCandidates(IDS_CANDIDATE_ARRAY array, uint32_t n) {
    if (n < 2) return;
    // Compaction: fill every gap at the front with the rule nearest the back.
    uint32_t j = n - 1;
    for (uint32_t i = 0; i < j; ++i) {
        if (IdsIsCandidatesEnd(array[i])) break;
        if (array[i] != nullptr) continue;
        while (j > i && !IsRule(array[j])) --j;
        if (j > i) {
            array[i] = array[j];
            array[j] = nullptr;
        }
    }
    // Grouping: move appOnly rules behind all other rules.
    j = n - 1;
    for (uint32_t i = 0; i < j; ++i) {
        if (!IsRule(array[i])) break;
        if (array[i]->appOnly == 0) continue;
        while (j > i && (!IsRule(array[j]) || array[j]->appOnly != 0)) --j;
        if (j > i) std::swap(array[i], array[j]);
    }
}

void IdsFreePortTable(IDS_RULE* list) {
    if (list == nullptr) return;
    PROTOCOL_TABLES* tables = TablesOf(list->protocol);
    if (tables != nullptr) ReleaseTables(*tables);
}

void IdsBuildPortTables() {
    ReleaseTables(s_tcpTables);
    ReleaseTables(s_udpTables);
    IdsBuildPortTable(g_idsTcpRules);
    IdsBuildPortTable(g_idsUdpRules);
    EmitTableSize("udp_tbl", s_udpTables);
    EmitTableSize("tcp_tbl", s_tcpTables);
    IdsBuildPrefilter();
}

void IdsFreePortTables() {
    // Both tables go even when a rule list was emptied first: a table must never outlive its rules.
    ReleaseTables(s_tcpTables);
    ReleaseTables(s_udpTables);
    delete[] g_idsLinkedRules;
    g_idsLinkedRules = nullptr;
}
