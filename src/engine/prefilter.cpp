// Multi-pattern prefilter (IdsBuildPrefilter, IdsPrefilterSlots, IdsFreePrefilter). Per protocol: one
// Hyperscan literal database over the payload as it is (case-sensitive keys exact, the others caseless,
// which equals searching the upper-cased form with an upper-cased pattern) and one over the decoded
// payload ("H" keys). Each indexed candidate array maps every key literal to the slots of its rules in
// that array; a scan marks those slots in a bitmap, and the walk reads the bitmap in slot order together
// with the slots of the rules that are not prefiltered and of every rule whose activation check would
// change state.
#include "engine/prefilter.h"

#include <hs/hs.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <memory>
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

// Keys shorter than this occur in most payloads by chance: any longer entry of the rule is preferred.
constexpr uint32_t kShortKey = 3;

// A map from a 64-bit key to a 32-bit value, filled once at the build and then only read: open
// addressing in a power-of-two table at most half full, so a lookup is one or two probes.
class CDirectMap {
  public:
    void Reserve(size_t count) {
        size_t capacity = 2;
        while (capacity < count * 2) capacity *= 2;
        m_keys.assign(capacity, 0);
        m_values.assign(capacity, 0);
        m_mask = capacity - 1;
    }
    // `key` must not be present yet.
    void Insert(uint64_t key, uint32_t value) {
        size_t at = Home(key);
        while (m_keys[at] != 0) at = (at + 1) & m_mask;
        m_keys[at] = key + 1;
        m_values[at] = value;
    }
    const uint32_t* Find(uint64_t key) const {
        if (m_keys.empty()) return nullptr;
        for (size_t at = Home(key);; at = (at + 1) & m_mask) {
            if (m_keys[at] == key + 1) return &m_values[at];
            if (m_keys[at] == 0) return nullptr;
        }
    }

  private:
    size_t Home(uint64_t key) const {
        uint64_t mixed = (key + 1) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(mixed ^ (mixed >> 29)) & m_mask;
    }
    std::vector<uint64_t> m_keys;  // key + 1; 0 marks a free entry
    std::vector<uint32_t> m_values;
    size_t m_mask = 0;
};

// One literal database; its literals have the protocol-wide numbers [firstLiteral, + its count).
struct LiteralDatabase {
    hs_database_t* database = nullptr;
    uint32_t firstLiteral = 0;
};

// A candidate array of prefiltered rules: per key literal, the slots of its rules in this array.
struct IndexedArray {
    uint32_t words = 0;                           // 64-slot words of the array
    std::vector<uint64_t> plainBits;              // slots of the rules that are not prefiltered
    std::vector<uint64_t> plainSummary;           // bit w: plainBits[w] is not 0
    CDirectMap rangeOfLiteral;                    // literal -> its entry in `ranges`
    std::vector<uint32_t> ranges;                 // entry r: its slots are slots[ranges[r], ranges[r + 1])
    std::vector<uint32_t> slots;                  // rising within a range
    CDirectMap slotOfRule;                        // rule (address) -> slot, for the prefiltered rules
    bool scans[kDatabaseCount] = {false, false};  // the databases its rules need
};

// What a prefiltered rule is keyed on.
struct RuleKey {
    uint32_t literal;  // protocol-wide literal number
    uint32_t entry;    // 1-based content entry
};

struct ProtocolPrefilter {
    bool built = false;
    LiteralDatabase databases[kDatabaseCount];
    std::unordered_map<const IDS_RULE*, RuleKey> keyOf;
    std::unordered_map<IDS_RULE* const*, IndexedArray> arrays;  // by candidate array
};

void ReleaseProtocol(ProtocolPrefilter& prefilter) {
    for (LiteralDatabase& literals : prefilter.databases) {
        if (literals.database != nullptr) hs_free_database(literals.database);
    }
    prefilter = ProtocolPrefilter{};
}

}  // namespace

// The prefilter of a rule set (IDS_RULE_SET::prefilter): read-only once built, shared by every matcher
// of the set.
struct IDS_PREFILTER {
    ProtocolPrefilter tcp;
    ProtocolPrefilter udp;
    hs_scratch_t* prototype = nullptr;  // scratch that fits every database; each matcher clones it
    size_t longest = 0;                 // slots of the longest indexed array
    uint64_t buildId = 0;               // tells this build from a later one made at the same address
    IDS_PREFILTER_FAULTS faults;        // the build's failure injection, asked by the clones too

    IDS_PREFILTER() = default;
    IDS_PREFILTER(const IDS_PREFILTER&) = delete;
    IDS_PREFILTER& operator=(const IDS_PREFILTER&) = delete;
    ~IDS_PREFILTER() {
        ReleaseProtocol(tcp);
        ReleaseProtocol(udp);
        if (prototype != nullptr) hs_free_scratch(prototype);
    }
};

// A matcher's prefilter scratch (IDS_MATCH_CONTEXT::prefilterScratch), made for one build at a time:
// the scan scratch, the marked slots (a bitmap of the longest array, all 0 between packets, with a
// summary bit per non-zero word), the rising slot list handed to the walk, and the copy of the bytes
// being scanned.
struct IDS_PREFILTER_SCRATCH {
    const IDS_PREFILTER* builtFor = nullptr;
    uint64_t buildId = 0;
    bool failed = false;  // the scratch for that build could not be made (said once)
    hs_scratch_t* scan = nullptr;
    std::vector<uint64_t> marks;
    std::vector<uint64_t> markSummary;
    std::vector<uint32_t> slots;
    std::vector<uint8_t> scanned;  // grows to the longest form scanned, plus kScanSlack

    IDS_PREFILTER_SCRATCH() = default;
    IDS_PREFILTER_SCRATCH(const IDS_PREFILTER_SCRATCH&) = delete;
    IDS_PREFILTER_SCRATCH& operator=(const IDS_PREFILTER_SCRATCH&) = delete;
    ~IDS_PREFILTER_SCRATCH() {
        if (scan != nullptr) hs_free_scratch(scan);
    }
};

namespace {

const ProtocolPrefilter* PrefilterOf(const IDS_PREFILTER* prefilter, uint32_t protocol) {
    if (prefilter == nullptr) return nullptr;
    if (protocol == IDS_PROTO_TCP) return &prefilter->tcp;
    if (protocol == IDS_PROTO_UDP) return &prefilter->udp;
    return nullptr;
}

bool Fails(const IDS_PREFILTER_FAULTS& faults, uint32_t step, uint32_t protocol) {
    return faults.fails != nullptr && faults.fails(faults.context, step, protocol);
}

// ---- Key choice -------------------------------------------------------------------------------------

// The content list of a TCP or UDP rule that has content entries; null otherwise.
const IDS_CONTENT* ContentsOf(const IDS_RULE& rule) {
    if (rule.protocol == IDS_PROTO_TCP && (rule.tcp.tcpMask & IDS_TCP_CONTENT) != 0)
        return rule.tcp.contentList;
    if (rule.protocol == IDS_PROTO_UDP && (rule.udp.udpMask & IDS_UDP_CONTENT) != 0)
        return rule.udp.contentList;
    return nullptr;
}

bool IsDecoded(const IDS_CONTENT* entry) {
    return (entry->flags & IDS_CONTENT_HTTP) != 0;
}
bool IsCaseless(const IDS_CONTENT* entry) {
    return (entry->flags & IDS_CONTENT_CASE) == 0;
}

// An entry as a literal of its database: the bytes and whether letter case counts. Caseless patterns
// are upper-cased by the compiler, so equal texts are equal literals.
std::string LiteralText(const IDS_CONTENT* entry) {
    std::string text(reinterpret_cast<const char*>(entry->pattern), entry->length);
    text.push_back(IsCaseless(entry) ? 'i' : 's');
    text.push_back(IsDecoded(entry) ? 'h' : 'p');
    return text;
}

// How common the bytes of a pattern are in traffic: letters, digits and the punctuation of text
// protocols count 2, other printable bytes 1, the rest 0. Only breaks ties between equally long keys.
uint32_t ByteCommonness(const IDS_CONTENT* entry) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < entry->length; ++i) {
        uint8_t c = entry->pattern[i];
        bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        bool textPunctuation = c == ' ' || c == '/' || c == ':' || c == '.' || c == '-' || c == '=' ||
                               c == '&' || c == '?' || c == ',' || c == ';' || c == '\r' || c == '\n';
        sum += word || textPunctuation ? 2 : (c > 0x20 && c < 0x7F ? 1 : 0);
    }
    return sum;
}

// True when entry a makes a better key than entry b (both non-empty). The rule, in order: an entry
// shorter than kShortKey last; then the literal fewer rules of the protocol hold (a token that many
// rules carry, like a method or "User-Agent:", is one most requests carry too, and every hit of it
// costs all those rules a test); then the longer; then the rarer bytes; then the earlier entry.
bool BetterKey(const IDS_CONTENT* a, uint32_t aShared, const IDS_CONTENT* b, uint32_t bShared) {
    bool aShort = a->length < kShortKey;
    bool bShort = b->length < kShortKey;
    if (aShort != bShort) return bShort;
    if (aShared != bShared) return aShared < bShared;
    if (a->length != b->length) return a->length > b->length;
    return ByteCommonness(a) < ByteCommonness(b);
}

// Literal texts of one protocol while they are collected: each distinct literal once, with the number
// of rules that hold it.
struct LiteralCensus {
    std::unordered_map<std::string, uint32_t> rulesHolding;
};

void CountLiterals(IDS_RULE* list, LiteralCensus& census) {
    for (IDS_RULE* rule = list; rule != nullptr; rule = rule->next) {
        std::vector<std::string> seen;
        for (const IDS_CONTENT* entry = ContentsOf(*rule); entry != nullptr; entry = entry->next) {
            if (entry->length == 0) continue;
            std::string text = LiteralText(entry);
            if (std::find(seen.begin(), seen.end(), text) != seen.end()) continue;
            ++census.rulesHolding[text];
            seen.push_back(std::move(text));
        }
    }
}

// The rule's key entry and its 1-based number; null when it has no non-empty content entry.
const IDS_CONTENT* ChooseKey(const IDS_RULE& rule, const LiteralCensus& census, uint32_t* number) {
    const IDS_CONTENT* best = nullptr;
    uint32_t bestShared = 0;
    uint32_t k = 0;
    for (const IDS_CONTENT* entry = ContentsOf(rule); entry != nullptr; entry = entry->next) {
        ++k;
        if (entry->length == 0) continue;
        uint32_t shared = census.rulesHolding.at(LiteralText(entry));
        if (best != nullptr && !BetterKey(entry, shared, best, bestShared)) continue;
        best = entry;
        bestShared = shared;
        *number = k;
    }
    return best;
}

// ---- Databases ----------------------------------------------------------------------------------------

// The literals of one database while they are collected.
struct LiteralSet {
    std::unordered_map<std::string, uint32_t> idOf;
    std::vector<std::string> texts;  // without the two flag characters
    std::vector<uint32_t> flags;
};

uint32_t AddLiteral(LiteralSet& set, const IDS_CONTENT* entry) {
    std::string key = LiteralText(entry);
    auto [it, added] = set.idOf.emplace(key, static_cast<uint32_t>(set.texts.size()));
    if (added) {
        key.resize(key.size() - 2);
        set.texts.push_back(std::move(key));
        set.flags.push_back(HS_FLAG_SINGLEMATCH | (IsCaseless(entry) ? HS_FLAG_CASELESS : 0u));
    }
    return it->second;
}

// Compiles the literals into the database; false when the library refuses or the memory runs out.
// Hyperscan's compiler does not survive every failed allocation: under an address-space limit it was
// seen to crash inside hs_compile_lit_multi instead of answering HS_NOMEM. So a build first makes sure
// the compile's peak can be had at all, by asking the system for a block of about that size (never
// touched, given back at once): measured, the compile peaks below 3.5 KB per literal plus a few
// megabytes. (Asked of the system, not the heap: a sanitizer's heap would fill shadow memory for it.)
// Without that memory the protocol keeps the plain walk, as for any failed build.
constexpr size_t kCompileBytesPerLiteral = 4096;
constexpr size_t kCompileBaseBytes = size_t{32} << 20;

bool CompileMemoryAvailable(size_t literals) {
    return platform::AddressSpaceAvailable(kCompileBaseBytes + literals * kCompileBytesPerLiteral);
}

bool CompileLiterals(const LiteralSet& set, LiteralDatabase& literals, IDS_PREFILTER& owner,
                     uint32_t protocol) {
    const IDS_PREFILTER_FAULTS& faults = owner.faults;
    if (set.texts.empty()) return true;
    if (Fails(faults, IDS_PREFILTER_STEP_DATABASE, protocol)) return false;
    std::vector<const char*> expressions;
    std::vector<size_t> lengths;
    std::vector<uint32_t> ids;
    for (uint32_t i = 0; i < set.texts.size(); ++i) {
        expressions.push_back(set.texts[i].data());
        lengths.push_back(set.texts[i].size());
        ids.push_back(i);
    }
    if (!CompileMemoryAvailable(expressions.size())) return false;
    hs_compile_error_t* error = nullptr;
    hs_error_t result = hs_compile_lit_multi(expressions.data(), set.flags.data(), ids.data(), lengths.data(),
                                             static_cast<unsigned>(expressions.size()), HS_MODE_BLOCK,
                                             nullptr, &literals.database, &error);
    if (error != nullptr) hs_free_compile_error(error);
    if (result != HS_SUCCESS) {
        literals.database = nullptr;
        return false;
    }
    if (Fails(faults, IDS_PREFILTER_STEP_SCRATCH, protocol)) return false;
    return hs_alloc_scratch(literals.database, &owner.prototype) == HS_SUCCESS;
}

bool CompileDatabases(IDS_RULE* list, ProtocolPrefilter& prefilter, IDS_PREFILTER& owner, uint32_t protocol) {
    LiteralCensus census;
    CountLiterals(list, census);
    LiteralSet sets[kDatabaseCount];
    std::vector<const IDS_RULE*> decodedKeys;
    for (IDS_RULE* rule = list; rule != nullptr; rule = rule->next) {
        uint32_t number = 0;
        const IDS_CONTENT* key = ChooseKey(*rule, census, &number);
        if (key == nullptr) continue;
        uint32_t d = IsDecoded(key) ? kDecodedDatabase : kPayloadDatabase;
        prefilter.keyOf.emplace(rule, RuleKey{AddLiteral(sets[d], key), number});
        if (d == kDecodedDatabase) decodedKeys.push_back(rule);
    }
    // The decoded literals are numbered behind the payload ones.
    uint32_t firstDecoded = static_cast<uint32_t>(sets[kPayloadDatabase].texts.size());
    prefilter.databases[kDecodedDatabase].firstLiteral = firstDecoded;
    for (const IDS_RULE* rule : decodedKeys) prefilter.keyOf[rule].literal += firstDecoded;
    for (uint32_t d = 0; d < kDatabaseCount; ++d) {
        if (!CompileLiterals(sets[d], prefilter.databases[d], owner, protocol)) return false;
    }
    return true;
}

// ---- Candidate arrays ---------------------------------------------------------------------------------

uint32_t CandidateCount(IDS_RULE* const* array) {
    uint32_t k = 0;
    while (array[k] != nullptr && !IdsIsCandidatesEnd(array[k])) ++k;
    return k;
}

uint64_t RuleKeyOf(const IDS_RULE* rule) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(rule));
}

void SetBit(std::vector<uint64_t>& bits, uint32_t at) {
    bits[at >> 6] |= uint64_t{1} << (at & 63);
}

// The per-literal slot lists of an array from its (literal, slot) pairs, sorted.
void IndexLiterals(std::vector<std::pair<uint32_t, uint32_t>>& keyed, IndexedArray& indexed) {
    std::sort(keyed.begin(), keyed.end());
    uint32_t distinct = 0;
    for (size_t i = 0; i < keyed.size(); ++i) distinct += i == 0 || keyed[i].first != keyed[i - 1].first;
    indexed.rangeOfLiteral.Reserve(distinct);
    indexed.ranges.reserve(distinct + 1);
    for (size_t i = 0; i < keyed.size(); ++i) {
        if (i == 0 || keyed[i].first != keyed[i - 1].first) {
            indexed.rangeOfLiteral.Insert(keyed[i].first, static_cast<uint32_t>(indexed.ranges.size()));
            indexed.ranges.push_back(static_cast<uint32_t>(indexed.slots.size()));
        }
        indexed.slots.push_back(keyed[i].second);
    }
    indexed.ranges.push_back(static_cast<uint32_t>(indexed.slots.size()));
}

// The index of one array; false when it holds no prefiltered rule.
bool IndexArray(IDS_RULE* const* array, uint32_t k, const ProtocolPrefilter& prefilter,
                IndexedArray& indexed) {
    indexed.words = (k + 63) / 64;
    indexed.plainBits.assign(indexed.words, 0);
    indexed.plainSummary.assign((indexed.words + 63) / 64, 0);
    std::vector<std::pair<uint32_t, uint32_t>> keyed;
    for (uint32_t slot = 0; slot < k; ++slot) {
        auto found = prefilter.keyOf.find(array[slot]);
        if (found == prefilter.keyOf.end()) {
            SetBit(indexed.plainBits, slot);
            SetBit(indexed.plainSummary, slot >> 6);
            continue;
        }
        uint32_t literal = found->second.literal;
        keyed.emplace_back(literal, slot);
        bool decoded = literal >= prefilter.databases[kDecodedDatabase].firstLiteral;
        indexed.scans[decoded ? kDecodedDatabase : kPayloadDatabase] = true;
    }
    if (keyed.empty()) return false;
    indexed.slotOfRule.Reserve(keyed.size());
    for (const auto& [literal, slot] : keyed) indexed.slotOfRule.Insert(RuleKeyOf(array[slot]), slot);
    IndexLiterals(keyed, indexed);
    return true;
}

// Indexes every candidate array that is long enough and holds at least one prefiltered rule.
void IndexArrays(const IdsValueSet<IDS_CANDIDATE_ARRAY>& arrays, ProtocolPrefilter& prefilter,
                 size_t* longest) {
    for (uint32_t a = 0; a < arrays.Count(); ++a) {
        IDS_RULE* const* array = arrays.At(a);
        uint32_t k = CandidateCount(array);
        if (k < kIdsPrefilterMinCandidates || k == 0) continue;
        IndexedArray indexed;
        if (!IndexArray(array, k, prefilter, indexed)) continue;
        prefilter.arrays.emplace(array, std::move(indexed));
        if (k > *longest) *longest = k;
    }
}

bool BuildProtocol(IDS_RULE* list, const IdsValueSet<IDS_CANDIDATE_ARRAY>& arrays,
                   ProtocolPrefilter& prefilter, IDS_PREFILTER& owner) {
    if (list == nullptr || arrays.Count() == 0) return true;
    if (!CompileDatabases(list, prefilter, owner, list->protocol)) return false;
    if (Fails(owner.faults, IDS_PREFILTER_STEP_INDEX, list->protocol)) return false;
    IndexArrays(arrays, prefilter, &owner.longest);
    prefilter.built = !prefilter.arrays.empty();
    return true;
}

void ReportFailure(const char* protocol) {
    std::string line = std::string("Vorlane: no prefilter for ") + protocol + ", candidate rules are walked";
    IdsEmitDebug(line.c_str());
}

void BuildOrReport(IDS_RULE* list, const IdsValueSet<IDS_CANDIDATE_ARRAY>& arrays,
                   ProtocolPrefilter& prefilter, IDS_PREFILTER& owner, const char* name) {
    bool built = false;
    try {
        built = BuildProtocol(list, arrays, prefilter, owner);
    } catch (const std::bad_alloc&) {
        built = false;
    }
    if (built) return;
    ReleaseProtocol(prefilter);
    ReportFailure(name);
}

bool FoldsAsciiUpperCase(const IDS_RULE_SET& rules) {
    for (uint32_t c = 0; c < 256; ++c) {
        uint32_t upper = c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
        if (rules.foldTable[c] != upper) return false;
    }
    return true;
}

// ---- Per packet ----------------------------------------------------------------------------------

// Marks a slot of the packet's array for the walk.
void Mark(IDS_PREFILTER_SCRATCH& scratch, uint32_t slot) {
    uint64_t& word = scratch.marks[slot >> 6];
    if (word == 0) scratch.markSummary[slot >> 12] |= uint64_t{1} << ((slot >> 6) & 63);
    word |= uint64_t{1} << (slot & 63);
}

struct ScanContext {
    const IndexedArray* array;
    IDS_PREFILTER_SCRATCH* scratch;
    uint32_t firstLiteral;
};

int OnLiteral(unsigned int id, unsigned long long, unsigned long long, unsigned int, void* context) {
    const ScanContext& scan = *static_cast<const ScanContext*>(context);
    const IndexedArray& array = *scan.array;
    const uint32_t* range = array.rangeOfLiteral.Find(scan.firstLiteral + id);
    if (range == nullptr) return 0;  // a literal of rules in other arrays
    for (uint32_t i = array.ranges[*range]; i < array.ranges[*range + 1]; ++i)
        Mark(*scan.scratch, array.slots[i]);
    return 0;
}

// The literal scan reads a little past the end of what it is given (seen on processors with AVX-512
// VBMI: one or two bytes, a fault when the frame ends a page). So it scans a copy of the bytes that
// is followed by kScanSlack bytes of its own; the copy only grows, so a warm matcher allocates nothing.
constexpr size_t kScanSlack = 64;

const uint8_t* CopyForScan(IDS_PREFILTER_SCRATCH& scratch, const uint8_t* bytes, size_t length) {
    if (scratch.scanned.size() < length + kScanSlack) {
        try {
            scratch.scanned.assign(length + kScanSlack, 0);
        } catch (const std::bad_alloc&) {
            scratch.scanned = {};
            return nullptr;
        }
    }
    std::memcpy(scratch.scanned.data(), bytes, length);
    return scratch.scanned.data();
}

bool Scan(IDS_PREFILTER_SCRATCH& scratch, const ProtocolPrefilter& prefilter, const IndexedArray& indexed,
          uint32_t d, const uint8_t* bytes, int32_t length) {
    const LiteralDatabase& literals = prefilter.databases[d];
    if (literals.database == nullptr || length <= 0) return true;
    const uint8_t* copy = CopyForScan(scratch, bytes, static_cast<size_t>(length));
    if (copy == nullptr) return false;
    ScanContext context{&indexed, &scratch, literals.firstLiteral};
    hs_error_t result = hs_scan(literals.database, reinterpret_cast<const char*>(copy),
                                static_cast<unsigned int>(length), 0, scratch.scan, OnLiteral, &context);
    return result == HS_SUCCESS;
}

// Marks the slots of the rules whose key occurs in the forms the array needs; false when a form or a
// scan fails (the packet then takes the plain walk).
bool ScanPayload(IDS_MATCH_CONTEXT& match, const ProtocolPrefilter& prefilter, const IndexedArray& indexed) {
    IDS_PREFILTER_SCRATCH& scratch = *match.prefilterScratch;
    const IDS_PACKET& packet = match.packet;
    if (packet.payloadLength <= 0) return true;  // no non-empty literal occurs in an empty form
    if (indexed.scans[kPayloadDatabase] &&
        !Scan(scratch, prefilter, indexed, kPayloadDatabase, packet.payload, packet.payloadLength))
        return false;
    if (!indexed.scans[kDecodedDatabase]) return true;
    const uint8_t* decoded = nullptr;
    int32_t decodedLength = 0;
    if (!IdsDecodedPayload(match, &decoded, &decodedLength)) return false;
    return Scan(scratch, prefilter, indexed, kDecodedDatabase, decoded, decodedLength);
}

// A rule whose activation check changes state must be tried: it counts session packets while it holds
// active links, and a timed activation expires at its check. The activation state lists exactly those
// rules (kept by arming, counting and expiry).
void MarkActivations(const IDS_MATCH_CONTEXT& match, const IndexedArray& indexed) {
    for (uint32_t index : match.activation->live) {
        const uint32_t* slot = indexed.slotOfRule.Find(RuleKeyOf(IdsActivatedRule(*match.rules, index)));
        if (slot != nullptr) Mark(*match.prefilterScratch, *slot);  // else a plain slot, or in no slot here
    }
}

// Lists the marked and the plain slots, rising, into `out` (null: only clears), and clears the marks.
uint32_t TakeMarks(IDS_PREFILTER_SCRATCH& scratch, const IndexedArray& indexed, uint32_t* out) {
    uint32_t n = 0;
    for (uint32_t s = 0; s < indexed.plainSummary.size(); ++s) {
        uint64_t words = scratch.markSummary[s] | indexed.plainSummary[s];
        scratch.markSummary[s] = 0;
        for (; words != 0; words &= words - 1) {
            uint32_t w = s * 64 + static_cast<uint32_t>(std::countr_zero(words));
            uint64_t bits = scratch.marks[w] | indexed.plainBits[w];
            scratch.marks[w] = 0;
            for (; out != nullptr && bits != 0; bits &= bits - 1)
                out[n++] = w * 64 + static_cast<uint32_t>(std::countr_zero(bits));
        }
    }
    return n;
}

// Fits the scratch to the prefilter: a clone of its scan scratch and buffers for its longest array.
// False (with the scratch emptied) when memory runs out.
bool FitScratch(IDS_PREFILTER_SCRATCH& scratch, const IDS_PREFILTER& prefilter) {
    if (scratch.scan != nullptr) hs_free_scratch(scratch.scan);
    scratch.scan = nullptr;
    scratch.builtFor = &prefilter;
    scratch.buildId = prefilter.buildId;
    try {
        if (Fails(prefilter.faults, IDS_PREFILTER_STEP_MATCH_SCRATCH, 0)) throw std::bad_alloc();
        if (hs_clone_scratch(prefilter.prototype, &scratch.scan) != HS_SUCCESS) throw std::bad_alloc();
        size_t words = (prefilter.longest + 63) / 64;
        scratch.marks.assign(words, 0);
        scratch.markSummary.assign((words + 63) / 64, 0);
        scratch.slots.assign(prefilter.longest, 0);
    } catch (const std::bad_alloc&) {
        if (scratch.scan != nullptr) hs_free_scratch(scratch.scan);
        scratch.scan = nullptr;
        scratch.marks = {};
        scratch.markSummary = {};
        scratch.slots = {};
        return false;
    }
    return true;
}

// The match context's scratch for its rule set's prefilter, made on the first packet that needs it
// (and again after the context's rule set changed); null when it cannot be made (said once per build).
IDS_PREFILTER_SCRATCH* ScratchFor(IDS_MATCH_CONTEXT& match, const IDS_PREFILTER& prefilter) {
    IDS_PREFILTER_SCRATCH* scratch = match.prefilterScratch;
    if (scratch != nullptr && scratch->builtFor == &prefilter && scratch->buildId == prefilter.buildId)
        return scratch->failed ? nullptr : scratch;
    if (scratch == nullptr) {
        scratch = new (std::nothrow) IDS_PREFILTER_SCRATCH;
        if (scratch == nullptr) {
            ReportFailure("this packet (no memory for its scratch)");
            return nullptr;
        }
        match.prefilterScratch = scratch;
    }
    scratch->failed = !FitScratch(*scratch, prefilter);
    if (scratch->failed) ReportFailure("tcp and udp of this matcher (no memory for its scratch)");
    return scratch->failed ? nullptr : scratch;
}

const ProtocolPrefilter* BuiltPrefilterOf(const IDS_RULE_SET& rules, uint32_t protocol) {
    const ProtocolPrefilter* prefilter = PrefilterOf(rules.prefilter, protocol);
    return prefilter != nullptr && prefilter->built ? prefilter : nullptr;
}

// Build ids: the clock's ticks at the build, which a later build at the same address cannot repeat.
uint64_t NewBuildId() {
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

}  // namespace

void IdsBuildPrefilter(IDS_RULE_SET& rules, const IDS_PREFILTER_FAULTS& faults) {
    IdsFreePrefilter(rules);
    if (!FoldsAsciiUpperCase(rules)) {  // caseless literals would not equal the folded search
        ReportFailure("tcp and udp (fold table)");
        return;
    }
    if (hs_valid_platform() != HS_SUCCESS) {
        ReportFailure("tcp and udp (processor)");
        return;
    }
    IDS_PREFILTER* prefilter = new (std::nothrow) IDS_PREFILTER;
    if (prefilter == nullptr || Fails(faults, IDS_PREFILTER_STEP_INDEX, 0)) {
        delete prefilter;
        ReportFailure("tcp and udp");
        return;
    }
    prefilter->faults = faults;
    prefilter->buildId = NewBuildId();
    BuildOrReport(rules.tcpRules, rules.tcpPorts.candidateArrays, prefilter->tcp, *prefilter, "tcp");
    BuildOrReport(rules.udpRules, rules.udpPorts.candidateArrays, prefilter->udp, *prefilter, "udp");
    if (!prefilter->tcp.built && !prefilter->udp.built) {
        delete prefilter;  // nothing to scan for
        return;
    }
    rules.prefilter = prefilter;
}

void IdsFreePrefilter(IDS_RULE_SET& rules) {
    delete rules.prefilter;
    rules.prefilter = nullptr;
}

void IdsFreePrefilterScratch(IDS_MATCH_CONTEXT& match) {
    delete match.prefilterScratch;
    match.prefilterScratch = nullptr;
}

const uint32_t* IdsPrefilterSlots(IDS_MATCH_CONTEXT& match, uint32_t protocol, IDS_RULE* const* candidates,
                                  uint32_t* count) {
    const ProtocolPrefilter* prefilter = BuiltPrefilterOf(*match.rules, protocol);
    if (prefilter == nullptr) return nullptr;
    auto found = prefilter->arrays.find(candidates);
    if (found == prefilter->arrays.end()) return nullptr;
    IDS_PREFILTER_SCRATCH* scratch = ScratchFor(match, *match.rules->prefilter);
    if (scratch == nullptr) return nullptr;
    const IndexedArray& indexed = found->second;
    if (!ScanPayload(match, *prefilter, indexed)) {
        TakeMarks(*scratch, indexed, nullptr);
        return nullptr;
    }
    MarkActivations(match, indexed);
    *count = TakeMarks(*scratch, indexed, scratch->slots.data());
    return scratch->slots.data();
}

uint32_t IdsPrefilterKeyEntry(const IDS_RULE_SET& rules, const IDS_RULE* rule) {
    const ProtocolPrefilter* prefilter = BuiltPrefilterOf(rules, rule->protocol);
    if (prefilter == nullptr) return 0;
    auto found = prefilter->keyOf.find(rule);
    return found != prefilter->keyOf.end() ? found->second.entry : 0;
}

bool IdsPrefilterBuilt(const IDS_RULE_SET& rules, uint32_t protocol) {
    return BuiltPrefilterOf(rules, protocol) != nullptr;
}
