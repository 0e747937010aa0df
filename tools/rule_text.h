// The rule text that the pipe writes for a signature library, written again on the host side so that
// the CLI can show it and point into it: a "var" statement per enabled macro, then a rule statement per
// signature that can fire (disabled groups and signatures without links are left out), each rule
// limited to the applications of its group's application group. The library is not changed (the text
// is written from a copy). Throws CWexException* as the library's model does.
#pragma once

#include <string>

class IIdsSignatureLib;

struct RuleText {
    std::string text;
    int ruleCount = 0;
};

RuleText WriteRuleText(IIdsSignatureLib* library);

// Line number (1-based) of the text, without its line feed; empty when there is no such line.
std::string LineOf(const std::string& text, int lineNumber);
