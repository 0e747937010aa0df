// Port-to-rule tables: build, trial order and release (IdsBuildPortTables, IdsBuildPortTable,
// IdsOrderCandidates, IdsFreePortTables, IdsFreePortTable). The build walks the rules once, turns their
// destination-port lists into change points, keeps the set of applicable rules up to date across them,
// and at each change point finds the array of that set among those made before (by a hash of the set)
// or makes one of its own size.
#include "engine/port_tables.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/link_activation.h"
#include "engine/prefilter.h"
#include "platform/platform.h"

namespace {

IDS_PORT_INDEX* TablesOf(IDS_RULE_SET& rules, uint32_t protocol) {
    if (protocol == IDS_PROTO_TCP) return &rules.tcpPorts;
    if (protocol == IDS_PROTO_UDP) return &rules.udpPorts;
    return nullptr;
}

void ReleaseTables(IDS_RULE_SET& rules, IDS_PORT_INDEX& tables) {
    IdsFreePrefilter(rules);  // it indexes the candidate arrays
    for (uint32_t i = 0; i < tables.candidateArrays.Count(); ++i)
        platform::GlobalFree(tables.candidateArrays.At(i));
    tables.candidateArrays.Clear();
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
struct PortChange {
    uint32_t port;
    uint32_t rule;
    int32_t delta;
};

// A random-looking 64-bit key per rule; the sum of the keys of a set of rules is its hash, which can be
// kept up to date as rules join and leave the set.
uint64_t RuleKey(uint32_t rule) {
    uint64_t key = uint64_t{rule} + 0x9E3779B97F4A7C15ull;
    key = (key ^ (key >> 30)) * 0xBF58476D1CE4E5B9ull;
    key = (key ^ (key >> 27)) * 0x94D049BB133111EBull;
    return key ^ (key >> 31);
}

constexpr uint32_t kNotActive = UINT32_MAX;

// Builds one protocol's table. Cost: one pass over the rules and their port lists, then at each port
// where the applicable rules change, a lookup by the hash of the set kept so far and either a check of
// the equal array found (its length) or a new array (its length, sorted); ports x rules never meet.
class CPortTableBuilder {
  public:
    CPortTableBuilder(IDS_RULE* list, IDS_PORT_INDEX& tables) : m_tables(tables) {
        for (IDS_RULE* rule = list; rule != nullptr; rule = rule->next) m_rules.push_back(rule);
        m_n = static_cast<uint32_t>(m_rules.size());
    }

    // Fills the protocol's table; false when memory ran out.
    bool Build() {
        if (!CollectRules()) return false;
        m_tables.table = static_cast<IDS_CANDIDATE_ARRAY*>(
            platform::GlobalAlloc(0, sizeof(IDS_CANDIDATE_ARRAY) * kIdsPortCount));
        if (m_tables.table == nullptr) return false;
        std::memset(m_tables.table, 0, sizeof(IDS_CANDIDATE_ARRAY) * kIdsPortCount);
        return SweepPorts();
    }

  private:
    // Marks appOnly rules, records their application hashes and the change points of every dest list;
    // the rules without dest apply to every port and stay active throughout.
    bool CollectRules() {
        m_coverage.assign(m_n, 0);
        m_activeSlot.assign(m_n, kNotActive);
        for (uint32_t i = 0; i < m_n; ++i) {
            IDS_RULE* rule = m_rules[i];
            rule->appOnly = 0;
            bool hasDest = false;
            const IDS_PORT_RANGE* ports = DestinationPorts(rule, &hasDest);
            if (hasDest) {
                AddChanges(ports, i);
                continue;
            }
            ChangeCoverage(i, 1);
            if (rule->appList == nullptr) continue;
            rule->appOnly = 1;
            for (const IDS_APP_NAME* app = rule->appList; app != nullptr; app = app->next) {
                // the set's own check for presence is a scan; the side set keeps many names linear
                if (m_appHashes.insert(app->hash).second && !m_tables.appHashes.Append(app->hash))
                    return false;
            }
        }
        std::sort(m_changes.begin(), m_changes.end(),
                  [](const PortChange& a, const PortChange& b) { return a.port < b.port; });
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

    // Counts one destination entry more or less for the rule; the rule joins the active set when its
    // first entry holds the port and leaves it when the last one stops.
    void ChangeCoverage(uint32_t rule, int32_t delta) {
        int32_t before = m_coverage[rule];
        m_coverage[rule] = before + delta;
        if (before == 0 && m_coverage[rule] > 0) {
            m_activeSlot[rule] = static_cast<uint32_t>(m_active.size());
            m_active.push_back(rule);
            m_activeHash += RuleKey(rule);
        } else if (before > 0 && m_coverage[rule] == 0) {
            uint32_t slot = m_activeSlot[rule];
            m_active[slot] = m_active.back();
            m_activeSlot[m_active[slot]] = slot;
            m_active.pop_back();
            m_activeSlot[rule] = kNotActive;
            m_activeHash -= RuleKey(rule);
        }
    }

    bool SweepPorts() {
        size_t next = 0;
        IDS_CANDIDATE_ARRAY current = nullptr;
        for (uint32_t port = 0; port < kIdsPortCount; ++port) {
            bool changed = port == 0;
            for (; next < m_changes.size() && m_changes[next].port == port; ++next) {
                ChangeCoverage(m_changes[next].rule, m_changes[next].delta);
                changed = true;
            }
            if (changed) {
                current = ArrayForActiveRules();
                if (current == nullptr) return false;
            }
            m_tables.table[port] = current;
        }
        return true;
    }

    // The candidate array of the active rules: an existing one of the same set, or a new one.
    IDS_CANDIDATE_ARRAY ArrayForActiveRules() {
        uint64_t hash = m_activeHash ^ (uint64_t{m_active.size()} * 0xD6E8FEB86659FD93ull);
        auto [first, last] = m_index.equal_range(hash);
        for (auto it = first; it != last; ++it) {
            if (HoldsActiveRules(m_members[it->second])) return m_tables.candidateArrays.At(it->second);
        }
        IDS_CANDIDATE_ARRAY added = NewArrayOfActiveRules();
        if (added == nullptr) return nullptr;
        if (!m_tables.candidateArrays.Append(added)) {
            platform::GlobalFree(added);
            return nullptr;
        }
        m_index.emplace(hash, static_cast<uint32_t>(m_members.size()));
        m_members.push_back(m_sorted);
        return added;
    }

    // Whether a set of rules (indices) is the active set: as many rules, every one of them active.
    bool HoldsActiveRules(const std::vector<uint32_t>& members) const {
        if (members.size() != m_active.size()) return false;
        return std::all_of(members.begin(), members.end(),
                           [this](uint32_t rule) { return m_coverage[rule] > 0; });
    }

    // k + 1 slots for the k active rules: in the order that filling slot i with rule i of n + 1 slots and
    // compacting gives (the rules below k keep their slot, the gaps take the others from the last one
    // down), then grouped by IdsOrderCandidates, whose compaction finds no gap.
    IDS_CANDIDATE_ARRAY NewArrayOfActiveRules() {
        m_sorted.assign(m_active.begin(), m_active.end());
        std::sort(m_sorted.begin(), m_sorted.end());
        uint32_t k = static_cast<uint32_t>(m_sorted.size());
        auto array = static_cast<IDS_CANDIDATE_ARRAY>(platform::GlobalAlloc(0, sizeof(IDS_RULE*) * (k + 1)));
        if (array == nullptr) return nullptr;
        std::memset(array, 0, sizeof(IDS_RULE*) * k);
        array[k] = IdsCandidatesEndMarker();
        for (auto rule = m_sorted.begin(); rule != m_sorted.end() && *rule < k; ++rule) {
            array[*rule] = m_rules[*rule];
        }
        auto fill = m_sorted.end();  // as many rules from k up as there are gaps below k
        for (uint32_t slot = 0; slot < k; ++slot) {
            if (array[slot] == nullptr) array[slot] = m_rules[*--fill];
        }
        IdsOrderCandidates(array, k);
        return array;
    }

    IDS_PORT_INDEX& m_tables;
    std::vector<IDS_RULE*> m_rules;
    uint32_t m_n = 0;
    std::vector<int32_t> m_coverage;  // per rule: entries that hold the current port (1 for no dest)
    std::vector<PortChange> m_changes;
    std::unordered_set<uint32_t> m_appHashes;             // those added to m_tables.appHashes
    std::vector<uint32_t> m_active;                       // the rules whose coverage is positive, in no order
    std::vector<uint32_t> m_activeSlot;                   // per rule: its place in m_active, or kNotActive
    uint64_t m_activeHash = 0;                            // sum of RuleKey over m_active
    std::vector<uint32_t> m_sorted;                       // the active rules in list order, for a new array
    std::unordered_multimap<uint64_t, uint32_t> m_index;  // set hash -> number of the distinct array
    std::vector<std::vector<uint32_t>> m_members;         // per distinct array: its rules (indices)
};

bool IsRule(const IDS_RULE* slot) {
    return slot != nullptr && !IdsIsCandidatesEnd(slot);
}

void EmitTableSize(const char* name, const IDS_PORT_INDEX& tables) {
    uint64_t bytes = uint64_t{tables.candidateArrays.Count()} * (uint64_t{tables.ruleCount} + 1) * 4;
    char line[96];
    std::snprintf(line, sizeof(line), "p2r mem: %s(%u)-(%" PRIu64 ")bytes\n", name,
                  tables.candidateArrays.Count(), bytes);
    platform::OutputDebugStringA(line);
}

}  // namespace

IDS_CANDIDATE_ARRAY* IdsBuildPortTable(IDS_RULE_SET& rules, IDS_RULE* list) {
    if (list == nullptr) return nullptr;
    IDS_PORT_INDEX* tables = TablesOf(rules, list->protocol);
    if (tables == nullptr) return nullptr;
    ReleaseTables(rules, *tables);
    bool built = false;
    try {
        CPortTableBuilder builder(list, *tables);
        built = builder.Build();
    } catch (const std::bad_alloc&) {
        built = false;
    }
    if (!built) ReleaseTables(rules, *tables);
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

void IdsFreePortTable(IDS_RULE_SET& rules, IDS_RULE* list) {
    if (list == nullptr) return;
    IDS_PORT_INDEX* tables = TablesOf(rules, list->protocol);
    if (tables != nullptr) ReleaseTables(rules, *tables);
}

bool IdsBuildPortTables(IDS_RULE_SET& rules) {
    ReleaseTables(rules, rules.tcpPorts);
    ReleaseTables(rules, rules.udpPorts);
    const bool built = (IdsBuildPortTable(rules, rules.tcpRules) != nullptr || rules.tcpRules == nullptr) &&
                       (IdsBuildPortTable(rules, rules.udpRules) != nullptr || rules.udpRules == nullptr);
    if (!built) {  // a protocol without its table would match nothing: the compile fails instead
        ReleaseTables(rules, rules.tcpPorts);
        ReleaseTables(rules, rules.udpPorts);
        return false;
    }
    EmitTableSize("udp_tbl", rules.udpPorts);
    EmitTableSize("tcp_tbl", rules.tcpPorts);
    IdsBuildPrefilter(rules);
    return true;
}

void IdsFreePortTables(IDS_RULE_SET& rules) {
    // Both tables go even when a rule list was emptied first: a table must never outlive its rules.
    ReleaseTables(rules, rules.tcpPorts);
    ReleaseTables(rules, rules.udpPorts);
    IdsFreeLinkedRules(rules);
}
