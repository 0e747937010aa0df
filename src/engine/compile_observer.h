// ICompileObserver: what a compile meets along the way, for the rule-text lint. The compiler calls
// the observer of its compile context at a few points (a statement starts, a rule is read, an unknown clause
// is skipped, a port number or a regular expression is read, an error is reported); without an observer (the
// configuration path) each call site costs one null test. An observer also takes the compile's errors: the
// context's error records are then left untouched.
#pragma once

#include <cstdint>

struct IDS_TOKEN;
struct IDS_RULE;

class ICompileObserver {
  public:
    virtual ~ICompileObserver() = default;
    // A statement starts at `first` (its "var" or "rule" word, or whatever stands there).
    virtual void OnStatement(const IDS_TOKEN* first) = 0;
    // A rule statement has been read into `rule` (its number set).
    virtual void OnRule(const IDS_RULE* rule) = 0;
    // The body parser skips the clause that starts with this keyword.
    virtual void OnUnknownClause(const IDS_TOKEN* keyword) = 0;
    // A port list holds this number (before it is cut to 16 bits).
    virtual void OnPortNumber(const IDS_TOKEN* number) = 0;
    // A regexpcontent clause compiled the pattern of this string.
    virtual void OnRegex(const IDS_TOKEN* pattern) = 0;
    // The compile reports an error (as IdsReportError receives it; the first call is the innermost).
    virtual void OnError(int32_t line, const char* message, const IDS_TOKEN* token) = 0;
};
