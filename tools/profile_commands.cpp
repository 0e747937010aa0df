// The profile commands rules (the rule text) and dump (the library's own dump of the imported profile);
// check has its own file (profile_check.cpp).
#include <cstdio>
#include <memory>
#include <optional>

#include "src/pipe/rule_text.h"
#include "tools/commands.h"
#include "tools/library_output.h"
#include "tools/profile.h"

namespace {

// Both commands load a profile, get one string from it and print that string to standard output,
// ending in an exit status. The loading and rule text helpers report their own failure and return
// an empty result, so a caller only has to stop. Finish has to come last, because an error on
// buffered output may show only when the stream is flushed.
std::unique_ptr<CProfile> LoadOrReport(const std::string& path) {
    CDebugLines::Install(false);
    CliError error;
    std::unique_ptr<CProfile> profile = CProfile::Load(path, &error);
    if (!profile) PrintError(error);
    return profile;
}

// The rule text, or nullopt after reporting why it cannot be written.
std::optional<RuleText> RuleTextOrReport(const CProfile& profile) {
    try {
        return WriteRuleTextOfCopy(profile.Library());
    } catch (CWexException* exception) {
        PrintError({profile.Path() + ": cannot write the rule text: " + TakeReason(exception), {}});
        return std::nullopt;
    }
}

int Finish() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return kExitOk;
    PrintError({"error writing standard output", {}});
    return kExitFailure;
}

}  // namespace

int RunRules(const std::string& profilePath) {
    std::unique_ptr<CProfile> profile = LoadOrReport(profilePath);
    if (!profile) return kExitFailure;
    std::optional<RuleText> rules = RuleTextOrReport(*profile);
    if (!rules) return kExitFailure;
    std::fputs(rules->text.c_str(), stdout);
    // Empty rule text prints nothing at all; other text gets a line feed only when it lacks one at
    // its end.
    if (!rules->text.empty() && rules->text.back() != '\n') std::fputc('\n', stdout);
    return Finish();
}

int RunDump(const std::string& profilePath) {
    std::unique_ptr<CProfile> profile = LoadOrReport(profilePath);
    if (!profile) return kExitFailure;
    std::string dump;
    try {
        dump = profile->Library()->Dump().c_str();
    } catch (CWexException* exception) {
        PrintError({profilePath + ": dump failed: " + TakeReason(exception), {}});
        return kExitFailure;
    }
    // Only one leading line feed goes: "\nA" is printed as "A\n".
    if (!dump.empty() && dump.front() == '\n') dump.erase(0, 1);
    std::fputs(dump.c_str(), stdout);
    // Unlike the rule text, an empty dump still prints one line feed. The empty test comes first
    // because back() needs a character.
    if (dump.empty() || dump.back() != '\n') std::fputc('\n', stdout);
    return Finish();
}
