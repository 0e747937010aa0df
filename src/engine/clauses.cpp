// Rule bodies and header clauses: IdsParseTcpRule, IdsParseUdpRule and IdsParseIcmpRule read the
// comma-separated clauses of one rule statement into an IDS_RULE; the IP clauses, address lists,
// port lists and application-name lists (with IdsHashAppName) live here too.
#include "engine/clauses.h"

#include <cstdio>
#include <vector>

#include "engine/clause_table.h"
#include "engine/compile_observer.h"
#include "engine/engine_state.h"
#include "platform/platform.h"

namespace {

using ClauseParser = bool (*)(IdsCursor& cursor, IDS_RULE* rule);

struct Clause {
    const char* keyword;
    ClauseParser parse;
};

// Passing needs both an operator token and the code IDS_OP_EQ, so `msg > "x"` is refused just like
// a missing '='.
bool AtEquals(const IdsCursor& cursor) {
    return cursor.AtType(IDS_TOK_OPERATOR) && cursor.token->value == IDS_OP_EQ;
}

// Tests for ',' or ';' without taking it. The separator stays for ParseClauses, which decides from
// it whether another clause follows or the body ends.
bool AtClauseEnd(const IdsCursor& cursor) {
    return cursor.AtPunct(',') || cursor.AtPunct(';');
}

// keyword '='  (the cursor stands on the keyword and ends behind the '=')
bool TakeKeywordAndEquals(IdsCursor& cursor, const char* missingEquals) {
    cursor.Take();
    // The keyword is already taken here, so the failure is reported at the token that stands where
    // '=' should be.
    if (!AtEquals(cursor)) return IdsFailAt(cursor, missingEquals);
    cursor.Take();
    return true;
}

// comparison -> keyword operator number
bool ParseComparison(IdsCursor& cursor, uint32_t& op, int32_t& value, const char* missingOperator,
                     const char* missingConstant) {
    // Takes the keyword without checking it: the caller has matched it against a table row.
    cursor.Take();
    if (!cursor.AtType(IDS_TOK_OPERATOR)) return IdsFailAt(cursor, missingOperator);
    uint32_t code = cursor.Take()->value;
    if (!cursor.AtType(IDS_TOK_NUMBER)) return IdsFailAt(cursor, missingConstant);
    // Both outputs are written only after operator and number have been read, so a failed clause
    // leaves op and value as they were. A repeated clause overwrites the earlier pair.
    op = code;
    value = static_cast<int32_t>(cursor.Take()->value);
    return true;
}

// content_clause -> ( 'content' | 'regexpcontent' ) content
bool ParseContentClause(IdsCursor& cursor, IDS_CONTENT*& list, uint32_t& mask, uint32_t bit, bool isRegex) {
    // The bit is set before the content is parsed. A parse that fails half-way therefore leaves a
    // rule already marked as holding this list when ParseBody passes it to IdsFreeRuleList.
    mask |= bit;
    cursor.Take();
    return IdsParseContent(cursor, list, isRegex);
}

// msg_clause -> 'msg' '=' word
bool ParseMsg(IdsCursor& cursor, IDS_RULE* rule) {
    if (!TakeKeywordAndEquals(cursor, "Missing '=' behind \"msg\"!")) return false;
    if (!cursor.AtType(IDS_TOK_WORD)) return IdsFailAt(cursor, "Missing \"msg\" content!");
    const IDS_TOKEN* word = cursor.Take();
    // The copy is made before the old text is deleted. If the allocation throws, rule->msg still
    // points at a live string that the cleanup can free once; a repeated msg clause replaces the
    // text.
    char* msg = IdsCopyText(word->text, word->length);
    delete[] rule->msg;
    rule->msg = msg;
    return true;
}

// app_clause -> 'app' '=' word      (the word is a comma-separated list of names)
bool ParseApp(IdsCursor& cursor, IDS_RULE* rule) {
    if (!TakeKeywordAndEquals(cursor, "Missing '=' behind \"app\"!")) return false;
    if (!cursor.AtType(IDS_TOK_WORD)) return IdsFailAt(cursor, "Missing \"app\" content!");
    // Unlike msg and the address and port lists, a repeated app clause adds to what is there: the
    // new names are put in front of the existing list. If memory runs out, IdsParseAppList throws
    // before the assignment and rule->appList keeps its old, intact list.
    rule->appList = IdsParseAppList(rule->appList, cursor.Take()->text);
    return true;
}

// host_type_clause -> 'host_type' '=' word      ("ACTIVE", "PASSIVE"; other words change nothing)
bool ParseHostType(IdsCursor& cursor, IDS_RULE* rule) {
    if (!TakeKeywordAndEquals(cursor, "Missing '=' behind \"host_type\"!")) return false;
    // Only the token type can make this clause fail. An unknown word is taken like the two known
    // ones and leaves hostType at its zeroed start value or at what an earlier host_type clause
    // set.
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

// The bits follow the flags byte of the TCP header, which the tcp_flag row of the clause table
// reads as transportHeader[13]. The stored constant can thus be compared with that byte without
// translation.
const TcpFlagName kTcpFlags[] = {{"fin", 1}, {"syn", 2}, {"rst", 4}, {"psh", 8}, {"ack", 16}, {"urg", 32}};

// Takes one flag item (a flag name or the number 0) and adds its bit; false if there is none.
bool TakeTcpFlag(IdsCursor& cursor, uint32_t& bits) {
    // The number 0 is how a rule writes "no flags". It adds no bit, so `0` alone yields 0 and `0 |
    // syn` yields 2; any other number falls through to the names and is refused.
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
bool ParseTcpFlag(IdsCursor& cursor, IDS_RULE* rule, uint32_t& mask, const IdsClause& clause) {
    mask |= clause.bit;
    cursor.Take();
    if (!cursor.AtType(IDS_TOK_OPERATOR)) return IdsFailAt(cursor, clause.missingOperator);
    uint32_t op = cursor.Take()->value;
    uint32_t bits = 0;
    for (;;) {
        if (!TakeTcpFlag(cursor, bits)) return IdsFailAt(cursor, "Invalid tcp_flag!");
        // A flag must be followed by punctuation. This also catches the end of the tokens, before
        // the separator tests below.
        if (!cursor.AtType(IDS_TOK_PUNCT)) return IdsFailAt(cursor, "Invalid tcp_flag!");
        if (AtClauseEnd(cursor)) break;
        if (!cursor.AtPunct('|')) return IdsFailAt(cursor, "Missing '|' in \"tcp_flag\"!");
        cursor.Take();
        // Tokens that run out behind a '|' get their own message here; without this check the next
        // round would report an invalid flag instead.
        if (cursor.token == nullptr) return IdsFailAt(cursor, "Missing ',' or ';'!");
    }
    // The row's accessor returns pointers into this rule, so the two writes below land in its
    // tcpFlagOp and tcpFlagBits.
    IdsComparisonSlot slot = clause.fields(*rule);
    *slot.op = op;
    *slot.value = static_cast<int32_t>(bits);
    return true;
}

// The fields a protocol part keeps alike: its mask word, port lists and content lists.
uint32_t& PartMask(IDS_RULE* rule, IdsClausePart part) {
    switch (part) {
        case IdsClausePart::kTcp:
            return rule->tcp.tcpMask;
        case IdsClausePart::kUdp:
            return rule->udp.udpMask;
        case IdsClausePart::kIcmp:
            return rule->icmp.icmpMask;
        default:
            return rule->ipMask;
    }
}

// "Missing '=' behind "keyword"!"
bool TakeClauseKeywordAndEquals(IdsCursor& cursor, const IdsClause& clause) {
    // The message lives in this stack frame and is gone on return, so the failure path must not
    // keep the bare pointer.
    char missingEquals[64];
    std::snprintf(missingEquals, sizeof missingEquals, "Missing '=' behind \"%s\"!", clause.keyword);
    return TakeKeywordAndEquals(cursor, missingEquals);
}

// comparison_clause -> keyword operator number
bool ParseComparisonClause(IdsCursor& cursor, IDS_RULE* rule, const IdsClause& clause) {
    PartMask(rule, clause.part) |= clause.bit;
    char missingOperator[48];
    const char* operatorText = clause.missingOperator;
    if (operatorText == nullptr) {  // the IP comparisons name the keyword as written
        // This has to be built before ParseComparison runs, since that takes the keyword and the
        // cursor would then stand on a later token. For tot_len the text reads "Missing operator
        // behind tot_len!".
        std::snprintf(missingOperator, sizeof missingOperator, "Missing operator behind %s!",
                      cursor.token->text);
        operatorText = missingOperator;
    }
    IdsComparisonSlot slot = clause.fields(*rule);
    return ParseComparison(cursor, *slot.op, *slot.value, operatorText, clause.missingConstant);
}

// One clause from its keyword on, by what its row says it is.
bool ParseClauseRow(IdsCursor& cursor, IDS_RULE* rule, const IdsClause& clause) {
    switch (clause.kind) {
        case IdsClauseKind::kMessage:
            return ParseMsg(cursor, rule);
        case IdsClauseKind::kApplication:
            return ParseApp(cursor, rule);
        case IdsClauseKind::kHostType:
            return ParseHostType(cursor, rule);
        case IdsClauseKind::kAddressList:
            // IdsAddressListOf and IdsAddress6ListOf choose source or destination from the row's
            // bit, so saddr and daddr share this case. Both lists are passed because one clause
            // may mix IPv4 and IPv6 entries.
            rule->ipMask |= clause.bit;
            return TakeClauseKeywordAndEquals(cursor, clause) &&
                   IdsParseAddrList(cursor, IdsAddressListOf(*rule, clause),
                                    IdsAddress6ListOf(*rule, clause));
        case IdsClauseKind::kSourcePorts:
        case IdsClauseKind::kDestPorts:
            // The port list is chosen by part and kind: `source` in a UDP rule fills udp.srcPorts,
            // `dest` in a TCP rule fills tcp.dstPorts.
            PartMask(rule, clause.part) |= clause.bit;
            return TakeClauseKeywordAndEquals(cursor, clause) &&
                   IdsParsePortList(cursor, IdsPortListOf(*rule, clause));
        case IdsClauseKind::kComparison:
            return ParseComparisonClause(cursor, rule, clause);
        case IdsClauseKind::kTcpFlags:
            return ParseTcpFlag(cursor, rule, PartMask(rule, clause.part), clause);
        case IdsClauseKind::kContent:
        case IdsClauseKind::kRegex:
            return ParseContentClause(cursor, IdsContentListOf(*rule, clause), PartMask(rule, clause.part),
                                      clause.bit, clause.kind == IdsClauseKind::kRegex);
    }
    return false;
}

// The row of the part whose keyword the cursor stands on, or null.
const IdsClause* FindClause(const IdsCursor& cursor, IdsClausePart part) {
    for (const IdsClause& clause : IdsClausesOf(part)) {
        if (cursor.AtWord(clause.keyword)) return &clause;
    }
    return nullptr;
}

// One clause of a body: the protocol's own keywords, then the common ones; every other word goes to the
// IP clauses.
bool ParseClause(IdsCursor& cursor, IDS_RULE* rule) {
    const IdsClause* clause = FindClause(cursor, IdsProtocolPart(rule->protocol));
    if (clause == nullptr) clause = FindClause(cursor, IdsClausePart::kCommon);
    if (clause != nullptr) return ParseClauseRow(cursor, rule, *clause);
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

// Needs at least one clause and a closing ';'. A separator must be followed by another word, so
// both an empty body `;` and a trailing `, ;` fail with invalidStructure.
bool ParseClauses(IdsCursor& cursor, IDS_RULE* rule, const char* invalidStructure) {
    for (;;) {
        if (!cursor.AtType(IDS_TOK_WORD)) {
            return IdsFailAt(cursor, invalidStructure);
        }
        if (!ParseClause(cursor, rule)) return false;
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
IDS_RULE* ParseBody(IdsCursor& cursor, uint32_t protocol, const char* invalidStructure) {
    // The parentheses value-initialise the record. The list parsers free what a list head holds
    // before filling it, so the heads must start as null.
    IDS_RULE* rule = new IDS_RULE();
    // Must be set before the clauses are read: ParseClause picks the protocol's rows by it, and
    // ReleasePartialRule picks the mask word by it.
    rule->protocol = protocol;
    bool parsed = false;
    try {
        parsed = ParseClauses(cursor, rule, invalidStructure);
    } catch (...) {
        ReleasePartialRule(rule);
        throw;
    }
    if (parsed) return rule;
    // A syntax error ends here without an exception: the rule is freed and null returned, the
    // failure having been recorded where it was found. On success the caller owns the rule.
    IdsFreeRuleList(rule);
    return nullptr;
}

// Skips an unrecognised clause: its keyword and every token up to the next ',' or ';'.
bool SkipUnknownClause(IdsCursor& cursor) {
    // The keyword token is kept because it is what the observer is told about, and the only place
    // left to report once the tokens have run out.
    const IDS_TOKEN* keyword = cursor.Take();
    if (ICompileObserver* observer = cursor.compile->observer; observer != nullptr)
        observer->OnUnknownClause(keyword);
    while (cursor.token != nullptr && !AtClauseEnd(cursor)) cursor.Take();
    // Running off the end is an error reported at the keyword. Otherwise the cursor rests on the
    // ',' or ';', just as after a known clause.
    if (cursor.token == nullptr) return IdsFailWith(*cursor.compile, keyword, "Invalid IP structure format");
    return true;
}

// The upper bound is enough, as token values are unsigned.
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
    // For /24 the shift is by 8 and gives 0xFFFFFF00; for /32 it is by 0 and keeps all bits. /0 is
    // handled apart because shifting a 32-bit value by 32 is undefined in C++. The mask is in
    // network order, like the address.
    entry->mask = bits == 0 ? 0 : platform::HostToNet32(0xFFFFFFFFu << (32 - bits));
    return true;
}

// Frees a half-built list and clears the caller's pointer before failing. The clause's mask bit is
// already set by then, so a pointer left behind would be freed a second time with the rule.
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
    // The observer is called while the cursor still stands on the number, so it sees the full
    // value before the cut to 16 bits. 65616, for example, is stored as 80.
    if (ICompileObserver* observer = cursor.compile->observer; observer != nullptr)
        observer->OnPortNumber(cursor.token);
    entry->low = static_cast<uint16_t>(cursor.Take()->value);  // larger numbers are cut to 16 bits
    if (!cursor.AtType(IDS_TOK_PUNCT)) {
        error = "Missing '-', ',' or ')'!";
        return false;
    }
    // Any other punctuation ends a single port and is left for IdsParsePortList, which accepts
    // only ',' or ')'.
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
    // Only the end of the tokens is caught here; a wrong token behind the range is refused by the
    // caller's ',' test.
    if (cursor.token == nullptr) {
        error = "Missing ',' or ')'!";
        return false;
    }
    return true;
}

// The terminating zero does not count as a blank, so the forward skip in PrependAppNames stops at
// the end of the text.
bool IsBlankOrTab(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

// Protocol 0 asks for the IP keywords, any other value for that protocol's own. The common ones
// (msg, app, host_type) are in neither answer. The pointers refer to string literals of the clause
// table and are not to be freed.
std::vector<const char*> IdsClauseKeywords(uint32_t protocol) {
    std::vector<const char*> keywords;
    for (const IdsClause& clause :
         IdsClausesOf(protocol == 0 ? IdsClausePart::kIp : IdsProtocolPart(protocol)))
        keywords.push_back(clause.keyword);
    return keywords;
}

IDS_RULE* IdsParseTcpRule(IdsCursor& cursor) {
    return ParseBody(cursor, IDS_PROTO_TCP, "Invalid TCP structure!");
}

IDS_RULE* IdsParseUdpRule(IdsCursor& cursor) {
    return ParseBody(cursor, IDS_PROTO_UDP, "Invalid UDP structure!");
}

IDS_RULE* IdsParseIcmpRule(IdsCursor& cursor) {
    return ParseBody(cursor, IDS_PROTO_ICMP, "Invalid ICMP structure!");
}

// ICMPv6 rules take the same clauses as ICMP rules and carry the same protocol value; only the
// icmpv6 mark tells them apart. It is set after the parse because ParseBody creates the record,
// and only when there is a rule to mark.
IDS_RULE* IdsParseIcmp6Rule(IdsCursor& cursor) {
    IDS_RULE* rule = ParseBody(cursor, IDS_PROTO_ICMP, "Invalid ICMP structure!");
    if (rule != nullptr) rule->icmp.icmpv6 = 1;
    return rule;
}

// ip_clause -> ( 'saddr' | 'daddr' ) '=' addr_list | ip_comparison | unknown_word { token }
bool IdsParseIpClause(IdsCursor& cursor, IDS_RULE* rule) {
    if (!cursor.AtType(IDS_TOK_WORD)) return IdsFailAt(cursor, "Invalid IP structure!");
    const IdsClause* clause = FindClause(cursor, IdsClausePart::kIp);
    if (!(clause != nullptr ? ParseClauseRow(cursor, rule, *clause) : SkipUnknownClause(cursor)))
        return false;
    if (!AtClauseEnd(cursor)) return IdsFailAt(cursor, "Missing ',' or ';'!");
    return true;
}

namespace {

// addr6_entry -> [ '-' ] string      (IPv6 on; the string is "address[/bits]")
bool ParseAddr6Entry(IdsCursor& cursor, IDS_ADDR6_MASK* entry) {
    if (cursor.AtPunct('-')) {
        entry->exclude = 1;
        cursor.Take();
    }
    // The word is taken only after it has parsed, so an error is reported at the bad address
    // itself.
    if (!cursor.AtType(IDS_TOK_WORD) ||
        !IdsParseIpv6Prefix(cursor.token->text, entry->address, &entry->prefixBits))
        return IdsFailAt(cursor, "Invalid IPv6 address!");
    cursor.Take();
    return true;
}

// With IPv6 on, an entry whose address is a word (a quoted IPv6 prefix) goes to the IPv6 list.
bool AtAddr6Entry(const IdsCursor& cursor) {
    if (!cursor.compile->ipv6) return false;
    const IDS_TOKEN* token = cursor.token;
    if (token != nullptr && token->type == IDS_TOK_PUNCT && token->value == '-') token = token->next;
    return token != nullptr && token->type == IDS_TOK_WORD;
}

// Clears both heads after freeing, because the rule that holds them may be freed later or parsed
// into again.
void FreeBothLists(IDS_ADDR_MASK*& list, IDS_ADDR6_MASK*& list6) {
    IdsFreeAddrList(list);
    list = nullptr;
    IdsFreeAddr6List(list6);
    list6 = nullptr;
}

}  // namespace

// addr_list -> '(' addr_entry { ',' addr_entry } ')'
bool IdsParseAddrList(IdsCursor& cursor, IDS_ADDR_MASK*& list, IDS_ADDR6_MASK*& list6) {
    FreeBothLists(list, list6);  // a repeated clause replaces the earlier lists
    if (!cursor.AtPunct('(')) return IdsFailAt(cursor, "Missing '(' before IP address!");
    cursor.Take();
    // The tails point at the link to fill next, so entries are appended in written order. That
    // order matters: the first entry that holds the address decides, so an exclusion has to stay
    // in front of the wider range it cuts into.
    IDS_ADDR_MASK** tail = &list;
    IDS_ADDR6_MASK** tail6 = &list6;
    for (uint32_t position = 1;; ++position) {
        bool parsed = false;
        if (AtAddr6Entry(cursor)) {
            IDS_ADDR6_MASK* entry = new IDS_ADDR6_MASK();
            // The entry is linked before it is parsed, so it is reachable from the list head, and
            // freed with it, if the parse fails or a later allocation throws.
            entry->position = position;
            *tail6 = entry;
            tail6 = &entry->next;
            parsed = ParseAddr6Entry(cursor, entry);
        } else {
            IDS_ADDR_MASK* entry = new IDS_ADDR_MASK();
            *tail = entry;
            tail = &entry->next;
            parsed = ParseAddrEntry(cursor, entry);
        }
        if (!parsed) {
            FreeBothLists(list, list6);
            return false;
        }
        const char* problem = nullptr;
        if (!cursor.AtType(IDS_TOK_PUNCT)) {
            problem = "Missing ',' or ')' behind mask!";
        } else if (cursor.AtPunct(')')) {
            break;
        } else if (!cursor.AtPunct(',')) {
            problem = "Missing ',' behind mask!";
        }
        if (problem != nullptr) {
            FreeBothLists(list, list6);
            return IdsFailAt(cursor, problem);
        }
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
            // Until the entry holds it, nothing else owns the copied name, so it has to be deleted
            // here if the entry cannot be allocated.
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
    // Marks where the new names end. As names are only prepended, everything in front of this
    // pointer was added by this call and can be undone without touching the caller's entries.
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

// Doubles the hash and adds each byte, with ASCII capitals lowered first: "ab" and "AB" both give
// 2 * 97 + 98 = 292. Different names can share a value ("ac" and "ba" both give 293), so equal
// hashes do not prove equal names. Null and the empty name give 0, and overflow wraps modulo 2^32.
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

// Frees the entries and the names they own; null is an empty list. The head is passed by value, so
// a caller that keeps its pointer must clear it.
void IdsFreeAppList(IDS_APP_NAME* head) {
    while (head != nullptr) {
        IDS_APP_NAME* next = head->next;
        delete[] head->name;
        delete head;
        head = next;
    }
}

void IdsFreeAddrList(IDS_ADDR_MASK* head) {
    // The next link is read before the entry is deleted, since it lies inside the entry.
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
