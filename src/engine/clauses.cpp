// Rule bodies and header clauses: IdsParseTcpRule, IdsParseUdpRule and IdsParseIcmpRule read the
// comma-separated clauses of one rule statement into an IDS_RULE; the IP clauses, address lists,
// port lists and application-name lists (with IdsHashAppName) live here too.
#include "engine/clauses.h"

#include <cstdio>
#include <vector>

#include "engine/compile_observer.h"
#include "engine/engine_state.h"
#include "platform/platform.h"

namespace {

using ClauseParser = bool (*)(IdsCursor& cursor, IDS_RULE* rule);

struct Clause {
    const char* keyword;
    ClauseParser parse;
};

bool AtEquals(const IdsCursor& cursor) {
    return cursor.AtType(IDS_TOK_OPERATOR) && cursor.token->value == IDS_OP_EQ;
}

bool AtClauseEnd(const IdsCursor& cursor) {
    return cursor.AtPunct(',') || cursor.AtPunct(';');
}

// keyword '='  (the cursor stands on the keyword and ends behind the '=')
bool TakeKeywordAndEquals(IdsCursor& cursor, const char* missingEquals) {
    cursor.Take();
    if (!AtEquals(cursor)) return IdsFailAt(cursor, missingEquals);
    cursor.Take();
    return true;
}

// comparison -> keyword operator number
bool ParseComparison(IdsCursor& cursor, uint32_t& op, int32_t& value, const char* missingOperator,
                     const char* missingConstant) {
    cursor.Take();
    if (!cursor.AtType(IDS_TOK_OPERATOR)) return IdsFailAt(cursor, missingOperator);
    uint32_t code = cursor.Take()->value;
    if (!cursor.AtType(IDS_TOK_NUMBER)) return IdsFailAt(cursor, missingConstant);
    op = code;
    value = static_cast<int32_t>(cursor.Take()->value);
    return true;
}

// ports_clause -> ( 'source' | 'dest' ) '=' port_list
bool ParsePortsClause(IdsCursor& cursor, IDS_PORT_RANGE*& list, uint32_t& mask, uint32_t bit,
                      const char* missingEquals) {
    mask |= bit;
    return TakeKeywordAndEquals(cursor, missingEquals) && IdsParsePortList(cursor, list);
}

bool ParseSource(IdsCursor& cursor, IDS_PORT_RANGE*& list, uint32_t& mask, uint32_t bit) {
    return ParsePortsClause(cursor, list, mask, bit, "Missing '=' behind \"source\"!");
}

bool ParseDest(IdsCursor& cursor, IDS_PORT_RANGE*& list, uint32_t& mask, uint32_t bit) {
    return ParsePortsClause(cursor, list, mask, bit, "Missing '=' behind \"dest\"!");
}

// content_clause -> ( 'content' | 'regexpcontent' ) content
bool ParseContentClause(IdsCursor& cursor, IDS_CONTENT*& list, uint32_t& mask, uint32_t bit, bool isRegex) {
    mask |= bit;
    cursor.Take();
    return IdsParseContent(cursor, list, isRegex);
}

// msg_clause -> 'msg' '=' word
bool ParseMsg(IdsCursor& cursor, IDS_RULE* rule) {
    if (!TakeKeywordAndEquals(cursor, "Missing '=' behind \"msg\"!")) return false;
    if (!cursor.AtType(IDS_TOK_WORD)) return IdsFailAt(cursor, "Missing \"msg\" content!");
    const IDS_TOKEN* word = cursor.Take();
    char* msg = IdsCopyText(word->text, word->length);
    delete[] rule->msg;
    rule->msg = msg;
    return true;
}

// app_clause -> 'app' '=' word      (the word is a comma-separated list of names)
bool ParseApp(IdsCursor& cursor, IDS_RULE* rule) {
    if (!TakeKeywordAndEquals(cursor, "Missing '=' behind \"app\"!")) return false;
    if (!cursor.AtType(IDS_TOK_WORD)) return IdsFailAt(cursor, "Missing \"app\" content!");
    rule->appList = IdsParseAppList(rule->appList, cursor.Take()->text);
    return true;
}

// host_type_clause -> 'host_type' '=' word      ("ACTIVE", "PASSIVE"; other words change nothing)
bool ParseHostType(IdsCursor& cursor, IDS_RULE* rule) {
    if (!TakeKeywordAndEquals(cursor, "Missing '=' behind \"host_type\"!")) return false;
    if (!cursor.AtType(IDS_TOK_WORD)) return IdsFailAt(cursor, "Missing \"host_type\" content!");
    if (cursor.AtWord("PASSIVE"))
        rule->hostType = IDS_HOST_PASSIVE;
    else if (cursor.AtWord("ACTIVE"))
        rule->hostType = IDS_HOST_ACTIVE;
    cursor.Take();
    return true;
}

struct TcpFlagName {
    const char* name;
    uint32_t bit;
};

const TcpFlagName kTcpFlags[] = {{"fin", 1}, {"syn", 2}, {"rst", 4}, {"psh", 8}, {"ack", 16}, {"urg", 32}};

// Takes one flag item (a flag name or the number 0) and adds its bit; false if there is none.
bool TakeTcpFlag(IdsCursor& cursor, uint32_t& bits) {
    if (cursor.AtType(IDS_TOK_NUMBER) && cursor.token->value == 0) {
        cursor.Take();
        return true;
    }
    for (const TcpFlagName& flag : kTcpFlags) {
        if (cursor.AtWord(flag.name)) {
            bits |= flag.bit;
            cursor.Take();
            return true;
        }
    }
    return false;
}

// tcp_flag_clause -> 'tcp_flag' operator flag { '|' flag }
bool ParseTcpFlag(IdsCursor& cursor, IDS_RULE* rule) {
    rule->tcp.tcpMask |= IDS_TCP_FLAG;
    cursor.Take();
    if (!cursor.AtType(IDS_TOK_OPERATOR)) return IdsFailAt(cursor, "Missing operator behind \"tcp_flag\"!");
    uint32_t op = cursor.Take()->value;
    uint32_t bits = 0;
    for (;;) {
        if (!TakeTcpFlag(cursor, bits)) return IdsFailAt(cursor, "Invalid tcp_flag!");
        if (!cursor.AtType(IDS_TOK_PUNCT)) return IdsFailAt(cursor, "Invalid tcp_flag!");
        if (AtClauseEnd(cursor)) break;
        if (!cursor.AtPunct('|')) return IdsFailAt(cursor, "Missing '|' in \"tcp_flag\"!");
        cursor.Take();
        if (cursor.token == nullptr) return IdsFailAt(cursor, "Missing ',' or ';'!");
    }
    rule->tcp.tcpFlagOp = op;
    rule->tcp.tcpFlagBits = static_cast<int32_t>(bits);
    return true;
}

// The members that the three protocols fill alike, each in its own part of the rule.
struct TcpFields {
    static IDS_TCP_PART& Part(IDS_RULE* rule) { return rule->tcp; }
    static uint32_t& Mask(IDS_RULE* rule) { return rule->tcp.tcpMask; }
    static constexpr uint32_t kContent = IDS_TCP_CONTENT, kRegex = IDS_TCP_REGEX;
    static constexpr uint32_t kSource = IDS_TCP_SOURCE, kDest = IDS_TCP_DEST;
};

struct UdpFields {
    static IDS_UDP_PART& Part(IDS_RULE* rule) { return rule->udp; }
    static uint32_t& Mask(IDS_RULE* rule) { return rule->udp.udpMask; }
    static constexpr uint32_t kContent = IDS_UDP_CONTENT, kRegex = IDS_UDP_REGEX;
    static constexpr uint32_t kSource = IDS_UDP_SOURCE, kDest = IDS_UDP_DEST;
};

struct IcmpFields {
    static IDS_ICMP_PART& Part(IDS_RULE* rule) { return rule->icmp; }
    static uint32_t& Mask(IDS_RULE* rule) { return rule->icmp.icmpMask; }
    static constexpr uint32_t kContent = IDS_ICMP_CONTENT, kRegex = IDS_ICMP_REGEX;
};

template <class Fields>
bool SourceClause(IdsCursor& cursor, IDS_RULE* rule) {
    return ParseSource(cursor, Fields::Part(rule).srcPorts, Fields::Mask(rule), Fields::kSource);
}

template <class Fields>
bool DestClause(IdsCursor& cursor, IDS_RULE* rule) {
    return ParseDest(cursor, Fields::Part(rule).dstPorts, Fields::Mask(rule), Fields::kDest);
}

template <class Fields>
bool ContentClause(IdsCursor& cursor, IDS_RULE* rule) {
    return ParseContentClause(cursor, Fields::Part(rule).contentList, Fields::Mask(rule), Fields::kContent,
                              false);
}

template <class Fields>
bool RegexClause(IdsCursor& cursor, IDS_RULE* rule) {
    return ParseContentClause(cursor, Fields::Part(rule).regexList, Fields::Mask(rule), Fields::kRegex, true);
}

// The clauses of every protocol, tried after the protocol's own.
const Clause kCommonClauses[] = {
    {"msg", ParseMsg},
    {"app", ParseApp},
    {"host_type", ParseHostType},
};

const Clause kTcpClauses[] = {
    {"source", SourceClause<TcpFields>},
    {"dest", DestClause<TcpFields>},
    {"tcp_flag", ParseTcpFlag},
    {"tcp_options",
     [](IdsCursor& c, IDS_RULE* r) {
         r->tcp.tcpMask |= IDS_TCP_OPTIONS;
         return ParseComparison(c, r->tcp.tcpOptionsOp, r->tcp.tcpOptionsValue,
                                "Missing operator behind \"tcp_options\"!",
                                "Missing constant behind operator!");
     }},
    {"window",
     [](IdsCursor& c, IDS_RULE* r) {
         r->tcp.tcpMask |= IDS_TCP_WINDOW;
         return ParseComparison(c, r->tcp.windowOp, r->tcp.windowValue, "Missing operator behind \"window\"!",
                                "Missing constant behind operator!");
     }},
    {"content", ContentClause<TcpFields>},
    {"regexpcontent", RegexClause<TcpFields>},
};

const Clause kUdpClauses[] = {
    {"source", SourceClause<UdpFields>},
    {"dest", DestClause<UdpFields>},
    {"content", ContentClause<UdpFields>},
    {"regexpcontent", RegexClause<UdpFields>},
};

const Clause kIcmpClauses[] = {
    {"type",
     [](IdsCursor& c, IDS_RULE* r) {
         r->icmp.icmpMask |= IDS_ICMP_TYPE;
         return ParseComparison(c, r->icmp.typeOp, r->icmp.typeValue, "Missing operator behind \"type\"!",
                                "Missing constant behind constant!");
     }},
    {"code",
     [](IdsCursor& c, IDS_RULE* r) {
         r->icmp.icmpMask |= IDS_ICMP_CODE;
         return ParseComparison(c, r->icmp.codeOp, r->icmp.codeValue, "Missing operator behind \"code\"!",
                                "Missing constant behind operator!");
     }},
    {"content", ContentClause<IcmpFields>},
    {"regexpcontent", RegexClause<IcmpFields>},
};

// One clause of a body: the protocol's own keywords, then the common ones; every other word goes to the
// IP clauses.
template <size_t N>
bool ParseClause(IdsCursor& cursor, IDS_RULE* rule, const Clause (&clauses)[N]) {
    for (const Clause& clause : clauses) {
        if (cursor.AtWord(clause.keyword)) return clause.parse(cursor, rule);
    }
    for (const Clause& clause : kCommonClauses) {
        if (cursor.AtWord(clause.keyword)) return clause.parse(cursor, rule);
    }
    return IdsParseIpClause(cursor, rule);
}

// A rule whose parse stopped half-way because memory ran out: every list it may hold goes, whether its
// clause got as far as setting the mask bit or not (the record starts zeroed: unset lists are null).
void ReleasePartialRule(IDS_RULE* rule) {
    rule->ipMask |= IDS_IP_SADDR | IDS_IP_DADDR;
    if (rule->protocol == IDS_PROTO_TCP)
        rule->tcp.tcpMask |= IDS_TCP_SOURCE | IDS_TCP_DEST | IDS_TCP_CONTENT | IDS_TCP_REGEX;
    else if (rule->protocol == IDS_PROTO_UDP)
        rule->udp.udpMask |= IDS_UDP_SOURCE | IDS_UDP_DEST | IDS_UDP_CONTENT | IDS_UDP_REGEX;
    IdsFreeRuleList(rule);
}

template <size_t N>
bool ParseClauses(IdsCursor& cursor, IDS_RULE* rule, const Clause (&clauses)[N],
                  const char* invalidStructure) {
    for (;;) {
        if (!cursor.AtType(IDS_TOK_WORD)) {
            return IdsFailAt(cursor, invalidStructure);
        }
        if (!ParseClause(cursor, rule, clauses)) return false;
        if (!cursor.AtType(IDS_TOK_PUNCT)) return IdsFailAt(cursor, "Missing ',' or ';'!");
        if (cursor.AtPunct(';')) {
            cursor.Take();
            return true;
        }
        if (!cursor.AtPunct(',')) return IdsFailAt(cursor, "Missing ','!");
        cursor.Take();
    }
}

// body -> clause { ',' clause } ';'
template <size_t N>
IDS_RULE* ParseBody(IdsCursor& cursor, uint32_t protocol, const Clause (&clauses)[N],
                    const char* invalidStructure) {
    IDS_RULE* rule = new IDS_RULE();
    rule->protocol = protocol;
    bool parsed = false;
    try {
        parsed = ParseClauses(cursor, rule, clauses, invalidStructure);
    } catch (...) {
        ReleasePartialRule(rule);
        throw;
    }
    if (parsed) return rule;
    IdsFreeRuleList(rule);
    return nullptr;
}

struct IpComparison {
    const char* keyword;
    uint32_t bit;
    uint32_t IDS_RULE::*op;
    int32_t IDS_RULE::*value;
};

const IpComparison kIpComparisons[] = {
    {"tos", IDS_IP_TOS, &IDS_RULE::tosOp, &IDS_RULE::tosValue},
    {"tot_len", IDS_IP_TOT_LEN, &IDS_RULE::totLenOp, &IDS_RULE::totLenValue},
    {"ttl", IDS_IP_TTL, &IDS_RULE::ttlOp, &IDS_RULE::ttlValue},
    {"ip_options", IDS_IP_OPTIONS, &IDS_RULE::ipOptionsOp, &IDS_RULE::ipOptionsValue},
    {"ip_flag", IDS_IP_FLAG, &IDS_RULE::ipFlagOp, &IDS_RULE::ipFlagValue},
};

// ip_comparison -> ( 'tos' | 'tot_len' | 'ttl' | 'ip_options' | 'ip_flag' ) operator number
bool ParseIpComparison(IdsCursor& cursor, IDS_RULE* rule, const IpComparison& comparison) {
    rule->ipMask |= comparison.bit;
    char missingOperator[48];
    std::snprintf(missingOperator, sizeof missingOperator, "Missing operator behind %s!", cursor.token->text);
    return ParseComparison(cursor, rule->*comparison.op, rule->*comparison.value, missingOperator,
                           "Missing constant behind an operator!");
}

// Skips an unrecognised clause: its keyword and every token up to the next ',' or ';'.
bool SkipUnknownClause(IdsCursor& cursor) {
    const IDS_TOKEN* keyword = cursor.Take();
    if (ICompileObserver* observer = cursor.compile->observer; observer != nullptr)
        observer->OnUnknownClause(keyword);
    while (cursor.token != nullptr && !AtClauseEnd(cursor)) cursor.Take();
    if (cursor.token == nullptr) return IdsFailWith(*cursor.compile, keyword, "Invalid IP structure format");
    return true;
}

bool AtByte(const IdsCursor& cursor) {
    return cursor.AtType(IDS_TOK_NUMBER) && cursor.token->value <= 255;
}

// address -> number '.' number '.' number '.' number      (each 0 to 255)
bool ParseAddress(IdsCursor& cursor, uint32_t& address) {
    if (!AtByte(cursor)) return IdsFailAt(cursor, "Missing IP address behind '('!");
    uint32_t value = cursor.Take()->value;
    for (int part = 1; part < 4; ++part) {
        if (!cursor.AtPunct('.')) return IdsFailAt(cursor, "Invalid IP address'!");
        cursor.Take();
        if (!AtByte(cursor)) return IdsFailAt(cursor, "Invalid IP address'!");
        value = (value << 8) | cursor.Take()->value;
    }
    address = platform::HostToNet32(value);
    return true;
}

// addr_entry -> [ '-' ] address '/' bits
bool ParseAddrEntry(IdsCursor& cursor, IDS_ADDR_MASK* entry) {
    if (cursor.AtPunct('-')) {
        entry->exclude = 1;
        cursor.Take();
    }
    if (!ParseAddress(cursor, entry->address)) return false;
    if (!cursor.AtPunct('/')) return IdsFailAt(cursor, "Missing '/' behind IP address!");
    cursor.Take();
    if (!cursor.AtType(IDS_TOK_NUMBER) || cursor.token->value > 32) {
        return IdsFailAt(cursor, "Missing mask behind '/'!");
    }
    uint32_t bits = cursor.Take()->value;
    entry->mask = bits == 0 ? 0 : platform::HostToNet32(0xFFFFFFFFu << (32 - bits));
    return true;
}

template <typename Entry>
bool FailList(Entry*& list, void (*release)(Entry*), const IdsCursor& cursor, const char* message) {
    release(list);
    list = nullptr;
    return IdsFailAt(cursor, message);
}

// port_entry -> number [ '-' number ]
bool ParsePortEntry(IdsCursor& cursor, IDS_PORT_RANGE* entry, const char*& error) {
    if (!cursor.AtType(IDS_TOK_NUMBER)) {
        error = "Invalid port format!";
        return false;
    }
    entry->kind = IDS_PORT_SINGLE;
    if (ICompileObserver* observer = cursor.compile->observer; observer != nullptr)
        observer->OnPortNumber(cursor.token);
    entry->low = static_cast<uint16_t>(cursor.Take()->value);  // larger numbers are cut to 16 bits
    if (!cursor.AtType(IDS_TOK_PUNCT)) {
        error = "Missing '-', ',' or ')'!";
        return false;
    }
    if (!cursor.AtPunct('-')) return true;
    cursor.Take();
    if (!cursor.AtType(IDS_TOK_NUMBER)) {
        error = "Missing constant behind '-'!";
        return false;
    }
    entry->kind = IDS_PORT_RANGE_KIND;
    if (ICompileObserver* observer = cursor.compile->observer; observer != nullptr)
        observer->OnPortNumber(cursor.token);
    entry->high = static_cast<uint16_t>(cursor.Take()->value);
    if (cursor.token == nullptr) {
        error = "Missing ',' or ')'!";
        return false;
    }
    return true;
}

bool IsBlankOrTab(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

std::vector<const char*> IdsClauseKeywords(uint32_t protocol) {
    std::vector<const char*> keywords;
    auto add = [&keywords](const auto& clauses) {
        for (const Clause& clause : clauses) keywords.push_back(clause.keyword);
    };
    if (protocol == IDS_PROTO_TCP) add(kTcpClauses);
    if (protocol == IDS_PROTO_UDP) add(kUdpClauses);
    if (protocol == IDS_PROTO_ICMP) add(kIcmpClauses);
    if (protocol == 0) {
        keywords = {"saddr", "daddr"};
        for (const IpComparison& comparison : kIpComparisons) keywords.push_back(comparison.keyword);
    }
    return keywords;
}

IDS_RULE* IdsParseTcpRule(IdsCursor& cursor) {
    return ParseBody(cursor, IDS_PROTO_TCP, kTcpClauses, "Invalid TCP structure!");
}

IDS_RULE* IdsParseUdpRule(IdsCursor& cursor) {
    return ParseBody(cursor, IDS_PROTO_UDP, kUdpClauses, "Invalid UDP structure!");
}

IDS_RULE* IdsParseIcmpRule(IdsCursor& cursor) {
    return ParseBody(cursor, IDS_PROTO_ICMP, kIcmpClauses, "Invalid ICMP structure!");
}

// ip_clause -> ( 'saddr' | 'daddr' ) '=' addr_list | ip_comparison | unknown_word { token }
bool IdsParseIpClause(IdsCursor& cursor, IDS_RULE* rule) {
    if (!cursor.AtType(IDS_TOK_WORD)) return IdsFailAt(cursor, "Invalid IP structure!");
    bool ok = false;
    if (cursor.AtWord("saddr")) {
        rule->ipMask |= IDS_IP_SADDR;
        ok = TakeKeywordAndEquals(cursor, "Missing '=' behind \"saddr\"!") &&
             IdsParseAddrList(cursor, rule->srcAddrList);
    } else if (cursor.AtWord("daddr")) {
        rule->ipMask |= IDS_IP_DADDR;
        ok = TakeKeywordAndEquals(cursor, "Missing '=' behind \"daddr\"!") &&
             IdsParseAddrList(cursor, rule->dstAddrList);
    } else {
        const IpComparison* comparison = nullptr;
        for (const IpComparison& entry : kIpComparisons) {
            if (cursor.AtWord(entry.keyword)) comparison = &entry;
        }
        ok = comparison != nullptr ? ParseIpComparison(cursor, rule, *comparison) : SkipUnknownClause(cursor);
    }
    if (!ok) return false;
    if (!AtClauseEnd(cursor)) return IdsFailAt(cursor, "Missing ',' or ';'!");
    return true;
}

// addr_list -> '(' addr_entry { ',' addr_entry } ')'
bool IdsParseAddrList(IdsCursor& cursor, IDS_ADDR_MASK*& list) {
    IdsFreeAddrList(list);  // a repeated clause replaces the earlier list
    list = nullptr;
    if (!cursor.AtPunct('(')) return IdsFailAt(cursor, "Missing '(' before IP address!");
    cursor.Take();
    IDS_ADDR_MASK** tail = &list;
    for (;;) {
        IDS_ADDR_MASK* entry = new IDS_ADDR_MASK();
        *tail = entry;
        tail = &entry->next;
        if (!ParseAddrEntry(cursor, entry)) {
            IdsFreeAddrList(list);
            list = nullptr;
            return false;
        }
        if (!cursor.AtType(IDS_TOK_PUNCT))
            return FailList(list, IdsFreeAddrList, cursor, "Missing ',' or ')' behind mask!");
        if (cursor.AtPunct(')')) break;
        if (!cursor.AtPunct(',')) return FailList(list, IdsFreeAddrList, cursor, "Missing ',' behind mask!");
        cursor.Take();
    }
    cursor.Take();  // )
    return true;
}

// port_list -> '(' port_entry { ',' port_entry } ')'
bool IdsParsePortList(IdsCursor& cursor, IDS_PORT_RANGE*& list) {
    IdsFreePortList(list);  // a repeated clause replaces the earlier list
    list = nullptr;
    if (!cursor.AtPunct('(')) return IdsFailAt(cursor, "Missing '(' at the beginning of PORT definition!");
    cursor.Take();
    IDS_PORT_RANGE** tail = &list;
    for (;;) {
        IDS_PORT_RANGE* entry = new IDS_PORT_RANGE();
        *tail = entry;
        tail = &entry->next;
        const char* error = nullptr;
        if (!ParsePortEntry(cursor, entry, error)) return FailList(list, IdsFreePortList, cursor, error);
        if (cursor.AtPunct(')')) break;
        if (!cursor.AtPunct(',')) return FailList(list, IdsFreePortList, cursor, "Missing ','!");
        cursor.Take();
    }
    cursor.Take();  // )
    return true;
}

namespace {

// Prepends the names of `text` to `list`, which always holds what is prepended so far.
IDS_APP_NAME* PrependAppNames(IDS_APP_NAME*& list, const char* text) {
    const char* p = text;
    for (;;) {
        const char* start = p;
        while (*p != '\0' && *p != ',') ++p;
        const char* end = p;
        while (end > start && IsBlankOrTab(end[-1])) --end;
        if (end > start) {  // an empty name names no application: dropped
            char* name = IdsCopyText(start, static_cast<uint32_t>(end - start));
            IDS_APP_NAME* entry = nullptr;
            try {
                entry = new IDS_APP_NAME();
            } catch (...) {
                delete[] name;
                throw;
            }
            entry->name = name;
            entry->hash = IdsHashAppName(entry->name);
            entry->next = list;
            list = entry;
        }
        if (*p == '\0') return list;
        ++p;  // ,
        while (IsBlankOrTab(*p)) ++p;
    }
}

}  // namespace

// app_list -> name { ',' name }      blanks around the commas and at the end are dropped
IDS_APP_NAME* IdsParseAppList(IDS_APP_NAME* list, const char* text) {
    IDS_APP_NAME* const given = list;
    try {
        return PrependAppNames(list, text);
    } catch (...) {  // out of memory: the names added so far go, the given list stays
        while (list != given) {
            IDS_APP_NAME* next = list->next;
            delete[] list->name;
            delete list;
            list = next;
        }
        throw;
    }
}

uint32_t IdsHashAppName(const char* name) {
    uint32_t hash = 0;
    if (name == nullptr) return hash;
    for (; *name != '\0'; ++name) {
        unsigned char c = static_cast<unsigned char>(*name);
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        int32_t signedByte = static_cast<int8_t>(c);  // bytes 0x80 to 0xFF count as -128 to -1
        hash = 2 * hash + static_cast<uint32_t>(signedByte);
    }
    return hash;
}

void IdsFreeAppList(IDS_APP_NAME* head) {
    while (head != nullptr) {
        IDS_APP_NAME* next = head->next;
        delete[] head->name;
        delete head;
        head = next;
    }
}

void IdsFreeAddrList(IDS_ADDR_MASK* head) {
    while (head != nullptr) {
        IDS_ADDR_MASK* next = head->next;
        delete head;
        head = next;
    }
}

void IdsFreePortList(IDS_PORT_RANGE* head) {
    while (head != nullptr) {
        IDS_PORT_RANGE* next = head->next;
        delete head;
        head = next;
    }
}
