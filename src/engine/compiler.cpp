// The rule compiler's entry point and the storage of what it builds: IdsCompileRules reads `var` and
// `rule` statements (expanding variables), keeps the rules in the three protocol lists with their
// numbers, and has the port tables built. Also lookup by number and the release functions.
#include "engine/compiler.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#include "engine/clauses.h"
#include "engine/compile_observer.h"

namespace {

// What one compile appends to, and what it has left to spend on variable references.
struct CompileState {
    IDS_COMPILE_CONTEXT& compile;
    // Each tail is the address of the null link where the next record goes: the list head while
    // the list is empty, afterwards the `next` of its last record. Appending needs no walk and no
    // special case for the first record.
    IDS_RULE** tcpTail;
    IDS_RULE** udpTail;
    IDS_RULE** icmpTail;
    IDS_VARIABLE** variableTail;
    // One counter serves all three protocols, so numbers follow text order across the lists: a
    // tcp, a udp and another tcp rule get 1, 2 and 3, which leaves 1 and 3 in the TCP list and 2
    // in the UDP list.
    uint32_t nextRuleId;
    IdsReferenceIndex references;
};

// For an empty list the result is `head` itself, so the caller can store through it either way.
IDS_RULE** ListTail(IDS_RULE** head) {
    while (*head != nullptr) head = &(*head)->next;
    return head;
}

// What a copy of the token costs: its record and its text.
uint64_t TokenBytes(const IDS_TOKEN* token) {
    // The extra byte is the terminator of the text. The length is widened first, so the addition
    // is done in 64 bits.
    return sizeof(IDS_TOKEN) + (token->text != nullptr ? uint64_t{token->length} + 1 : 0);
}

// `head` must not be null; both callers test for that before joining lists.
IDS_TOKEN* LastToken(IDS_TOKEN* head) {
    while (head->next != nullptr) head = head->next;
    return head;
}

uint64_t CountTokens(const IDS_TOKEN* head) {
    uint64_t count = 0;
    for (; head != nullptr; head = head->next) ++count;
    return count;
}

// Tokens and bytes that variable references may add to this compile's token list.
uint64_t ExpansionBudget(const IDS_TOKEN* tokens) {
    // The allowance grows with the token list but does not drop below the floor, so a short text
    // can still use long variables. Callers count after joining the predefined variables, whose
    // tokens therefore raise it too.
    const uint64_t budget = CountTokens(tokens) * kIdsExpansionFactor;
    return budget > kIdsExpansionFloor ? budget : kIdsExpansionFloor;
}
uint64_t ExpansionByteBudget(const char* text) {
    // Unlike the token allowance, this one is measured on the rule text alone; predefined
    // variables do not raise it.
    const uint64_t budget = uint64_t{std::strlen(text)} * kIdsExpansionByteFactor;
    return budget > kIdsExpansionByteFloor ? budget : kIdsExpansionByteFloor;
}

bool IsPunct(const IDS_TOKEN* token, char c) {
    // The cast keeps a character above 127 from turning negative where `char` is signed, which
    // would make the comparison with the token's value fail.
    return token != nullptr && token->type == IDS_TOK_PUNCT && token->value == static_cast<unsigned char>(c);
}

IDS_TOKEN* CloneToken(const IDS_TOKEN* source) {
    IDS_TOKEN* copy = new IDS_TOKEN();
    try {
        IdsCopyToken(source, copy);
    } catch (...) {
        delete copy;
        throw;
    }
    return copy;
}

// Replaces the reference "$ word" by copies of the tokens from `first` up to `end`: the '$' record
// itself becomes the first copy (so no predecessor is needed), the word is released. The '$' tokens
// among the copies are added to `dollars`. The list stays whole at every step, so running out of memory
// half-way leaves it releasable.
void ReplaceReference(IDS_TOKEN* dollar, const IDS_TOKEN* first, const IDS_TOKEN* end,
                      std::vector<IDS_TOKEN*>& dollars) {
    // The caller guarantees a word behind the '$' and a range of at least one token. The range
    // lies in front of the reference, so splicing here does not change what is being copied. With
    // `var A = 1,2;` the reference in `$A ;` turns its '$' into `1`, and copies of `,` and `2` go
    // in before the ';'.
    IDS_TOKEN* word = dollar->next;
    IDS_TOKEN* after = word->next;
    // Cut off first, because IdsFreeTokens releases a whole chain and would take the rest of the
    // statement list with it.
    word->next = nullptr;
    IdsFreeTokens(word);
    // Linked past the released word before the copy below, which may throw; the owner can then
    // still walk and release the list.
    dollar->next = after;
    IdsCopyToken(first, dollar);  // a '$' owns no text; unchanged when the copy fails
    // Set once more so that the link is right whatever the copy did to the record's `next`.
    dollar->next = after;
    if (IsPunct(dollar, '$')) dollars.push_back(dollar);
    IDS_TOKEN* tail = dollar;
    for (const IDS_TOKEN* token = first->next; token != end; token = token->next) {
        IDS_TOKEN* copy = CloneToken(token);
        // The copy gets its successor before it is hooked in, so the list has no gap when the next
        // CloneToken throws.
        copy->next = after;
        tail->next = copy;
        tail = copy;
        if (IsPunct(tail, '$')) dollars.push_back(tail);
    }
}

struct ProtocolEntry {
    const char* name;
    const char* missingComma;
    IDS_RULE* (*parse)(IdsCursor& cursor);
    IDS_RULE** CompileState::*tail;
    bool ipv6Only;  // known only to a compile with IPv6 on
};

// ICMPv6 rules share the ICMP list (one trial order); each side's packets skip the other's rules.
const ProtocolEntry kProtocols[] = {
    {"tcp", "Missing ',' behind \"tcp\"!", IdsParseTcpRule, &CompileState::tcpTail, false},
    {"udp", "Missing ',' behind \"udp\"!", IdsParseUdpRule, &CompileState::udpTail, false},
    {"icmp", "Missing ',' behind \"icmp\"!", IdsParseIcmpRule, &CompileState::icmpTail, false},
    {"icmp6", "Missing ',' behind \"icmp6\"!", IdsParseIcmp6Rule, &CompileState::icmpTail, true},
};

// rule_statement -> 'rule' protocol ',' body
bool ReadRuleStatement(IdsCursor& cursor, CompileState& state) {
    state.compile.currentRule = state.nextRuleId;
    cursor.Take();  // rule
    if (!cursor.AtType(IDS_TOK_WORD)) return IdsFailAt(cursor, "Missing protocol specifier behind \"rule\"!");
    const ProtocolEntry* protocol = nullptr;
    for (const ProtocolEntry& entry : kProtocols) {
        if (cursor.AtWord(entry.name) && (!entry.ipv6Only || state.compile.ipv6)) protocol = &entry;
    }
    if (protocol == nullptr) return IdsFailAt(cursor, "Unknow protocol specifier!");
    cursor.Take();
    if (!cursor.AtPunct(',')) return IdsFailAt(cursor, protocol->missingComma);
    cursor.Take();
    IDS_RULE* rule = protocol->parse(cursor);
    if (rule == nullptr) return false;
    rule->ruleId = state.nextRuleId++;
    rule->initialState = IDS_RULE_ALWAYS_ACTIVE;
    if (state.compile.observer != nullptr) state.compile.observer->OnRule(rule);
    IDS_RULE**& tail = state.*(protocol->tail);
    *tail = rule;
    tail = &rule->next;
    return true;
}

// var_statement -> 'var' name '=' initializer ';'
bool ReadVariableStatement(IdsCursor& cursor, CompileState& state) {
    state.compile.currentRule = 0;
    cursor.Take();  // var
    if (!cursor.AtType(IDS_TOK_WORD)) {
        return IdsFailAt(cursor, "Variable identifier behind keyword \"var\" not found!");
    }
    IDS_TOKEN* name = cursor.Take();
    IDS_VARIABLE* variable = new IDS_VARIABLE();
    *state.variableTail = variable;  // in the list before anything else is allocated for it
    state.variableTail = &variable->next;
    variable->name = IdsCopyText(name->text, name->length);
    if (!cursor.AtType(IDS_TOK_OPERATOR) || cursor.token->value != IDS_OP_EQ) {
        return IdsFailAt(cursor, "Missing '=' behind variable identifier!");
    }
    cursor.Take();
    if (cursor.token == nullptr) return IdsFailAt(cursor, "Missing initializer!");
    if (IdsSubstituteVariable(variable->name, cursor.token, state.references) < 0) return false;
    const char* value = IdsInitializerText(cursor);
    if (value == nullptr) return false;
    variable->value = IdsCopyText(value, static_cast<uint32_t>(std::strlen(value)));
    return true;
}

// statements -> { var_statement | rule_statement }
bool ReadStatements(IDS_TOKEN* tokens, CompileState& state) {
    IdsCursor cursor{tokens, tokens->line, &state.compile};
    while (cursor.token != nullptr) {
        bool ok = false;
        state.compile.currentRule = 0;
        if (state.compile.observer != nullptr) state.compile.observer->OnStatement(cursor.token);
        if (!cursor.AtType(IDS_TOK_WORD))
            ok = IdsFailAt(cursor, "Keyword \"var\" and \"rule\" not found!");
        else if (cursor.AtWord("var"))
            ok = ReadVariableStatement(cursor, state);
        else if (cursor.AtWord("rule"))
            ok = ReadRuleStatement(cursor, state);
        else
            ok = IdsFailAt(cursor, "Missing \"var\" or \"rule\" at the beginning of a sentence!");
        if (!ok) return false;
    }
    return true;
}

// Renders one token as it stands in an initializer's text.
void RenderToken(const IDS_TOKEN* token, char* piece, size_t size) {
    // Words are rendered by the caller, which adds a blank behind them; a type without a case here
    // yields empty text.
    switch (token->type) {
        case IDS_TOK_NUMBER:
            std::snprintf(piece, size, "%lu", static_cast<unsigned long>(token->value));
            break;
        case IDS_TOK_PUNCT:
            std::snprintf(piece, size, "%c", static_cast<char>(token->value));
            break;
        case IDS_TOK_OPERATOR:
            std::snprintf(piece, size, "%s", IdsOperatorText(token->value));
            break;
        default:
            piece[0] = '\0';
            break;
    }
}

}  // namespace

namespace {

// Starts a compile: the compile's own error record is cleared, the context's first error stays.
void StartCompile(IDS_COMPILE_CONTEXT& compile) {
    compile.compileError = IDS_ERROR_RECORD{};
    compile.outOfMemory = false;
    compile.currentRule = 0;
}

void FreeLists(IdsRuleLists& lists) {
    IdsFreeRuleList(lists.tcp);
    IdsFreeRuleList(lists.udp);
    IdsFreeRuleList(lists.icmp);
    lists = IdsRuleLists{};
}

}  // namespace

int IdsCompileRules(IDS_COMPILE_CONTEXT& compile, IDS_RULE_SET& rules, const char* text) {
    StartCompile(compile);
    rules.ipv6 = compile.ipv6;
    try {
        if (IdsCompileStatements(compile, rules, text) == 0) return 0;
        if (IdsBuildPortTables(rules)) return 1;  // replaces the tables of an earlier compile
    } catch (const std::bad_alloc&) {
        // every stage has released what it held on the way out
    }
    compile.outOfMemory = true;
    IdsFreeRuleSet(rules);  // released as for any failed compile
    return 0;
}

int IdsCompileStatements(IDS_COMPILE_CONTEXT& compile, IDS_RULE_SET& rules, const char* text) {
    IDS_TOKEN* tokens = IdsTokenize(compile, text);
    if (tokens == nullptr) {
        IdsFreeRuleSet(rules);  // a failed compile leaves nothing behind
        return 0;
    }
    bool ok = false;
    // The state (with its index of references) outlives the tokens, as it always did: releasing the
    // index before the tokens makes later compiles markedly slower (the heap is left fragmented).
    CompileState state{compile,
                       ListTail(&rules.tcpRules),
                       ListTail(&rules.udpRules),
                       ListTail(&rules.icmpRules),
                       &rules.variables,
                       1,
                       {}};
    try {
        IDS_TOKEN* predefined = IdsVariableTokens(compile, rules.variables);
        IdsFreeVariableList(rules.variables);
        rules.variables = nullptr;
        if (predefined != nullptr) {
            LastToken(predefined)->next = tokens;
            tokens = predefined;
        }
        IdsIndexReferences(compile, state.references, tokens, ExpansionBudget(tokens));
        state.references.byteBudget = ExpansionByteBudget(text);
        ok = ReadStatements(tokens, state);
    } catch (...) {  // out of memory: the caller releases the rules
        IdsFreeTokens(tokens);
        throw;
    }
    IdsFreeTokens(tokens);
    if (!ok) {
        IdsFreeRuleSet(rules);  // a failed compile leaves nothing behind
        return 0;
    }
    return 1;
}

int IdsCompileStatementsAside(IDS_COMPILE_CONTEXT& compile, const char* text, const IDS_VARIABLE* predefined,
                              IdsRuleLists& lists) {
    StartCompile(compile);
    lists = IdsRuleLists{};
    IDS_TOKEN* tokens = IdsTokenize(compile, text);
    if (tokens == nullptr) return 0;
    IDS_VARIABLE* defined = nullptr;
    bool ok = false;
    CompileState state{compile, &lists.tcp, &lists.udp, &lists.icmp, &defined, 1, {}};  // outlives the tokens
    try {
        if (IDS_TOKEN* variables = IdsVariableTokens(compile, predefined); variables != nullptr) {
            LastToken(variables)->next = tokens;
            tokens = variables;
        }
        IdsIndexReferences(compile, state.references, tokens, ExpansionBudget(tokens));
        state.references.byteBudget = ExpansionByteBudget(text);
        ok = ReadStatements(tokens, state);
    } catch (...) {  // out of memory: nothing is left behind
        IdsFreeTokens(tokens);
        IdsFreeVariableList(defined);
        FreeLists(lists);
        throw;
    }
    IdsFreeTokens(tokens);
    IdsFreeVariableList(defined);
    if (!ok) {
        FreeLists(lists);
        return 0;
    }
    return 1;
}

IDS_TOKEN* IdsVariableTokens(IDS_COMPILE_CONTEXT& compile, const IDS_VARIABLE* variables) {
    IDS_TOKEN* head = nullptr;
    IDS_TOKEN** tail = &head;
    auto append = [&tail](IDS_TOKEN* token) {
        *tail = token;
        while (*tail != nullptr) tail = &(*tail)->next;
    };
    IDS_TOKEN* value = nullptr;  // the value's tokens until they join the list
    try {
        for (const IDS_VARIABLE* variable = variables; variable != nullptr; variable = variable->next) {
            const char* name = variable->name != nullptr ? variable->name : "";
            value = IdsTokenize(compile, variable->value != nullptr ? variable->value : "");
            if (value == nullptr) {
                IdsFreeTokens(head);
                IdsReportError(compile, -1, "Invalid initializer in predefined variable list!", nullptr);
                return nullptr;
            }
            append(IdsNewWordToken("var", 3, 0));
            append(IdsNewWordToken(name, static_cast<uint32_t>(std::strlen(name)), 0));
            append(IdsNewToken(IDS_TOK_OPERATOR, IDS_OP_EQ, 0));
            append(std::exchange(value, nullptr));
            append(IdsNewToken(IDS_TOK_PUNCT, ';', 0));
        }
    } catch (...) {
        IdsFreeTokens(value);
        IdsFreeTokens(head);
        throw;
    }
    return head;
}

void IdsIndexReferences(IDS_COMPILE_CONTEXT& compile, IdsReferenceIndex& index, IDS_TOKEN* head,
                        uint64_t budget) {
    index = IdsReferenceIndex{};
    index.compile = &compile;
    index.head = head;
    index.budget = budget;
    for (IDS_TOKEN* token = head; token != nullptr; token = token->next) {
        if (IsPunct(token, '$')) index.dollars.push_back(token);
    }
}

// reference -> '$' name
int IdsSubstituteVariable(const char* name, IDS_TOKEN* first, IdsReferenceIndex& index) {
    IDS_COMPILE_CONTEXT& compile = *index.compile;
    // Pass the references in front of the initializer and in it: they stand before its ';'.
    IDS_TOKEN* token = index.scanned != nullptr ? index.scanned->next : index.head;
    for (; token != nullptr && token != first; token = token->next) {
        if (IsPunct(token, '$')) ++index.passed;
    }
    IDS_TOKEN* last = first;  // last token of the initializer
    uint64_t length = 0;
    uint64_t bytes = 0;
    IDS_TOKEN* end = first;
    for (; end != nullptr && !IsPunct(end, ';'); end = end->next, ++length) {
        if (IsPunct(end, '$')) ++index.passed;
        bytes += TokenBytes(end);
        last = end;
    }
    if (end == nullptr) {
        IdsReportError(compile, last != nullptr ? last->line : 0, "Missing initializer", nullptr);
        return -1;
    }
    if (end == first) {
        IdsFailWith(compile, end, "Missing initializer");
        return -1;
    }
    index.scanned = end;
    if (index.passed > index.dollars.size())
        index.passed = index.dollars.size();  // never: first follows scanned
    int replaced = 0;
    std::vector<IDS_TOKEN*> behind;  // the '$' tokens behind the ';' once this definition is done
    behind.reserve(index.dollars.size() - index.passed);
    for (size_t i = index.passed; i < index.dollars.size(); ++i) {
        IDS_TOKEN* dollar = index.dollars[i];
        IDS_TOKEN* word = dollar->next;
        if (word == nullptr || word->type != IDS_TOK_WORD) {
            IdsFailWith(compile, dollar, "Missing variable identifier behind '$'");
            return -1;
        }
        if (!IdsSameWord(word, name)) {
            behind.push_back(dollar);
            continue;
        }
        if (length > index.budget) {
            IdsFailWith(compile, dollar, "Too many tokens after variable substitution!");
            return -1;
        }
        if (bytes > index.byteBudget) {
            IdsFailWith(compile, dollar, "Too much text after variable substitution!");
            return -1;
        }
        index.budget -= length;
        index.byteBudget -= bytes;
        ReplaceReference(dollar, first, end, behind);
        ++replaced;
    }
    index.dollars.resize(index.passed);
    index.dollars.insert(index.dollars.end(), behind.begin(), behind.end());
    return replaced;
}

// initializer -> { token } ';'
const char* IdsInitializerText(IdsCursor& cursor) {
    char* buffer = cursor.compile->initializerBuffer;
    size_t used = 0;
    buffer[0] = '\0';
    while (cursor.token != nullptr && !cursor.AtPunct(';')) {
        const IDS_TOKEN* token = cursor.token;
        char piece[16];
        const char* text = piece;
        size_t length = 0;
        if (token->type == IDS_TOK_WORD) {
            text = token->text;
            length = std::strlen(text) + 1;  // the word and one blank
        } else {
            RenderToken(token, piece, sizeof piece);
            length = std::strlen(piece);
        }
        if (used + length > kIdsInitializerMax - 1) {
            IdsFailAt(cursor, "Initializer too long!");
            return nullptr;
        }
        if (token->type == IDS_TOK_WORD) {
            std::memcpy(buffer + used, text, length - 1);
            buffer[used + length - 1] = ' ';
        } else {
            std::memcpy(buffer + used, text, length);
        }
        used += length;
        buffer[used] = '\0';
        cursor.Take();
    }
    if (cursor.token == nullptr) {
        IdsFailAt(cursor, "Invalid variable initializer!");
        return nullptr;
    }
    cursor.Take();  // ;
    return buffer;
}

IDS_RULE* IdsFindRuleById(const IDS_RULE_SET& rules, uint32_t id) {
    for (IDS_RULE* list : {rules.tcpRules, rules.udpRules, rules.icmpRules}) {
        for (IDS_RULE* rule = list; rule != nullptr; rule = rule->next) {
            if (rule->ruleId == id) return rule;
        }
    }
    return nullptr;
}

void IdsFreeRuleList(IDS_RULE* head) {
    while (head != nullptr) {
        IDS_RULE* next = head->next;
        delete[] head->links;
        head->linkCount = 0;
        delete[] head->msg;
        IdsFreeAppList(head->appList);
        if (head->ipMask & IDS_IP_SADDR) IdsFreeAddrList(head->srcAddrList);
        if (head->ipMask & IDS_IP_DADDR) IdsFreeAddrList(head->dstAddrList);
        if (head->ipMask & IDS_IP_SADDR) IdsFreeAddr6List(head->srcAddr6List);
        if (head->ipMask & IDS_IP_DADDR) IdsFreeAddr6List(head->dstAddr6List);
        if (head->protocol == IDS_PROTO_TCP) {
            const IDS_TCP_PART& tcp = head->tcp;
            if (tcp.tcpMask & IDS_TCP_SOURCE) IdsFreePortList(tcp.srcPorts);
            if (tcp.tcpMask & IDS_TCP_DEST) IdsFreePortList(tcp.dstPorts);
            if (tcp.tcpMask & IDS_TCP_CONTENT) IdsFreeContentList(tcp.contentList);
            if (tcp.tcpMask & IDS_TCP_REGEX) IdsFreeContentList(tcp.regexList);
        } else if (head->protocol == IDS_PROTO_UDP) {
            const IDS_UDP_PART& udp = head->udp;
            if (udp.udpMask & IDS_UDP_SOURCE) IdsFreePortList(udp.srcPorts);
            if (udp.udpMask & IDS_UDP_DEST) IdsFreePortList(udp.dstPorts);
            if (udp.udpMask & IDS_UDP_CONTENT) IdsFreeContentList(udp.contentList);
            if (udp.udpMask & IDS_UDP_REGEX) IdsFreeContentList(udp.regexList);
        } else if (head->protocol == IDS_PROTO_ICMP) {
            IdsFreeContentList(head->icmp.contentList);
            IdsFreeContentList(head->icmp.regexList);
        }
        delete head;
        head = next;
    }
}

void IdsFreeVariableList(IDS_VARIABLE* head) {
    while (head != nullptr) {
        // Read before the record is deleted. A name or value that was not set is null, which
        // delete[] accepts.
        IDS_VARIABLE* next = head->next;
        delete[] head->name;
        delete[] head->value;
        delete head;
        head = next;
    }
}

IDS_VARIABLE* IdsNewVariable(const char* name, const char* value) {
    IDS_VARIABLE* variable = new IDS_VARIABLE();
    // A null name or value stays null in the record; IdsVariableTokens later treats it as empty
    // text. If the second copy throws, the handler releases the record along with the name.
    try {
        if (name != nullptr) variable->name = IdsCopyText(name, static_cast<uint32_t>(std::strlen(name)));
        if (value != nullptr) variable->value = IdsCopyText(value, static_cast<uint32_t>(std::strlen(value)));
    } catch (...) {
        IdsFreeVariableList(variable);
        throw;
    }
    return variable;
}

void IdsFreeRuleSet(IDS_RULE_SET& rules) {
    IdsFreePortTables(rules);
    IdsFreeRuleList(rules.tcpRules);
    IdsFreeRuleList(rules.udpRules);
    IdsFreeRuleList(rules.icmpRules);
    IdsFreeVariableList(rules.variables);
    rules.tcpRules = nullptr;
    rules.udpRules = nullptr;
    rules.icmpRules = nullptr;
    rules.variables = nullptr;
    rules.activated.clear();
}

void IdsFillFoldTable(IDS_RULE_SET& rules) {
    for (uint32_t c = 0; c < 256; ++c) {
        rules.foldTable[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
}
