// The rule text of a configuration, written once for the library's configuration compile and for the
// CLI's `rules` and `check`: a "var" statement per enabled macro, then a "rule" statement per signature
// that can fire, each limited to the applications of its group's application group. Besides the text
// it tells which statement came from which macro or signature, and on which lines of the text (as the
// rule compiler counts them) each statement stands.
//
// An application name goes into the app clause's string as it is, with '"' and '\' escaped, so that
// no name can end the string or add a clause.
//
// One signature is one statement: a traffic condition that is not a single rule statement (a ';'
// outside a string, a string or comment that would swallow the statement's end, a first word other
// than "rule"), or a macro whose name or content would end its statement early, fails the writing
// with a message naming the signature or macro, so that rule numbers always stay signature positions.
//
// This file uses only the public model interface (vorlane/...), so that the CLI compiles the same
// source. Failures are thrown as CWexException* like the model's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class IIdsGlobal;
class IIdsSignatureLib;

// Where one statement of the rule text came from, with positions in the configuration as it was
// handed over (before disabled groups and signatures were pruned).
struct RuleTextSource {
    enum Kind : uint8_t { kMacro, kSignature };
    Kind kind = kMacro;
    uint32_t group = 0;     // signature: index of its group in the signature-group zone
    uint32_t index = 0;     // macro: index in the macro zone; signature: index in its group
    int32_t firstLine = 0;  // line (compiler numbering, 1-based) on which the statement's own text starts
    int32_t lastLine = 0;   // line on which its terminating ';' stands
    bool applicationLimited = false;  // signature: the rule ends with its group's app clause
};

struct RuleText {
    std::string text;
    uint32_t ruleCount = 0;
    std::vector<RuleTextSource> sources;  // one per statement, in text order: macros, then signatures
    std::vector<size_t> lineStarts;       // offset in text of each compiler line (index 0: line 1)
};

// Prunes the settings in place (disabled groups without linked signatures, disabled signatures
// without links) and writes their rule text. `source` names the thrower of the failures.
// When a statement is not one statement, *failing (if given) receives its source before the throw.
RuleText WriteRuleText(IIdsGlobal* global, const char* source, RuleTextSource* failing = nullptr);

// The rule text of a private copy of the library; the library itself is not changed. A library
// without global settings has an empty text.
RuleText WriteRuleTextOfCopy(IIdsSignatureLib* library, RuleTextSource* failing = nullptr);

// The source of the statement that a compiler line belongs to (the last one starting on or before it),
// or null for a line outside the text.
const RuleTextSource* SourceOfLine(const RuleText& rules, int32_t line);

// The text of a compiler line without its line feed; empty when there is no such line. A line longer
// than kShownLineBytes is cut there, "... (N more bytes)" telling what was left out: it is for messages.
constexpr size_t kShownLineBytes = 300;
std::string CompilerLine(const RuleText& rules, int32_t line);
