// The clause table drives the parser and lint: every comparison row parses into the fields and the bit
// it names, for every protocol that takes it, and every comparison the matcher tests narrows lint's
// shadowing check (a rule holding it hides no later rule that lacks it).
#include "engine/clause_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler_test_support.h"
#include "engine/lint.h"

namespace {

using compiler_test::CompilerTest;

// The protocols whose rules take a row: all three for the common and IP rows, else the part's own.
std::vector<std::string> ProtocolsOf(const IdsClause& clause) {
    switch (clause.part) {
        case IdsClausePart::kTcp:
            return {"tcp"};
        case IdsClausePart::kUdp:
            return {"udp"};
        case IdsClausePart::kIcmp:
            return {"icmp"};
        default:
            return {"tcp", "udp", "icmp"};
    }
}

// "keyword = value" for a comparison row, and the constant the rule then holds.
std::string ComparisonText(const IdsClause& clause, int32_t* constant) {
    if (clause.kind == IdsClauseKind::kTcpFlags) {
        *constant = 2 | 16;
        return std::string(clause.keyword) + " = syn | ack";
    }
    *constant = 7;
    return std::string(clause.keyword) + " = 7";
}

const IDS_RULE* OnlyRule(const IDS_RULE_SET& rules) {
    for (const IDS_RULE* list : {rules.tcpRules, rules.udpRules, rules.icmpRules}) {
        if (list != nullptr) return list;
    }
    return nullptr;
}

class ClauseTable : public CompilerTest {};

TEST_F(ClauseTable, EveryComparisonRowParsesIntoItsFieldsAndBit) {
    for (const IdsClause& clause : kIdsClauses) {
        if (!IdsIsComparison(clause)) continue;
        for (const std::string& protocol : ProtocolsOf(clause)) {
            int32_t constant = 0;
            const std::string text =
                "rule " + protocol + ", " + ComparisonText(clause, &constant) + ", msg = m;";
            SCOPED_TRACE(text);
            IdsFreeRuleSet(rules);
            ClearCompileErrors();
            ASSERT_EQ(IdsCompileRules(compile, rules, text.c_str()), 1) << IdsLastErrorText(compile);
            const IDS_RULE* rule = OnlyRule(rules);
            ASSERT_NE(rule, nullptr);
            EXPECT_NE(IdsPartMask(*rule, clause.part) & clause.bit, 0u);
            const IdsComparisonValue value = IdsReadComparison(clause, *rule);
            EXPECT_EQ(value.op, uint32_t{IDS_OP_EQ});
            EXPECT_EQ(value.value, constant);
        }
    }
}

TEST_F(ClauseTable, ARowMissingItsOperatorSaysSo) {
    for (const IdsClause& clause : kIdsClauses) {
        if (!IdsIsComparison(clause)) continue;
        const std::string protocol = ProtocolsOf(clause)[0];
        const std::string text = "rule " + protocol + ", " + clause.keyword + " 7, msg = m;";
        const std::string expected = clause.missingOperator != nullptr
                                         ? clause.missingOperator
                                         : "Missing operator behind " + std::string(clause.keyword) + "!";
        EXPECT_NE(CompileError(text).find(expected), std::string::npos) << text;
    }
}

TEST_F(ClauseTable, EveryTestedComparisonNarrowsTheShadowingCheck) {
    const IdsLintOptions options{{0x0500A8C0}, {}};
    auto shadowed = [&options](const std::string& text) {
        std::vector<IdsLintFinding> findings;
        EXPECT_TRUE(IdsLintRuleText(text.c_str(), options, findings)) << text;
        for (const IdsLintFinding& finding : findings) {
            if (finding.code == lint_code::kShadowed) return true;
        }
        return false;
    };
    for (const IdsClause& clause : kIdsClauses) {
        if (!IdsIsComparison(clause) || !IdsIsTested(clause)) continue;
        const std::string protocol = ProtocolsOf(clause).back();  // icmp for the IP rows: no ports needed
        int32_t constant = 0;
        const std::string narrow =
            "rule " + protocol + ", " + ComparisonText(clause, &constant) + ", msg = \"narrow\";\n";
        const std::string wide = "rule " + protocol + ", msg = \"wide\";\n";
        SCOPED_TRACE(clause.keyword);
        EXPECT_FALSE(shadowed(narrow + wide)) << "the rule that holds the comparison lets frames pass";
        EXPECT_TRUE(shadowed(wide + narrow)) << "the wide rule is tried first and takes every frame";
    }
}

}  // namespace
