// Helpers for the rule-compiler tests: a fixture that starts every case with an empty engine and a
// clear error record, and one-line dumps of tokens and compiled rules for table-driven comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/clause_table.h"
#include "engine/lexer.h"
#include "engine/rules.h"
#include "engine_test_support.h"

namespace compiler_test {

// Bytes as text: printable ASCII as is, everything else as \xNN.
inline std::string Escaped(const uint8_t* bytes, uint32_t length) {
    std::string out;
    for (uint32_t i = 0; i < length; ++i) {
        // A backslash takes the hex form too, so a dump cannot confuse the two: the byte 0x5C
        // prints as \x5C, and \x00 in a dump can only mean a zero byte.
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '\\') {
            out += static_cast<char>(bytes[i]);
        } else {
            // The longest result is four characters and the terminator, because a uint8_t gives at
            // most two hex digits.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", bytes[i]);
            out += hex;
        }
    }
    return out;
}

// "W:abc N:31 P:( O:>=" with "@line" behind every token whose line differs from the one before.
inline std::string DumpTokens(const IDS_TOKEN* token, bool withLines = false) {
    std::string out;
    int32_t line = 1;
    for (; token != nullptr; token = token->next) {
        // Each kind of token appends at least one character, so an empty string reliably means
        // that no token has been written yet.
        if (!out.empty()) out += ' ';
        switch (token->type) {
            case IDS_TOK_NUMBER:
                out += "N:" + std::to_string(token->value);
                break;
            case IDS_TOK_WORD:
                out += "W:" + Escaped(reinterpret_cast<const uint8_t*>(token->text), token->length);
                break;
            case IDS_TOK_PUNCT:
                // For punctuation the value holds the character itself, while for an operator it
                // is a code that IdsOperatorText turns into text.
                out += std::string("P:") + static_cast<char>(token->value);
                break;
            case IDS_TOK_OPERATOR:
                out += std::string("O:") + IdsOperatorText(token->value);
                break;
            default:
                out += "?";
                break;
        }
        if (withLines && token->line != line) out += "@" + std::to_string(token->line);
        line = token->line;
    }
    return out;
}

inline std::string Address(uint32_t networkOrder) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&networkOrder);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

// A null list gives "()", so a clause whose mask bit is set but whose list is empty still shows in
// a rule dump. Excluded entries carry a leading '-'.
inline std::string DumpAddrs(const IDS_ADDR_MASK* entry) {
    std::string out = "(";
    for (; entry != nullptr; entry = entry->next) {
        // The opening bracket is already in the string, so a size above 1 means that an entry
        // precedes this one.
        if (out.size() > 1) out += ',';
        if (entry->exclude) out += '-';
        out += Address(entry->address) + "/" + Address(entry->mask);
    }
    return out + ")";
}

inline std::string DumpPorts(const IDS_PORT_RANGE* entry) {
    std::string out = "(";
    for (; entry != nullptr; entry = entry->next) {
        if (out.size() > 1) out += ',';
        out += std::to_string(entry->low);
        // A single port prints only its low value. A kind that is neither single nor range is made
        // visible as "?kind", so that a wrongly filled entry cannot pass for a plain port in a
        // comparison.
        if (entry->kind == IDS_PORT_RANGE_KIND)
            out += "-" + std::to_string(entry->high);
        else if (entry->kind != IDS_PORT_SINGLE)
            out += "?kind" + std::to_string(entry->kind);
    }
    return out + ")";
}

// ["CMD.EXE" f0; "x" f3 o4 d10 w3]; a regexpcontent entry shows its program size instead of its bytes.
inline std::string DumpContents(const IDS_CONTENT* entry, bool isRegex) {
    std::string out = "[";
    for (; entry != nullptr; entry = entry->next) {
        if (out.size() > 1) out += "; ";
        // The null test comes first, because Escaped would read through the pointer for any length
        // above zero.
        if (entry->pattern == nullptr)
            out += "null";
        else if (isRegex)
            out += "prog" + std::to_string(entry->length);
        else
            out += "\"" + Escaped(entry->pattern, entry->length) + "\"";
        // The flags are printed as a plain number on each entry, even when 0: C alone gives f1, H
        // alone f2 and both f3.
        out += " f" + std::to_string(entry->flags);
        // Offset and depth appear only when their window bit is set, so a depth of 0 that was
        // really written shows as "d0" and differs from no depth. The raw window flags follow, so
        // (4, 10) gives " o4 d10 w3".
        if (entry->windowFlags & IDS_WINDOW_OFFSET) out += " o" + std::to_string(entry->offset);
        if (entry->windowFlags & IDS_WINDOW_DEPTH) out += " d" + std::to_string(entry->depth);
        if (entry->windowFlags != 0) out += " w" + std::to_string(entry->windowFlags);
    }
    return out + "]";
}

// The leading space lets the caller append results one after another; type 8 compared for equality
// becomes " type=8".
inline std::string Comparison(const char* name, uint32_t op, int32_t value) {
    return std::string(" ") + name + IdsOperatorText(op) + std::to_string(value);
}

// One line naming every stored field that a clause set: "tcp mask=34 dest=(80) content=[...] msg=..."
inline std::string DumpRule(const IDS_RULE* rule) {
    if (rule == nullptr) return "null";
    std::string out = rule->protocol == IDS_PROTO_TCP    ? "tcp"
                      : rule->protocol == IDS_PROTO_UDP  ? "udp"
                      : rule->protocol == IDS_PROTO_ICMP ? "icmp"
                                                         : "proto" + std::to_string(rule->protocol);
    // The fields of every clause the rule holds, in the clause table's order: a new row is printed too.
    for (IdsClausePart part : {IdsClausePart::kIp, IdsProtocolPart(rule->protocol)}) {
        const uint32_t mask = IdsPartMask(*rule, part);
        if (mask != 0) out += (part == IdsClausePart::kIp ? " ip=" : " mask=") + std::to_string(mask);
        for (const IdsClause& clause : IdsClausesOf(part)) {
            if ((mask & clause.bit) == 0) continue;
            const std::string name = clause.keyword;
            if (IdsIsComparison(clause)) {
                const IdsComparisonValue value = IdsReadComparison(clause, *rule);
                out += Comparison(clause.keyword, value.op, value.value);
            } else if (clause.kind == IdsClauseKind::kAddressList) {
                out += " " + name + "=" + DumpAddrs(IdsAddressListOf(*rule, clause));
            } else if (clause.kind == IdsClauseKind::kSourcePorts ||
                       clause.kind == IdsClauseKind::kDestPorts) {
                out += " " + name + "=" + DumpPorts(IdsPortListOf(*rule, clause));
            } else if (clause.kind == IdsClauseKind::kContent || clause.kind == IdsClauseKind::kRegex) {
                out += " " + name + "=" +
                       DumpContents(IdsContentListOf(*rule, clause), clause.kind == IdsClauseKind::kRegex);
            }
        }
    }
    if (rule->msg != nullptr) out += std::string(" msg=\"") + rule->msg + "\"";
    if (rule->appList != nullptr) {
        out += " app=(";
        for (const IDS_APP_NAME* app = rule->appList; app != nullptr; app = app->next) {
            out += std::string(app->name) + (app->next != nullptr ? "," : "");
        }
        out += ")";
    }
    if (rule->hostType != 0) out += " host_type=" + std::to_string(rule->hostType);
    return out;
}

// Every case starts with an empty engine and a clear error record.
class CompilerTest : public ::testing::Test, public TestEngine {
  protected:
    // Compiles a text that must fail; returns the recorded error text.
    std::string CompileError(const std::string& text) {
        ClearCompileErrors();
        EXPECT_EQ(IdsCompileRules(compile, rules, text.c_str()), 0) << text;
        return IdsLastErrorText(compile);
    }

    // Compiles a text that must give exactly one rule; returns its dump ("error: ..." on failure).
    std::string CompileOne(const std::string& text) {
        IdsFreeRuleSet(rules);
        ClearCompileErrors();
        if (IdsCompileRules(compile, rules, text.c_str()) != 1)
            return std::string("error: ") + IdsLastErrorText(compile);
        const IDS_RULE* rule = rules.tcpRules != nullptr   ? rules.tcpRules
                               : rules.udpRules != nullptr ? rules.udpRules
                                                           : rules.icmpRules;
        int count = 0;
        for (const IDS_RULE* list : {rules.tcpRules, rules.udpRules, rules.icmpRules}) {
            for (const IDS_RULE* r = list; r != nullptr; r = r->next) ++count;
        }
        if (count != 1) return "rules: " + std::to_string(count);
        return DumpRule(rule);
    }
};

}  // namespace compiler_test
