// Multi-pattern prefilter (IdsBuildPrefilter, IdsPrefilterSlots, IdsFreePrefilter). Per protocol: one
// Hyperscan literal database over the payload as it is (case-sensitive first entries exact, the others
// caseless, which equals searching the upper-cased form with an upper-cased pattern) and one over the
// decoded payload ("H" first entries). A scan stamps the rules whose first entry occurs; the walk then
// tries, in slot order, the stamped rules of the packet's candidate array, the rules that are not
// prefiltered, and every rule whose activation check would change state.
#include "engine/prefilter.h"

#include <hs/hs.h>

#include <algorithm>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/debug_output.h"
#include "core/shared_state.h"
#include "engine/content_search.h"
#include "engine/link_activation.h"
#include "engine/packet.h"
#include "engine/port_tables.h"
#include "platform/platform.h"

namespace {

// The two databases of a protocol: the literals searched in the payload, those searched decoded.
enum : uint32_t {
    kPayloadDatabase = 0,
    kDecodedDatabase = 1,
    kDatabaseCount = 2,
};

// One literal database and, per literal, the rules whose first content entry it is.
struct LiteralDatabase {
    hs_database_t* database = nullptr;
    std::vector<uint32_t> firstRule;  // literal -> its rules in `rules`, [firstRule[l], firstRule[l + 1])
    std::vector<uint32_t> rules;      // rule ordinals
};

// A candidate array long enough to be prefiltered.
struct IndexedArray {
    std::vector<uint32_t> plainSlots;                       // slots of rules that are not prefiltered
    std::vector<std::pair<uint32_t, uint32_t>> slotOfRule;  // (ordinal, slot) of prefiltered rules
    bool scans[kDatabaseCount] = {false, false};            // the databases its rules need
};

struct ProtocolPrefilter {
    bool built = false;
    LiteralDatabase databases[kDatabaseCount];
    std::vector<IDS_RULE*> rules;  // prefiltered rules by ordinal
    std::vector<bool> decoded;     // per ordinal: the first entry is searched decoded ("H")
    std::unordered_map<const IDS_RULE*, uint32_t> ordinalOf;    // and back
    std::unordered_map<IDS_RULE* const*, IndexedArray> arrays;  // by candidate array
    std::vector<uint32_t> stamps;                               // per ordinal: generation last seen
    std::vector<uint32_t> touched;                              // ordinals stamped by this scan
    uint32_t touchedCount = 0;
    uint32_t generation = 0;
};

// Everything the prefilter owns; IdsFreePrefilter releases it as one.
struct PrefilterState {
    ProtocolPrefilter tcp;
    ProtocolPrefilter udp;
    hs_scratch_t* scratch = nullptr;
    std::vector<uint32_t> visits;  // slots to try for the current packet
    std::vector<uint32_t> slots;   // the merged, rising slot list handed to the matcher
    bool forcePlain = false;
    const IDS_RULE_SET* owner = nullptr;  // the rule set these databases were built for
};

PrefilterState s_prefilter;

// Hyperscan takes its memory from the engine's heap, so that running out of it is seen (and tested) as
// everywhere else in the engine.
void* HeapAlloc(size_t bytes) {
    return platform::GlobalAlloc(0, bytes);
}
void HeapFree(void* block) {
    platform::GlobalFree(block);
}

ProtocolPrefilter* PrefilterOf(uint32_t protocol) {
    if (protocol == IDS_PROTO_TCP) return &s_prefilter.tcp;
    if (protocol == IDS_PROTO_UDP) return &s_prefilter.udp;
    return nullptr;
}

void ReleaseProtocol(ProtocolPrefilter& prefilter) {
    for (LiteralDatabase& literals : prefilter.databases) {
        if (literals.database != nullptr) hs_free_database(literals.database);
    }
    prefilter = ProtocolPrefilter{};
}

// The first content entry of a TCP or UDP rule when the rule can be left out by its absence: an empty
// entry is found without reading, so only a non-empty one counts. Null otherwise.
const IDS_CONTENT* PrefilteredEntry(const IDS_RULE& rule) {
    const IDS_CONTENT* first = nullptr;
    if (rule.protocol == IDS_PROTO_TCP && (rule.tcp.tcpMask & IDS_TCP_CONTENT) != 0)
        first = rule.tcp.contentList;
    if (rule.protocol == IDS_PROTO_UDP && (rule.udp.udpMask & IDS_UDP_CONTENT) != 0)
        first = rule.udp.contentList;
    return first != nullptr && first->length > 0 ? first : nullptr;
}

bool FoldsAsciiUpperCase(const IDS_RULE_SET& rules) {
    for (uint32_t c = 0; c < 256; ++c) {
        uint32_t upper = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
        if (rules.foldTable[c] != upper) return false;
    }
    return true;
}

// Literal texts of one database while it is collected: each distinct (bytes, caseless) once.
struct LiteralSet {
    std::unordered_map<std::string, uint32_t> idOf;
    std::vector<std::string> texts;
    std::vector<uint32_t> flags;
    std::vector<std::pair<uint32_t, uint32_t>> uses;  // (literal, rule ordinal)
};

void AddLiteral(LiteralSet& set, const IDS_CONTENT* entry, uint32_t ordinal) {
    bool caseless = (entry->flags & IDS_CONTENT_CASE) == 0;
    std::string key(reinterpret_cast<const char*>(entry->pattern), entry->length);
    key.push_back(caseless ? 'i' : 's');
    auto [it, added] = set.idOf.emplace(key, static_cast<uint32_t>(set.texts.size()));
    if (added) {
        key.pop_back();
        set.texts.push_back(std::move(key));
        set.flags.push_back(HS_FLAG_SINGLEMATCH | (caseless ? HS_FLAG_CASELESS : 0u));
    }
    set.uses.emplace_back(it->second, ordinal);
}

// Compiles the literals into the database and lists every literal's rules; false when the library
// refuses.
bool CompileLiterals(const LiteralSet& set, LiteralDatabase& literals) {
    if (set.texts.empty()) return true;
    std::vector<const char*> expressions;
    std::vector<size_t> lengths;
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < set.texts.size(); ++i) {
        expressions.push_back(set.texts[i].data());
        lengths.push_back(set.texts[i].size());
        ids.push_back(i);
    }
    hs_compile_error_t* error = nullptr;
    hs_error_t result = hs_compile_lit_multi(expressions.data(), set.flags.data(), ids.data(), lengths.data(),
                                             static_cast<unsigned>(expressions.size()), HS_MODE_BLOCK,
                                             nullptr, &literals.database, &error);
    if (error != nullptr) hs_free_compile_error(error);
    if (result != HS_SUCCESS) {
        literals.database = nullptr;
        return false;
    }
    literals.firstRule.assign(set.texts.size() + 1, 0);
    for (const auto& use : set.uses) ++literals.firstRule[use.first + 1];
    for (size_t l = 1; l < literals.firstRule.size(); ++l) literals.firstRule[l] += literals.firstRule[l - 1];
    literals.rules.resize(set.uses.size());
    std::vector<uint32_t> filled(literals.firstRule.begin(), literals.firstRule.end() - 1);
    for (const auto& use : set.uses) literals.rules[filled[use.first]++] = use.second;
    return hs_alloc_scratch(literals.database, &s_prefilter.scratch) == HS_SUCCESS;
}

bool CompileDatabases(IDS_RULE* list, ProtocolPrefilter& prefilter) {
    LiteralSet sets[kDatabaseCount];
    for (IDS_RULE* rule = list; rule != nullptr; rule = rule->next) {
        const IDS_CONTENT* first = PrefilteredEntry(*rule);
        if (first == nullptr) continue;
        uint32_t ordinal = static_cast<uint32_t>(prefilter.rules.size());
        bool decoded = (first->flags & IDS_CONTENT_HTTP) != 0;
        prefilter.rules.push_back(rule);
        prefilter.decoded.push_back(decoded);
        prefilter.ordinalOf.emplace(rule, ordinal);
        AddLiteral(sets[decoded ? kDecodedDatabase : kPayloadDatabase], first, ordinal);
    }
    for (uint32_t d = 0; d < kDatabaseCount; ++d) {
        if (!CompileLiterals(sets[d], prefilter.databases[d])) return false;
    }
    prefilter.stamps.assign(prefilter.rules.size(), 0);
    prefilter.touched.assign(prefilter.rules.size(), 0);
    return true;
}

uint32_t CandidateCount(IDS_RULE* const* array) {
    uint32_t k = 0;
    while (array[k] != nullptr && !IdsIsCandidatesEnd(array[k])) ++k;
    return k;
}

// Indexes every candidate array that is long enough and holds at least one prefiltered rule.
void IndexArrays(const IdsValueSet<IDS_CANDIDATE_ARRAY>& arrays, ProtocolPrefilter& prefilter,
                 size_t* longest) {
    for (uint32_t a = 0; a < arrays.Count(); ++a) {
        IDS_RULE* const* array = arrays.At(a);
        uint32_t k = CandidateCount(array);
        if (k < kIdsPrefilterMinCandidates || k == 0) continue;
        IndexedArray indexed;
        for (uint32_t slot = 0; slot < k; ++slot) {
            auto found = prefilter.ordinalOf.find(array[slot]);
            if (found == prefilter.ordinalOf.end()) {
                indexed.plainSlots.push_back(slot);
                continue;
            }
            indexed.slotOfRule.emplace_back(found->second, slot);
            indexed.scans[prefilter.decoded[found->second] ? kDecodedDatabase : kPayloadDatabase] = true;
        }
        if (indexed.slotOfRule.empty()) continue;
        std::sort(indexed.slotOfRule.begin(), indexed.slotOfRule.end());
        prefilter.arrays.emplace(array, std::move(indexed));
        if (k > *longest) *longest = k;
    }
}

bool BuildProtocol(IDS_RULE* list, const IdsValueSet<IDS_CANDIDATE_ARRAY>& arrays,
                   ProtocolPrefilter& prefilter, size_t* longest) {
    if (list == nullptr || arrays.Count() == 0) return true;
    if (!CompileDatabases(list, prefilter)) return false;
    IndexArrays(arrays, prefilter, longest);
    prefilter.built = !prefilter.arrays.empty();
    return true;
}

void ReportFailure(const char* protocol) {
    std::string line = std::string("Vorlane: no prefilter for ") + protocol + ", candidate rules are walked";
    IdsEmitDebug(line.c_str());
}

void BuildOrReport(IDS_RULE* list, const IdsValueSet<IDS_CANDIDATE_ARRAY>& arrays,
                   ProtocolPrefilter& prefilter, const char* name, size_t* longest) {
    bool built = false;
    try {
        built = BuildProtocol(list, arrays, prefilter, longest);
    } catch (const std::bad_alloc&) {
        built = false;
    }
    if (built) return;
    ReleaseProtocol(prefilter);
    ReportFailure(name);
}

void ReleasePrefilter();

// ---- Per packet ----------------------------------------------------------------------------------

struct ScanContext {
    ProtocolPrefilter* prefilter;
    const LiteralDatabase* literals;
};

int OnLiteral(unsigned int id, unsigned long long, unsigned long long, unsigned int, void* context) {
    ScanContext& scan = *static_cast<ScanContext*>(context);
    ProtocolPrefilter& prefilter = *scan.prefilter;
    const LiteralDatabase& literals = *scan.literals;
    for (uint32_t i = literals.firstRule[id]; i < literals.firstRule[id + 1]; ++i) {
        uint32_t ordinal = literals.rules[i];
        if (prefilter.stamps[ordinal] == prefilter.generation) continue;
        prefilter.stamps[ordinal] = prefilter.generation;
        prefilter.touched[prefilter.touchedCount++] = ordinal;
    }
    return 0;
}

void NextGeneration(ProtocolPrefilter& prefilter) {
    prefilter.touchedCount = 0;
    if (++prefilter.generation != 0) return;
    std::fill(prefilter.stamps.begin(), prefilter.stamps.end(), 0);  // once in 2^32 packets
    prefilter.generation = 1;
}

bool Scan(ProtocolPrefilter& prefilter, uint32_t d, const uint8_t* bytes, int32_t length) {
    const LiteralDatabase& literals = prefilter.databases[d];
    if (literals.database == nullptr || length <= 0) return true;
    ScanContext context{&prefilter, &literals};
    hs_error_t result =
        hs_scan(literals.database, reinterpret_cast<const char*>(bytes), static_cast<unsigned int>(length), 0,
                s_prefilter.scratch, OnLiteral, &context);
    return result == HS_SUCCESS;
}

// Stamps the rules whose first entry occurs in the forms the array needs; false when a form or a scan
// fails (the packet then takes the plain walk).
bool ScanPayload(IDS_MATCH_CONTEXT& match, ProtocolPrefilter& prefilter, const IndexedArray& indexed) {
    NextGeneration(prefilter);
    const IDS_PACKET& packet = match.packet;
    if (packet.payloadLength <= 0) return true;  // no non-empty literal occurs in an empty form
    if (indexed.scans[kPayloadDatabase] &&
        !Scan(prefilter, kPayloadDatabase, packet.payload, packet.payloadLength))
        return false;
    if (!indexed.scans[kDecodedDatabase]) return true;
    const uint8_t* decoded = nullptr;
    int32_t decodedLength = 0;
    if (!IdsDecodedPayload(match, &decoded, &decodedLength)) return false;
    return Scan(prefilter, kDecodedDatabase, decoded, decodedLength);
}

// Adds the rule's slot in the array, if it has one there, to the visits.
void VisitRule(const IndexedArray& indexed, uint32_t ordinal, uint32_t* visits) {
    auto at = std::lower_bound(indexed.slotOfRule.begin(), indexed.slotOfRule.end(),
                               std::pair<uint32_t, uint32_t>{ordinal, 0});
    if (at != indexed.slotOfRule.end() && at->first == ordinal) s_prefilter.visits[(*visits)++] = at->second;
}

// Visits a prefiltered rule that the scan did not stamp (stamping it, so that it is visited once).
void VisitUnstamped(ProtocolPrefilter& prefilter, const IndexedArray& indexed, const IDS_RULE* rule,
                    uint32_t* visits) {
    auto found = prefilter.ordinalOf.find(rule);
    if (found == prefilter.ordinalOf.end()) return;  // not prefiltered: among the plain slots
    uint32_t ordinal = found->second;
    if (prefilter.stamps[ordinal] == prefilter.generation) return;
    prefilter.stamps[ordinal] = prefilter.generation;
    VisitRule(indexed, ordinal, visits);
}

// A rule whose activation check changes state must be tried: it counts session packets while it holds
// active links, and a timed activation expires at its check. The activation state lists exactly
// those rules (kept by arming, counting and expiry).
void VisitActivations(const IDS_MATCH_CONTEXT& match, ProtocolPrefilter& prefilter,
                      const IndexedArray& indexed, uint32_t* visits) {
    for (uint32_t index : match.activation->live)
        VisitUnstamped(prefilter, indexed, IdsActivatedRule(*match.rules, index), visits);
}

// Merges the sorted visits with the array's plain slots into s_prefilter.slots, each slot once.
uint32_t MergeSlots(const IndexedArray& indexed, uint32_t visits) {
    uint32_t* begin = s_prefilter.visits.data();
    std::sort(begin, begin + visits);
    const uint32_t* plain = indexed.plainSlots.data();
    const uint32_t plainCount = static_cast<uint32_t>(indexed.plainSlots.size());
    uint32_t* out = s_prefilter.slots.data();
    uint32_t i = 0, j = 0, n = 0;
    while (i < visits || j < plainCount) {
        uint32_t next = j == plainCount || (i < visits && begin[i] < plain[j]) ? begin[i] : plain[j];
        if (n == 0 || out[n - 1] != next) out[n++] = next;
        if (i < visits && begin[i] == next) ++i;
        if (j < plainCount && plain[j] == next) ++j;
    }
    return n;
}

}  // namespace

void IdsBuildPrefilter(IDS_RULE_SET& rules) {
    ReleasePrefilter();                 // the databases serve one rule set at a time
    if (!FoldsAsciiUpperCase(rules)) {  // caseless literals would not equal the folded search
        ReportFailure("tcp and udp (fold table)");
        return;
    }
    if (hs_set_allocator(HeapAlloc, HeapFree) != HS_SUCCESS || hs_valid_platform() != HS_SUCCESS) {
        ReportFailure("tcp and udp (processor)");
        return;
    }
    size_t longest = 0;
    s_prefilter.owner = &rules;
    BuildOrReport(rules.tcpRules, rules.tcpPorts.candidateArrays, s_prefilter.tcp, "tcp", &longest);
    BuildOrReport(rules.udpRules, rules.udpPorts.candidateArrays, s_prefilter.udp, "udp", &longest);
    try {
        s_prefilter.visits.assign(longest, 0);
        s_prefilter.slots.assign(longest, 0);
    } catch (const std::bad_alloc&) {
        ReleasePrefilter();
        ReportFailure("tcp and udp");
    }
}

void IdsFreePrefilter(IDS_RULE_SET& rules) {
    if (s_prefilter.owner == &rules) ReleasePrefilter();  // else another set's, or none
}

namespace {

void ReleasePrefilter() {
    ReleaseProtocol(s_prefilter.tcp);
    ReleaseProtocol(s_prefilter.udp);
    if (s_prefilter.scratch != nullptr) hs_free_scratch(s_prefilter.scratch);
    PrefilterState released;
    released.forcePlain = s_prefilter.forcePlain;
    s_prefilter = std::move(released);
}

}  // namespace

void IdsFreePrefilterScratch(IDS_MATCH_CONTEXT& match) {
    match.prefilterScratch = nullptr;  // the scratch is still the prefilter's own (s_prefilter)
}

const uint32_t* IdsPrefilterSlots(IDS_MATCH_CONTEXT& match, uint32_t protocol, IDS_RULE* const* candidates,
                                  uint32_t* count) {
    ProtocolPrefilter* prefilter = PrefilterOf(protocol);
    if (s_prefilter.forcePlain || s_prefilter.owner != match.rules || prefilter == nullptr ||
        !prefilter->built)
        return nullptr;
    auto found = prefilter->arrays.find(candidates);
    if (found == prefilter->arrays.end()) return nullptr;
    const IndexedArray& indexed = found->second;
    if (!ScanPayload(match, *prefilter, indexed)) return nullptr;
    uint32_t visits = 0;
    for (uint32_t t = 0; t < prefilter->touchedCount; ++t) VisitRule(indexed, prefilter->touched[t], &visits);
    VisitActivations(match, *prefilter, indexed, &visits);
    *count = MergeSlots(indexed, visits);
    return s_prefilter.slots.data();
}

void IdsPrefilterForcePlainWalk(bool force) {
    s_prefilter.forcePlain = force;
}

bool IdsPrefilterBuilt(const IDS_RULE_SET& rules, uint32_t protocol) {
    if (s_prefilter.owner != &rules) return false;
    const ProtocolPrefilter* prefilter = PrefilterOf(protocol);
    return prefilter != nullptr && prefilter->built;
}
