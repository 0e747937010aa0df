// IdsLintRuleText: the rule text compiled aside under a compile observer, then the compiled rules
// examined one by one and in pairs (a rule that an earlier, wider rule always hides).
#include "engine/lint.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "engine/clause_table.h"
#include "engine/clauses.h"
#include "engine/compile_observer.h"
#include "engine/compiler.h"
#include "engine/matcher.h"
#include "engine/port_tables.h"
#include "platform/platform.h"
#include "regex/regex.h"

namespace {

using namespace lint_code;

// Rule text is checked for mistakes without touching a running configuration. IdsLintRuleText
// compiles it in a context of its own while CLintObserver notes what the compiler skips, reads
// differently or rejects. If that yields rules, CRuleChecks examines each one alone and then
// searches for rules hidden by earlier ones. The observer also supplies the line and the regular
// expression texts of a rule by its id, so it has to outlive the checks, as do the compiled lists.
// Both add to one list of findings, which is sorted by rule at the end.
constexpr uint32_t kProtocols[] = {IDS_PROTO_TCP, IDS_PROTO_UDP, IDS_PROTO_ICMP};

const char* ProtocolName(uint32_t protocol) {
    switch (protocol) {
        case IDS_PROTO_TCP:
            return "tcp";
        case IDS_PROTO_UDP:
            return "udp";
        case IDS_PROTO_ICMP:
            return "icmp";
        default:
            return "?";
    }
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameIgnoringCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (LowerAscii(*a) != LowerAscii(*b)) return false;
    }
    // At least one string has ended here, so this is true only when both have: "ack" and "ac"
    // differ.
    return *a == *b;
}

// Edit distance of two words, letter case ignored.
size_t Distance(const std::string& a, const std::string& b) {
    // Only one row of the distance table is kept: row[j] is the distance between the part of a
    // read so far and the first j letters of b.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten: it is the cell above now and the diagonal cell for
            // the next column.
            const size_t above = row[j];
            const size_t change = diagonal + (LowerAscii(a[i - 1]) == LowerAscii(b[j - 1]) ? 0 : 1);
            // The cheapest of dropping a letter of a, inserting one of b, or changing one (free
            // when they are equal). A swap such as "ttl" and "tlt" costs 2.
            row[j] = std::min({above + 1, row[j - 1] + 1, change});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Options of other IDS rule languages that rule authors bring along, with what Vorlane writes for them
// (the translation table of docs/rules.md).
struct ForeignOption {
    const char* word;
    // Goes into parentheses in OnUnknownClause's message, so it is a phrase without a full stop.
    const char* translation;
};

constexpr ForeignOption kForeignOptions[] = {
    {"nocase", "leave out C: a content entry ignores letter case unless C is given"},
    {"pcre", "regexpcontent = \"...\", a small dialect that matches whole windows"},
    {"uricontent", "H on the content entry (content = \"...\" H): it decodes %XX of the whole request"},
    {"http_uri", "H on the content entry (content = \"...\" H): it decodes %XX of the whole request"},
    {"offset", "(offset, depth) behind the content entry"},
    {"depth", "(offset, depth) behind the content entry"},
    {"within", "the depth of the later content entry: content = \"a\", content = \"b\" (0, 10)"},
    {"flags", "tcp_flag = syn (exactly these flags) or tcp_flag & syn|ack (at least these)"},
    {"itype", "type in an icmp rule"},
    {"icode", "code in an icmp rule"},
    {"dsize", "none for the payload size; tot_len compares the IP total length"},
    {"flow", "host_type = PASSIVE (to the host) or ACTIVE (from the host)"},
    {"sid", "the signature's Id in the profile"},
};

// What Vorlane writes for an option of another rule language, or null.
const char* ForeignTranslation(const std::string& word);

bool HasKeyword(uint32_t protocol, const char* word) {
    for (const char* keyword : IdsClauseKeywords(protocol)) {
        if (SameIgnoringCase(keyword, word)) return true;
    }
    return false;
}

const char* ForeignTranslation(const std::string& word) {
    for (const ForeignOption& option : kForeignOptions) {
        if (SameIgnoringCase(option.word, word.c_str())) return option.translation;
    }
    return nullptr;
}

// The address is in network order, so its bytes lie in memory as they are written, whatever the
// host's byte order: 127, 0, 0, 1. The longest result needs 16 bytes with its zero.
std::string Dotted(uint32_t address) {
    uint8_t bytes[4];
    std::memcpy(bytes, &address, sizeof bytes);
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

int MaskBits(uint32_t mask) {
    uint8_t bytes[4];
    std::memcpy(bytes, &mask, sizeof bytes);
    int bits = 0;
    for (uint8_t byte : bytes) bits += __builtin_popcount(byte);
    return bits;
}

std::string EntryText(const IDS_ADDR_MASK* entry) {
    return (entry->exclude ? "-" : "") + Dotted(entry->address) + "/" + std::to_string(MaskBits(entry->mask));
}

// An IPv6 entry as the rule language writes it: -"2001:db8::/32".
std::string Entry6Text(const uint8_t address[16], uint32_t prefixBits, bool exclude) {
    // Starts as an empty string, so the text is valid even if the conversion writes nothing.
    char text[platform::kInet6TextMax] = "";
    platform::InetNtop6(address, text, sizeof text);
    return std::string(exclude ? "-" : "") + "\"" + text + "/" + std::to_string(prefixBits) + "\"";
}

// A text for messages: printable bytes as they are, others as \xHH, cut after 40 bytes. A regular
// expression keeps its backslashes: it is taken as written, and \xHH there is the same byte.
std::string Printable(const uint8_t* bytes, size_t length, bool asWritten = false) {
    std::string text;
    for (size_t i = 0; i < length && i < 40; ++i) {
        const uint8_t c = bytes[i];
        // A double quote is escaped too, because the messages put this text between quotes: the
        // bytes 41 22 0A become A\x22\x0A.
        if (c >= 0x20 && c < 0x7F && c != '"' && (c != '\\' || asWritten)) {
            text += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            text += escape;
        }
    }
    // The cut counts input bytes, not output characters: 40 escaped bytes still give 160
    // characters before the dots.
    if (length > 40) text += "...";
    return text;
}

// Goes by the size and not by a terminating zero, so a zero byte inside the text shows as \x00.
std::string Printable(const std::string& text, bool asWritten = false) {
    return Printable(reinterpret_cast<const uint8_t*>(text.data()), text.size(), asWritten);
}

// The token as the compiler's error record shows it.
std::string TokenText(const IDS_TOKEN* token) {
    // Numbers, words and punctuation carry a trailing space and operators do not, so the number 80
    // gives "80 " inside the quotes of the error text.
    if (token == nullptr) return {};
    switch (token->type) {
        case IDS_TOK_NUMBER:
            return std::to_string(token->value) + " ";
        case IDS_TOK_WORD:
            return std::string(token->text != nullptr ? token->text : "") + " ";
        case IDS_TOK_PUNCT:
            return std::string(1, static_cast<char>(token->value)) + " ";
        case IDS_TOK_OPERATOR:
            return IdsOperatorText(token->value);
        default:
            return {};
    }
}

// ---- What the compile meets --------------------------------------------------------------------

class CLintObserver : public ICompileObserver {
  public:
    // Only a reference is kept: the vector must outlive the observer, and CRuleChecks later
    // appends to the same one.
    explicit CLintObserver(std::vector<IdsLintFinding>& findings) : m_findings(findings) {}

    void OnStatement(const IDS_TOKEN* first) override {
        // Reset for each statement, so what is found in a macro is filed under rule 0 and not
        // under the rule before it.
        m_rule = 0;
        m_protocol = 0;
        if (IdsSameWord(first, "rule")) {
            // Rule statements are numbered from 1 in text order. LineOf is later asked with a
            // compiled rule's ruleId, so the two numberings have to agree.
            m_rule = ++m_ruleCount;
            m_ruleLines.resize(m_rule + 1);
            m_ruleLines[m_rule] = first->line;
            const IDS_TOKEN* protocol = first->next;
            for (uint32_t candidate : kProtocols) {
                // m_protocol stays 0 when the word after "rule" names none of the three protocols.
                if (IdsSameWord(protocol, ProtocolName(candidate))) m_protocol = candidate;
            }
            // Patterns gather here while the rule's clauses are read, until OnRule files them;
            // leftovers of a previous rule must not be mixed in.
            m_regexes.clear();
        }
        // Has to come after m_rule is set, because Add files its findings under that number and
        // the message says "rule" or "macro" by it.
        FindUndefinedVariables(first);
    }

    void OnRule(const IDS_RULE* rule) override {
        // Grown on demand by rule id; ids in between get empty lists, and RegexesOf answers ids
        // past the end with an empty list as well.
        if (rule->ruleId >= m_ruleRegexes.size()) m_ruleRegexes.resize(rule->ruleId + 1);
        m_ruleRegexes[rule->ruleId] = m_regexes;
    }

    void OnUnknownClause(const IDS_TOKEN* keyword) override {
        // Three explanations are tried in turn: a keyword of another protocol, an option of
        // another rule language, and last the nearest known keyword.
        const std::string word = keyword->text != nullptr ? keyword->text : "";
        std::string owners;
        for (uint32_t other : kProtocols) {
            if (other == m_protocol || !HasKeyword(other, word.c_str())) continue;
            // The rule's own protocol is left out, so two names at most come together and " and "
            // is enough to join them: "tcp and udp".
            owners += owners.empty() ? ProtocolName(other) : std::string(" and ") + ProtocolName(other);
        }
        if (!owners.empty()) {
            Add(kOtherProtocolClause, keyword->line,
                "clause \"" + word + "\" belongs to " + owners + " rules; " +
                    (m_protocol == IDS_PROTO_ICMP ? "an " : "a ") + ProtocolName(m_protocol) +
                    " rule skips it");
            return;
        }
        std::vector<const char*> known = IdsClauseKeywords(m_protocol);
        // Asking with protocol 0 adds the IP clauses, so that a misspelt one of those can be
        // suggested too.
        for (const char* ip : IdsClauseKeywords(0)) known.push_back(ip);
        const char* nearest = nullptr;
        size_t best = std::numeric_limits<size_t>::max();
        for (const char* candidate : known) {
            const size_t distance = Distance(word, candidate);
            // Strictly smaller, so the first of several equally near keywords is suggested.
            if (distance < best) {
                best = distance;
                nearest = candidate;
            }
        }
        std::string message = "clause \"" + word + "\" is no " + ProtocolName(m_protocol) +
                              " keyword: the compiler skips it up to the next ',' or ';'";
        // A known option of another language wins over the nearest keyword, which would only
        // resemble it by spelling.
        if (const char* translation = ForeignTranslation(word); translation != nullptr) {
            message += std::string(" (an option of another rule language; in Vorlane: ") + translation + ")";
        } else if (nearest != nullptr) {
            message += std::string(" (did you mean \"") + nearest + "\"?)";
        }
        Add(kUnknownClause, keyword->line, message);
    }

    void OnPortNumber(const IDS_TOKEN* number) override {
        // Above this limit the message names the low 16 bits: 65616 is reported as read as port
        // 80.
        if (number->value <= 0xFFFF) return;
        Add(kPortAbove65535, number->line,
            "port " + std::to_string(number->value) + " is above 65535: it is read as port " +
                std::to_string(number->value & 0xFFFF));
    }

    // The text is copied into a string, so the checks after the compile do not depend on the
    // tokens still being there.
    void OnRegex(const IDS_TOKEN* pattern) override { m_regexes.emplace_back(pattern->text, pattern->line); }

    void OnError(int32_t line, const char* message, const IDS_TOKEN* token) override {
        if (m_errorSeen) return;
        // Set before the line and message are looked at: an error without them still counts as the
        // first one, and later errors stay out, as with IdsReportError.
        m_errorSeen = true;
        if (line == 0 || message == nullptr) return;
        std::string text;
        // A token of type 0 is an empty record, so the message then names no word.
        if (token != nullptr && token->type != 0) text = "Error in word \"" + TokenText(token) + "\", ";
        text += "In line " + std::to_string(line) + ": " + message;
        IdsLintFinding finding;
        finding.error = true;
        finding.rule = m_rule;
        finding.line = line;
        finding.code = kCompileError;
        finding.message = text;
        m_findings.push_back(finding);
    }

    // The line on which a rule statement starts.
    int32_t LineOf(uint32_t rule) const { return rule < m_ruleLines.size() ? m_ruleLines[rule] : 0; }

    // The regular expressions of each rule, with their lines, in clause order.
    const std::vector<std::pair<std::string, int32_t>>& RegexesOf(uint32_t rule) const {
        // One shared empty list lets the function return a reference even for a rule that has no
        // entry.
        static const std::vector<std::pair<std::string, int32_t>> kNone;
        return rule < m_ruleRegexes.size() ? m_ruleRegexes[rule] : kNone;
    }

  private:
    // A '$' reference still in the statement when it starts names no variable defined before it.
    void FindUndefinedVariables(const IDS_TOKEN* first) {
        std::set<std::string> named;
        for (const IDS_TOKEN* token = first; token != nullptr; token = token->next) {
            if (token->type != IDS_TOK_PUNCT) continue;
            // The token list runs on into the following statements, so the walk must stop at the
            // end of this one.
            if (token->value == ';') break;
            if (token->value != '$' || token->next == nullptr || token->next->type != IDS_TOK_WORD) continue;
            const std::string name = token->next->text;
            // A name used several times in one statement is reported once, at its first place.
            if (!named.insert(name).second) continue;
            Add(kUndefinedVariable, token->line,
                "$" + name + " is not defined: no enabled macro before this " +
                    (m_rule != 0 ? "rule" : "macro") + " is named " + name);
        }
    }

    // Used for everything except compile errors, which OnError builds itself with the error mark
    // set.
    void Add(const char* code, int32_t line, const std::string& message) {
        IdsLintFinding finding;
        finding.rule = m_rule;
        finding.line = line;
        finding.code = code;
        finding.message = message;
        m_findings.push_back(finding);
    }

    std::vector<IdsLintFinding>& m_findings;
    // The rule statement being compiled; 0 during a macro.
    uint32_t m_rule = 0;
    // Never set back, so numbers run on across the whole text.
    uint32_t m_ruleCount = 0;
    uint32_t m_protocol = 0;
    bool m_errorSeen = false;
    // Patterns of the rule being compiled, each with its line; OnRule copies them to
    // m_ruleRegexes.
    std::vector<std::pair<std::string, int32_t>> m_regexes;
    // Indexed by ruleId.
    std::vector<std::vector<std::pair<std::string, int32_t>>> m_ruleRegexes;
    // Indexed by rule number; slot 0 is unused.
    std::vector<int32_t> m_ruleLines;
};

// ---- Parts of a compiled rule ------------------------------------------------------------------

bool HasDest(const IDS_RULE* rule) {
    if (rule->protocol == IDS_PROTO_TCP) return (rule->tcp.tcpMask & IDS_TCP_DEST) != 0;
    if (rule->protocol == IDS_PROTO_UDP) return (rule->udp.udpMask & IDS_UDP_DEST) != 0;
    // An ICMP rule has no ports. DestSet relies on this answer to stay away from the port lists.
    return false;
}

bool HasSource(const IDS_RULE* rule) {
    if (rule->protocol == IDS_PROTO_TCP) return (rule->tcp.tcpMask & IDS_TCP_SOURCE) != 0;
    if (rule->protocol == IDS_PROTO_UDP) return (rule->udp.udpMask & IDS_UDP_SOURCE) != 0;
    return false;
}

const IDS_PORT_RANGE* DestPorts(const IDS_RULE* rule) {
    // Whatever is not TCP is read as UDP, so ICMP rules must be kept out beforehand; the same
    // holds for SourcePorts.
    return rule->protocol == IDS_PROTO_TCP ? rule->tcp.dstPorts : rule->udp.dstPorts;
}

const IDS_PORT_RANGE* SourcePorts(const IDS_RULE* rule) {
    return rule->protocol == IDS_PROTO_TCP ? rule->tcp.srcPorts : rule->udp.srcPorts;
}

bool AppOnly(const IDS_RULE* rule) {
    // A rule that is limited to applications and names no destination port; CheckAppOnly looks for
    // such rules that cannot be reached.
    return rule->protocol != IDS_PROTO_ICMP && rule->appList != nullptr && !HasDest(rule);
}

bool IsPattern(const char* name) {
    return std::strpbrk(name, "*?") != nullptr;
}

// Port sets as sorted, merged inclusive ranges.
using PortRanges = std::vector<std::pair<uint32_t, uint32_t>>;

PortRanges Normalized(PortRanges ranges) {
    // Sorted by low end, so that one pass can merge each range into the last one kept.
    std::sort(ranges.begin(), ranges.end());
    PortRanges merged;
    for (const auto& range : ranges) {
        // The + 1 joins neighbours as well as overlaps: 80-80 and 81-90 become 80-90. Within
        // depends on this, as it looks for one single range that holds another.
        if (!merged.empty() && range.first <= merged.back().second + 1) {
            // The maximum is needed because a range may lie inside the last one: 1-100 followed by
            // 5-10 stays 1-100.
            merged.back().second = std::max(merged.back().second, range.second);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

const PortRanges kAllPorts = {{0, 0xFFFF}};

// The destination ports a rule stands in the tables for.
PortRanges DestSet(const IDS_RULE* rule) {
    // Without a dest clause the rule stands under every port.
    if (!HasDest(rule)) return kAllPorts;
    PortRanges ranges;
    for (const IDS_PORT_RANGE* entry = DestPorts(rule); entry != nullptr; entry = entry->next) {
        // Port 0 gets no special meaning here, unlike in SourceSet. A reversed range holds no port
        // and is left out, so a rule can end with an empty set and stand in no candidate array.
        if (entry->kind == IDS_PORT_SINGLE) ranges.emplace_back(entry->low, entry->low);
        if (entry->kind == IDS_PORT_RANGE_KIND && entry->low <= entry->high)
            ranges.emplace_back(entry->low, entry->high);
    }
    return Normalized(ranges);
}

// The source ports a rule passes (a single port 0 passes any).
PortRanges SourceSet(const IDS_RULE* rule) {
    if (!HasSource(rule)) return kAllPorts;
    PortRanges ranges;
    for (const IDS_PORT_RANGE* entry = SourcePorts(rule); entry != nullptr; entry = entry->next) {
        // One such entry makes the others irrelevant, so the walk ends at once.
        if (entry->kind == IDS_PORT_SINGLE && entry->low == 0) return kAllPorts;
        if (entry->kind == IDS_PORT_SINGLE) ranges.emplace_back(entry->low, entry->low);
        if (entry->kind == IDS_PORT_RANGE_KIND && entry->low <= entry->high)
            ranges.emplace_back(entry->low, entry->high);
    }
    return Normalized(ranges);
}

// Both sets must be normalized. An empty inner set lies within any set.
bool Within(const PortRanges& inner, const PortRanges& outer) {
    for (const auto& range : inner) {
        const bool held = std::any_of(outer.begin(), outer.end(), [&range](const auto& wide) {
            return wide.first <= range.first && range.second <= wide.second;
        });
        if (!held) return false;
    }
    return true;
}

// Whether a comparison that R holds makes S's comparison hold too (conservative).
bool Implies(uint32_t rOp, int32_t rValue, uint32_t sOp, int32_t sValue) {
    // R fixes the value, so S's comparison is simply tried on it: R "= 5" implies S "< 10".
    if (rOp == IDS_OP_EQ) return IdsCompare(sOp, sValue, rValue);
    // v < a is v <= a - 1, v > a is v >= a + 1 (within the signed range)
    auto normalize = [](uint32_t& op, int64_t& value) {
        if (op == IDS_OP_LT) {
            op = IDS_OP_LE;
            value -= 1;
        } else if (op == IDS_OP_GT) {
            op = IDS_OP_GE;
            value += 1;
        }
    };
    // 64 bits wide, so that taking or adding 1 cannot overflow at the ends of the 32-bit range.
    int64_t r = rValue, s = sValue;
    normalize(rOp, r);
    normalize(sOp, s);
    // Bounds in opposite directions never imply each other, and a range in R cannot fix the single
    // value an S with "=" wants.
    if (rOp != sOp) return false;
    switch (rOp) {
        case IDS_OP_LE:
            // R "< 10" has become "<= 9", which implies S "<= 9" or "<= 20" but not "<= 8".
            return r <= s;
        case IDS_OP_GE:
            return r >= s;
        case IDS_OP_AND:
            // S may ask only for bits that R asks for too: with R at 0x12 and S at 0x02, 0x02 &
            // ~0x12 is 0, so S is implied. The other way round 0x10 remains.
            return (static_cast<uint32_t>(sValue) & ~static_cast<uint32_t>(rValue)) == 0;
        default:
            return false;
    }
}

// S's comparison, when S has it, is implied by R's.
bool ComparisonCovers(bool sHas, uint32_t sOp, int32_t sValue, bool rHas, uint32_t rOp, int32_t rValue) {
    // Without a test S passes every value. If S tests and R does not, R lets values through that S
    // may refuse.
    if (!sHas) return true;
    return rHas && Implies(rOp, rValue, sOp, sValue);
}

// The entries of an address list seen so far, by mask (a list has at most 33 masks, /0 to /32), so
// that the first earlier entry covering an entry is found without walking the list again.
class CEarlierEntries {
  public:
    // The first earlier entry that holds every address the entry holds, or null.
    const IDS_ADDR_MASK* FirstCovering(const IDS_ADDR_MASK* entry) const {
        const Seen* first = nullptr;
        for (const auto& [mask, entries] : m_byMask) {
            // Only a mask whose bits all lie in the entry's mask can cover it: a /8 may cover a
            // /24, never the reverse.
            if ((mask & entry->mask) != mask) continue;
            const auto found = entries.find(entry->address & mask);
            if (found != entries.end() && (first == nullptr || found->second.index < first->index))
                first = &found->second;
        }
        return first != nullptr ? first->entry : nullptr;
    }

    // An entry with address bits outside its mask covers nothing.
    void Add(const IDS_ADDR_MASK* entry) {
        if ((entry->address & ~entry->mask) == 0)
            m_byMask[entry->mask].emplace(entry->address, Seen{m_count, entry});  // the first one stays
        // Counts even when nothing was stored, so indexes keep the order of the list.
        ++m_count;
    }

  private:
    struct Seen {
        size_t index;
        const IDS_ADDR_MASK* entry;
    };
    std::map<uint32_t, std::unordered_map<uint32_t, Seen>> m_byMask;
    size_t m_count = 0;
};

// The order is compared too, because the first entry that holds an address decides. Equal sets in
// another order count as different, which at worst loses a finding.
bool SameAddresses(const IDS_ADDR_MASK* a, const IDS_ADDR_MASK* b) {
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        if (a->address != b->address || a->mask != b->mask || a->exclude != b->exclude) return false;
    }
    return a == nullptr && b == nullptr;
}

bool SameContent(const IDS_CONTENT* a, const IDS_CONTENT* b) {
    // The lengths are compared first, so memcmp runs only when both patterns have that many bytes.
    return a->length == b->length && a->flags == b->flags && a->windowFlags == b->windowFlags &&
           a->offset == b->offset && a->depth == b->depth &&
           std::memcmp(a->pattern, b->pattern, a->length) == 0;
}

// S's contents are the first contents of R's.
bool ContentPrefix(const IDS_CONTENT* s, const IDS_CONTENT* r) {
    // An S without contents fits any R. S {a} fits R {a, b}, while S {a, b} does not fit R {a},
    // because r runs out first.
    for (; s != nullptr; s = s->next, r = r->next) {
        if (r == nullptr || !SameContent(s, r)) return false;
    }
    return true;
}

bool AppsHeld(const IDS_APP_NAME* s, const IDS_APP_NAME* r) {
    // No list in S means any application; a list in S against none in R means R may match
    // applications S refuses.
    if (s == nullptr) return true;
    if (r == nullptr) return false;
    for (; r != nullptr; r = r->next) {
        bool found = false;
        // Names are compared as text, patterns included: "*.exe" in S is not taken to hold "a.exe"
        // in R. That errs on the side of reporting nothing.
        for (const IDS_APP_NAME* name = s; name != nullptr && !found; name = name->next)
            found = SameIgnoringCase(name->name, r->name);
        if (!found) return false;
    }
    return true;
}

bool HasIpv6Entries(const IDS_RULE* rule) {
    return rule->srcAddr6List != nullptr || rule->dstAddr6List != nullptr;
}

// S matches every frame that R matches, apart from the candidate order (conservative: rules with IPv6
// address entries are not compared, and an icmp6 rule covers no icmp rule nor the other way about).
bool Covers(const IDS_RULE* s, const IDS_RULE* r) {
    // A rule for one host type can cover only rules of that same type; S without a host type
    // covers all of them.
    if (s->hostType != IDS_HOST_ANY && s->hostType != r->hostType) return false;
    if (HasIpv6Entries(s) || HasIpv6Entries(r)) return false;
    if (s->protocol == IDS_PROTO_ICMP && s->icmp.icmpv6 != r->icmp.icmpv6) return false;
    // Both rules come from the list of one protocol, so the part chosen by S's protocol fits R as
    // well.
    for (IdsClausePart part : {IdsClausePart::kIp, IdsProtocolPart(s->protocol)}) {
        const uint32_t sMask = IdsPartMask(*s, part), rMask = IdsPartMask(*r, part);
        for (const IdsClause& clause : IdsClausesOf(part)) {
            if (!IdsIsTested(clause) || !IdsIsComparison(clause)) continue;  // stored only: no test
            const IdsComparisonValue sc = IdsReadComparison(clause, *s), rc = IdsReadComparison(clause, *r);
            if (!ComparisonCovers((sMask & clause.bit) != 0, sc.op, sc.value, (rMask & clause.bit) != 0,
                                  rc.op, rc.value))
                return false;
        }
    }
    for (const IdsClause& clause : IdsClausesOf(IdsClausePart::kIp)) {
        if (clause.kind != IdsClauseKind::kAddressList || (s->ipMask & clause.bit) == 0) continue;
        // S is limited to certain addresses and R is not, so R matches frames that S refuses.
        if ((r->ipMask & clause.bit) == 0) return false;
        if (!SameAddresses(IdsAddressListOf(*s, clause), IdsAddressListOf(*r, clause))) return false;
    }
    if (!AppsHeld(s->appList, r->appList)) return false;
    // Destination ports are not compared here: EarlierEverywhere already demands that S stands
    // before R in every candidate array R belongs to.
    if (s->protocol != IDS_PROTO_ICMP && !Within(SourceSet(r), SourceSet(s))) return false;
    // An S with a regular expression is never said to cover anything, as no comparison of
    // expressions is made. One in R only narrows R and does no harm.
    return IdsRuleRegexes(s) == nullptr && ContentPrefix(IdsRuleContents(s), IdsRuleContents(r));
}

// ---- The checks ----------------------------------------------------------------------------------

class CRuleChecks {
  public:
    CRuleChecks(const IdsRuleLists& lists, const IdsLintOptions& options, const CLintObserver& observer,
                std::vector<IdsLintFinding>& findings)
        : m_options(options), m_observer(observer), m_findings(findings) {
        for (IDS_RULE* list : {lists.tcp, lists.udp, lists.icmp}) {
            // The list's first rule tells the slot. An empty list is mapped to the last slot but
            // adds nothing to it.
            std::vector<IDS_RULE*>& rules = m_byProtocol[Index(list != nullptr ? list->protocol : 0)];
            for (IDS_RULE* rule = list; rule != nullptr; rule = rule->next) rules.push_back(rule);
        }
    }

    void Run() {
        for (const auto& rules : m_byProtocol) {
            for (const IDS_RULE* rule : rules) CheckRule(rule);
        }
        // Hiding is searched per protocol, since rules of different protocols stand in separate
        // lists.
        for (uint32_t protocol : kProtocols) CheckShadowing(protocol);
    }

  private:
    static size_t Index(uint32_t protocol) {
        return protocol == IDS_PROTO_TCP ? 0 : protocol == IDS_PROTO_UDP ? 1 : 2;
    }

    void Add(const IDS_RULE* rule, const char* code, const std::string& message, int32_t line = 0,
             uint32_t other = 0) {
        IdsLintFinding finding;
        finding.rule = rule->ruleId;
        finding.line = line != 0 ? line : m_observer.LineOf(rule->ruleId);
        finding.otherRule = other;
        finding.code = code;
        finding.message = message;
        m_findings.push_back(finding);
    }

    void CheckRule(const IDS_RULE* rule) {
        if (rule->msg == nullptr)
            Add(rule, kMissingMsg, "the rule has no msg clause: its events carry no message");
        CheckPorts(rule);
        CheckAddresses(rule, rule->srcAddrList, rule->srcAddr6List, (rule->ipMask & IDS_IP_SADDR) != 0,
                       "saddr");
        CheckAddresses(rule, rule->dstAddrList, rule->dstAddr6List, (rule->ipMask & IDS_IP_DADDR) != 0,
                       "daddr");
        CheckContents(rule);
        CheckRegexes(rule);
        CheckHostType(rule);
        CheckAppOnly(rule);
    }

    void CheckPorts(const IDS_RULE* rule) {
        // Needed before SourcePorts and DestPorts, which would read an ICMP rule as UDP.
        if (rule->protocol == IDS_PROTO_ICMP) return;
        for (const IDS_PORT_RANGE* list : {SourcePorts(rule), DestPorts(rule)}) {
            for (const IDS_PORT_RANGE* entry = list; entry != nullptr; entry = entry->next) {
                if (entry->kind != IDS_PORT_RANGE_KIND || entry->low <= entry->high) continue;
                Add(rule, kPortRangeReversed,
                    "port range " + std::to_string(entry->low) + "-" + std::to_string(entry->high) +
                        " is reversed and holds no port");
            }
        }
    }

    // list6: the same clause's IPv6 entries (IPv6 frames may pass where no IPv4 entry lets one).
    void CheckAddresses(const IDS_RULE* rule, const IDS_ADDR_MASK* list, const IDS_ADDR6_MASK* list6,
                        bool present, const char* clause) {
        // Without the clause every address passes, and an empty list must not be reported as one
        // that lets nothing through.
        if (!present) return;
        bool canPass = false;
        CEarlierEntries earlier;
        for (const IDS_ADDR_MASK* entry = list; entry != nullptr; entry = entry->next) {
            if ((entry->address & ~entry->mask) != 0) {
                Add(rule, kAddressNeverMatches,
                    std::string(clause) + " entry " + EntryText(entry) +
                        " has address bits outside its mask and never matches (write " +
                        Dotted(entry->address & entry->mask) + "/" + std::to_string(MaskBits(entry->mask)) +
                        ")");
                // Kept out of `earlier`, since an entry that never matches hides nothing, and it
                // does not count as passing either.
                continue;
            }
            // Looked up before the entry is added, because otherwise it would find itself.
            const IDS_ADDR_MASK* hider = earlier.FirstCovering(entry);
            earlier.Add(entry);
            if (hider != nullptr) {
                Add(rule, kAddressNeverMatches,
                    std::string(clause) + " entry " + EntryText(entry) +
                        " never decides: the earlier entry " + EntryText(hider) +
                        " covers every address it holds");
                // A hidden entry decides nothing, so it cannot make the list pass an address even
                // when it is not an exclusion.
                continue;
            }
            if (!entry->exclude) canPass = true;
        }
        for (const IDS_ADDR6_MASK* entry = list6; entry != nullptr; entry = entry->next) {
            uint8_t cleared[16];
            // The address with the bits behind the prefix set to zero; any difference from the
            // original shows stray bits, and the cleared form is what the message proposes.
            IdsClearBehindPrefix(entry->address, entry->prefixBits, cleared);
            if (std::memcmp(cleared, entry->address, sizeof cleared) != 0) {
                Add(rule, kAddressNeverMatches,
                    std::string(clause) + " entry " +
                        Entry6Text(entry->address, entry->prefixBits, entry->exclude != 0) +
                        " has address bits outside its mask and never matches (write " +
                        Entry6Text(cleared, entry->prefixBits, false) + ")");
                continue;
            }
            if (!entry->exclude) canPass = true;
        }
        // Judged over both families together: one usable IPv6 entry is enough to keep the rule
        // from being reported.
        if (!canPass) {
            Add(rule, kAddressListNeverPasses,
                std::string("the ") + clause +
                    " list lets no address pass (an address that no entry holds fails): "
                    "the rule never fires");
        }
    }

    void CheckContents(const IDS_RULE* rule) {
        for (const IDS_CONTENT* entry = IdsRuleContents(rule); entry != nullptr; entry = entry->next) {
            // Only a given depth other than 0 is judged. A 5-byte pattern with depth 4 is
            // reported, with depth 5 it just fits.
            if ((entry->windowFlags & IDS_WINDOW_DEPTH) == 0 || entry->depth == 0 ||
                entry->depth >= entry->length)
                continue;
            Add(rule, kContentWindowTooSmall,
                "content \"" + Printable(entry->pattern, entry->length) + "\" is " +
                    std::to_string(entry->length) + " bytes long but its window holds only " +
                    std::to_string(entry->depth) + " (depth): it never matches");
        }
    }

    // A program with a back reference backtracks under the step budget; without a closure its steps are
    // bounded by its own length, with one a long window can need more than the budget.
    static bool CanRunOutOfSteps(const std::vector<uint8_t>& program) {
        bool reference = false;
        bool closure = false;
        // Operand bytes have to be stepped over exactly, because a literal character or a count
        // may have the same value as an opcode.
        for (size_t i = 0; i < program.size() && program[i] != REGEX_END;) {
            const uint8_t opcode = program[i];
            reference = reference || opcode == REGEX_REF;
            closure = closure || opcode == REGEX_CLO;
            const size_t single = opcode == REGEX_CLO ? i + 1 : i;  // a closure's element follows it
            size_t size = 1;
            if (single < program.size() && program[single] == REGEX_CHR) size = 2;
            // A class takes its opcode, a count byte and two bytes for each counted item: a count
            // of 3 makes 2 + 2 * 3 = 8 bytes.
            if (single + 1 < program.size() && program[single] == REGEX_CCL)
                size = 2 + 2 * size_t{program[single + 1]};
            if (opcode == REGEX_BOT || opcode == REGEX_EOT || opcode == REGEX_REF) size = 2;
            // For a closure of one character at i = 0 the element is at 1 and takes 2 bytes, its
            // end mark is at 3, and the walk goes on at 4.
            i = single + size + (opcode == REGEX_CLO ? 1 : 0);  // and its REGEX_END
        }
        return reference && closure;
    }

    void CheckRegexes(const IDS_RULE* rule) {
        const auto& patterns = m_observer.RegexesOf(rule->ruleId);
        // Texts and compiled entries are both in clause order, so `entry` moves along with the
        // patterns and supplies the window and flags of each.
        const IDS_CONTENT* entry = IdsRuleRegexes(rule);
        for (const auto& [pattern, line] : patterns) {
            std::vector<uint8_t> program;
            std::vector<RegexNote> notes;
            try {
                Regex::Compile(pattern.c_str(), program, &notes);
            } catch (const Regex::BadPattern&) {
                continue;  // the compile would have failed
            }
            const std::string label = "regexpcontent \"" + Printable(pattern, true) + "\": ";
            std::string dialect;
            std::set<std::string> seen;
            for (const RegexNote& note : notes) {
                const std::string construct = pattern.substr(note.offset, note.length);
                // A construct used several times in one pattern is explained once.
                if (!seen.insert(construct).second) continue;
                dialect += (dialect.empty() ? "" : "; ") + ("\"" + construct + "\" is " + note.meaning);
            }
            if (!dialect.empty()) Add(rule, kRegexDialect, label + dialect, line);
            // A given offset shows that the start of the window was chosen on purpose, so no .* at
            // the front is asked for.
            const bool placed = entry != nullptr && (entry->windowFlags & IDS_WINDOW_OFFSET) != 0;
            // The pattern's first element starts at index 1 of the program, so a leading .* shows
            // as a closure and "any" at 1 and 2.
            const bool leading = program.size() >= 3 && program[1] == REGEX_CLO && program[2] == REGEX_ANY;
            const size_t n = program.size();
            // The same closure looked for from the end of the program. The size test keeps the
            // unsigned n - 5 from wrapping, and the result only decides whether the message also
            // advises a .* at the end.
            const bool trailing = n >= 6 && program[n - 5] == REGEX_CLO && program[n - 4] == REGEX_ANY;
            if (!leading && !placed) {
                Add(rule, kRegexWholeWindow,
                    label +
                        "a pattern must match its whole window, which starts at the payload's first byte; "
                        "begin it with .* to find it anywhere" +
                        (trailing ? "" : " (and end it with .* unless it must reach the window's end)"),
                    line);
            }
            if (CanRunOutOfSteps(program)) {
                Add(rule, kRegexBudget,
                    label + "its back references backtrack under a budget of " +
                        std::to_string(Regex::kStepBudget) +
                        " steps per window, and a closure lets a long window need more; such a window counts "
                        "as no match (explain says \"over budget\")",
                    line);
            }
            if (entry != nullptr && (entry->flags & IDS_CONTENT_HTTP) != 0) {
                Add(rule, kRegexModifier,
                    label +
                        "H has no effect: a regular expression sees the payload as it is, never its decoded "
                        "form",
                    line);
            }
            if (entry != nullptr) entry = entry->next;
        }
    }

    void CheckHostType(const IDS_RULE* rule) {
        // Without known local addresses there is nothing to try the lists against.
        if (m_options.localAddresses.empty()) return;
        const bool active = rule->hostType == IDS_HOST_ACTIVE;
        // The local host is the source of frames it sends and the destination of frames it
        // receives, so the host type decides which list must pass a local address.
        const uint32_t bit = active ? IDS_IP_SADDR : IDS_IP_DADDR;
        if (rule->hostType == IDS_HOST_ANY || (rule->ipMask & bit) == 0) return;
        const IDS_ADDR_MASK* list = active ? rule->srcAddrList : rule->dstAddrList;
        for (uint32_t address : m_options.localAddresses) {
            // One local address that passes is enough for the rule to be able to fire.
            if (IdsMatchAddrList(list, address)) return;
        }
        Add(rule, kHostTypeAddresses,
            active
                ? "an ACTIVE rule sees only frames the local host sends, but its saddr list lets no local "
                  "address pass: it never fires"
                : "a PASSIVE rule sees only frames the local host receives, but its daddr list lets no local "
                  "address pass: it never fires");
    }

    void CheckAppOnly(const IDS_RULE* rule) {
        if (!AppOnly(rule)) return;
        for (const IDS_APP_NAME* name = rule->appList; name != nullptr; name = name->next) {
            // A name without wildcards makes the rule reachable by itself, whatever its other
            // names are.
            if (!IsPattern(name->name)) return;
        }
        for (const IDS_RULE* other : m_byProtocol[Index(rule->protocol)]) {
            // The rule itself is among these too, but it has only patterns left at this point and
            // so adds no literal name.
            if (!AppOnly(other)) continue;
            for (const IDS_APP_NAME* literal = other->appList; literal != nullptr; literal = literal->next) {
                if (IsPattern(literal->name)) continue;
                for (const IDS_APP_NAME* pattern = rule->appList; pattern != nullptr;
                     pattern = pattern->next) {
                    // A rule for "*.exe" is reachable when another such rule names "a.exe": a
                    // frame of that application then gets to both.
                    if (IdsMatchAppPattern(pattern->name, literal->name)) return;
                }
            }
        }
        Add(rule, kAppOnlyUnreachable,
            "its application names are all patterns and no application-limited rule without dest of this "
            "protocol "
            "names an application they match: the port tables never let a frame with an application reach "
            "it");
    }

    bool Dormant(const IDS_RULE* rule) const {
        return std::find(m_options.dormantRules.begin(), m_options.dormantRules.end(), rule->ruleId) !=
               m_options.dormantRules.end();
    }

    // For each rule, the rules that stand before it in every candidate array it belongs to (bit sets over
    // the protocol's list positions); empty when the work would be too large.
    std::vector<std::vector<uint64_t>> EarlierEverywhere(const std::vector<IDS_RULE*>& rules) const {
        const size_t n = rules.size();
        // 64 rules to a word, rounded up: 65 rules take two words.
        const size_t words = (n + 63) / 64;
        std::vector<std::vector<uint64_t>> earlier(n);
        if (rules.empty()) return earlier;
        if (rules.front()->protocol == IDS_PROTO_ICMP) {  // the list order is the trial order
            for (size_t i = 0; i < n; ++i) {
                // Sized even for the first rule, which has none before it: CheckShadowing takes an
                // empty vector to mean that the rule is in no candidate array.
                earlier[i].assign(words, 0);
                for (size_t j = 0; j < i; ++j) earlier[i][j / 64] |= uint64_t{1} << (j % 64);
            }
            return earlier;
        }
        // The set of candidates changes only where a range starts or just behind its end, so one
        // port per stretch stands for all the others. Ranges 80-90 and 85-85 give the ports 0, 80,
        // 85, 86 and 91.
        std::vector<uint32_t> cuts = {0};
        std::vector<PortRanges> dest(n);
        for (size_t i = 0; i < n; ++i) {
            dest[i] = DestSet(rules[i]);
            for (const auto& range : dest[i]) {
                cuts.push_back(range.first);
                cuts.push_back(range.second + 1);
            }
        }
        // Removing duplicates needs sorted values. A range that ends at 65535 adds 65536, which is
        // no port and is dropped from the end.
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        while (!cuts.empty() && cuts.back() > 0xFFFF) cuts.pop_back();
        // An estimate of the word operations, in floating point so that the product cannot
        // overflow. With 4000 rules (63 words) about 158 ports are the limit. The empty result
        // differs in size from the rule list, by which CheckShadowing knows to give up.
        if (static_cast<double>(cuts.size()) * static_cast<double>(n) * static_cast<double>(words) > 4e7)
            return {};
        std::vector<bool> seen(n, false);
        std::vector<IDS_RULE*> array(n + 1);
        std::vector<uint64_t> prefix(words);
        std::unordered_map<const IDS_RULE*, size_t> index;
        // Leads from a pointer back to the list position once the candidates have been put into
        // another order.
        for (size_t i = 0; i < n; ++i) index.emplace(rules[i], i);
        for (uint32_t port : cuts) {
            std::fill(array.begin(), array.end(), nullptr);
            // The array is reordered in place, so the end marker is set again behind the n slots
            // for each port.
            array[n] = IdsCandidatesEndMarker();
            for (size_t i = 0; i < n; ++i) {
                const bool holds = std::any_of(dest[i].begin(), dest[i].end(), [port](const auto& range) {
                    return range.first <= port && port <= range.second;
                });
                // Placed at its list position, with null in the slots of the rules that do not
                // hold this port.
                if (holds) array[i] = rules[i];
            }
            // The order comes from IdsOrderCandidates and is not worked out here, so a change of
            // that order carries over to the lint.
            IdsOrderCandidates(array.data(), static_cast<uint32_t>(n));
            std::fill(prefix.begin(), prefix.end(), 0);
            for (size_t slot = 0; slot < n && array[slot] != nullptr && !IdsIsCandidatesEnd(array[slot]);
                 ++slot) {
                const size_t i = index.at(array[slot]);
                // The first array a rule is met in gives its set, later ones can only take rules
                // away: behind A and B at port 80 but only behind B at port 81 leaves B.
                if (!seen[i]) {
                    earlier[i] = prefix;
                    seen[i] = true;
                } else {
                    for (size_t w = 0; w < words; ++w) earlier[i][w] &= prefix[w];
                }
                // Added after the rule's own set was taken, so no rule counts as standing before
                // itself.
                prefix[i / 64] |= uint64_t{1} << (i % 64);
            }
        }
        return earlier;
    }

    // Pairs of rules compared per protocol at most: a profile of many alike rules is not compared in full.
    static constexpr uint64_t kCoverTests = 4000000;

    // A rule can hide R only when it has no content or the same first content as R: the candidates are
    // found by that first content instead of trying every pair.
    static std::string FirstContentKey(const IDS_RULE* rule) {
        const IDS_CONTENT* first = IdsRuleContents(rule);
        if (first == nullptr) return {};
        std::string key(reinterpret_cast<const char*>(first->pattern), first->length);
        // These are the fields SameContent compares, so equal keys mean equal first contents. They
        // also add 16 bytes, which keeps the key of a rule with content from being empty.
        for (uint32_t field : {first->flags, first->windowFlags, first->offset, first->depth})
            key.append(reinterpret_cast<const char*>(&field), sizeof field);
        return key;
    }

    void CheckShadowing(uint32_t protocol) {
        const std::vector<IDS_RULE*>& rules = m_byProtocol[Index(protocol)];
        const std::vector<std::vector<uint64_t>> earlier = EarlierEverywhere(rules);
        // The work was judged too large; nothing is reported for this protocol.
        if (earlier.size() != rules.size()) return;
        std::unordered_map<std::string, std::vector<size_t>> byFirstContent;  // "" : rules without content
        for (size_t s = 0; s < rules.size(); ++s) {
            // A dormant rule cannot be counted on to match before another, and Covers refuses any
            // S with a regular expression, so neither is worth listing.
            if (!Dormant(rules[s]) && IdsRuleRegexes(rules[s]) == nullptr)
                byFirstContent[FirstContentKey(rules[s])].push_back(s);
        }
        // Declared outside the lambda, which returns a reference to it for keys without rules.
        const std::vector<size_t> kNone;
        auto candidates = [&](const std::string& key) -> const std::vector<size_t>& {
            auto found = byFirstContent.find(key);
            return found != byFirstContent.end() ? found->second : kNone;
        };
        uint64_t budget = kCoverTests;
        for (size_t r = 0; r < rules.size() && budget > 0; ++r) {
            // No port leads to this rule, so there is no earlier rule to blame.
            if (earlier[r].empty()) continue;  // in no candidate array
            const std::string key = FirstContentKey(rules[r]);
            const IDS_RULE* hider = nullptr;
            for (const std::vector<size_t>* group : {&candidates(""), &candidates(key)}) {
                for (size_t s : *group) {
                    if (hider != nullptr || budget == 0) break;
                    // Charged for each candidate looked at, also for those that the bit test below
                    // rules out.
                    --budget;
                    // The cheap test comes first: s = 70 is bit 6 of word 1. It also rules out r
                    // itself, whose own bit is never set.
                    if ((earlier[r][s / 64] >> (s % 64) & 1) != 0 && Covers(rules[s], rules[r]))
                        hider = rules[s];
                }
                if (key.empty()) break;  // both lists are the same
            }
            // Each hidden rule gets one finding naming one hider; rules without content are
            // searched before those with the same first content.
            if (hider == nullptr) continue;
            Add(rules[r], kShadowed,
                "never reached: an earlier rule is tried first wherever this one is and matches every frame "
                "this "
                "one matches",
                0, hider->ruleId);
        }
    }

    const IdsLintOptions& m_options;
    const CLintObserver& m_observer;
    std::vector<IdsLintFinding>& m_findings;
    // Slots as Index gives them. Each keeps the list order, and a rule's position here is its bit
    // number in EarlierEverywhere.
    std::vector<IDS_RULE*> m_byProtocol[3];
};

// "(a.b.c.d/32,...)" for LOCALHOST, as the pipe writes it.
std::string LocalhostValue(const std::vector<uint32_t>& addresses) {
    std::string value = "(";
    // The opening parenthesis is already there, so a size above 1 means an address came before and
    // a comma is needed.
    for (uint32_t address : addresses) value += (value.size() > 1 ? "," : "") + Dotted(address) + "/32";
    // With no address given the loopback address stands in, so that the list is not left empty.
    if (addresses.empty()) value += "127.0.0.1/32";
    return value + ")";
}

}  // namespace

bool IdsLintRuleText(const char* text, const IdsLintOptions& options, std::vector<IdsLintFinding>& findings) {
    CLintObserver observer(findings);
    // Defined before the compile, so that a reference to LOCALHOST in the text has a value.
    IDS_VARIABLE* localhost = IdsNewVariable("LOCALHOST", LocalhostValue(options.localAddresses).c_str());
    IdsRuleLists lists;
    // A compile context of its own: the lint runs beside any configuration, on any thread.
    auto compile = std::make_unique<IDS_COMPILE_CONTEXT>();
    // Set before compiling, since the statements, rules and errors are reported while the compile
    // runs.
    compile->observer = &observer;
    compile->ipv6 = options.ipv6;
    const int compiled = IdsCompileStatementsAside(*compile, text, localhost, lists);
    // Released on both outcomes, as it is needed only during the compile.
    IdsFreeVariableList(localhost);
    if (compiled == 0) {
        const bool reported =
            std::any_of(findings.begin(), findings.end(), [](const IdsLintFinding& f) { return f.error; });
        // The compile gave nothing and yet no finding is marked as an error, so the caller is told
        // why there are no rules.
        if (!reported) {
            IdsLintFinding finding;
            finding.error = true;
            finding.code = kCompileError;
            finding.message = "the rule text holds no statement";
            findings.push_back(finding);
        }
        return false;
    }
    // Runs while the observer and the rule lists still exist; the findings carry rule numbers and
    // texts, not pointers to rules, so the lists can be freed afterwards.
    CRuleChecks(lists, options, observer, findings).Run();
    IdsFreeRuleList(lists.tcp);
    IdsFreeRuleList(lists.udp);
    IdsFreeRuleList(lists.icmp);
    // Stable, so the findings of one rule keep the order in which they were made: first those of
    // the compile, then the checks, then hiding. Findings outside rules have number 0 and come
    // first.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const IdsLintFinding& a, const IdsLintFinding& b) { return a.rule < b.rule; });
    // True says that the text compiled, even when there are findings.
    return true;
}
