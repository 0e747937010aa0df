// RunCheck: the profile's own findings (identifiers, links, actions, severities, application groups),
// the rule text's (through the library's lint, VorlaneLintRuleText) and the configuration as the pipe
// makes it, printed as lines or JSON objects.
#include "tools/profile_check.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

#include "host/event_writer.h"
#include "host/silent_log.h"
#include "tools/host_session.h"
#include "tools/library_output.h"
#include "tools/profile.h"
#include "vorlane/rule_lint.h"
#include "vorlane/vorlane.h"

namespace {

// Severities that events carry as they are; others are reported as 7.
constexpr int32_t kHighestSeverity = 20;
// Buffers for an Id are one byte longer, for the terminating zero.
constexpr size_t kIdLength = 32;
// CheckLinks reports nothing for a profile below this version, nor for one whose version cannot be
// read, which VersionOf gives as 0.
constexpr uint32_t kLinkedProfileVersion = 0x01010000;

// The name of a signature or group; "" when reading it throws.
template <class Object>
std::string SafeName(Object* object) {
    try {
        return object->GetName();
    } catch (CWexException* exception) {
        // Called for its side effect: the library throws exceptions by pointer, and TakeReason
        // deletes them.
        TakeReason(exception);
        return "";
    }
}

// The Id of a signature or group. The result is "" both when there is none and when reading it
// throws; IdTooLong tells the two apart. The buffer starts zeroed, so the text is terminated.
template <class Object>
std::string IdOf(Object* object) {
    char id[kIdLength + 1] = {};
    try {
        if (object->GetId(id) != 0) return "";
    } catch (CWexException* exception) {
        TakeReason(exception);
        return "";
    }
    return id;
}

// The model refuses to hand out an Id longer than 32 characters (IdOf gives "" for it, as for none).
template <class Object>
bool IdTooLong(Object* object) {
    // Only the exception matters here; the return value is ignored, so a missing Id gives false.
    char id[kIdLength + 1] = {};
    try {
        object->GetId(id);
    } catch (CWexException* exception) {
        TakeReason(exception);
        return true;
    }
    return false;
}

const char* const kIdTooLong = "Id has more than 32 characters; an Id is 32 hexadecimal digits";

// True only for an explicit 0. An object whose setting cannot be read counts as switched on.
template <class Object>
bool SwitchedOff(Object* object) {
    int32_t enable = 1;
    return object->GetEnable(&enable) == 0 && enable == 0;
}

// One signature of the profile with where it stands.
struct SignatureEntry {
    // Both pointers belong to the profile's library, so an entry is valid only while the CProfile
    // lives.
    IIdsSignature* signature;
    IIdsSignatureGroup* group;
    // This and index are the positions in the profile, by which rule sources and the line table
    // name a signature.
    uint32_t groupIndex;
    uint32_t index;
    int line;
    std::string name;
    std::string id;
    bool enabled;  // neither it nor its group is switched off
};

// A flat view of the profile's signatures and groups, built once and shared by all checks. It
// borrows the profile and must not outlive it. The lists do not change after construction, so
// pointers to entries, as At and CheckIds use them, stay valid as long as the walk does.
class CProfileWalk {
  public:
    explicit CProfileWalk(const CProfile& profile) : m_profile(profile) {
        IIdsGlobal* global = profile.Library()->GetIdsGlobal();
        IIdsSignatureGroupZone* zone = global != nullptr ? global->GetIdsSignatureGroupZone() : nullptr;
        // Without a zone the lists stay empty and the checks that loop over them find nothing.
        if (zone == nullptr) return;
        for (uint32_t g = 0; g < zone->GetSignatureGroupCount(); ++g) {
            IIdsSignatureGroup* group = zone->GetSignatureGroupAt(g);
            if (group == nullptr) continue;
            m_groups.push_back(group);
            // Every index starts as kNone and is filled only for a signature that exists, so a gap
            // in a group does not shift the ones after it.
            m_positions.emplace_back(group->GetIdsSignatureCount(), kNone);
            for (uint32_t k = 0; k < group->GetIdsSignatureCount(); ++k) {
                IIdsSignature* signature = group->GetIdsSignatureAt(k);
                if (signature == nullptr) continue;
                // The entry's position is the size of the list before the entry is added, so this
                // must come ahead of the push_back.
                m_positions.back()[k] = m_signatures.size();
                m_signatures.push_back({signature, group, g, k, profile.Lines().Signature(g, k),
                                        SafeName(signature), IdOf(signature),
                                        !SwitchedOff(signature) && !SwitchedOff(group)});
            }
        }
    }

    const std::vector<SignatureEntry>& Signatures() const { return m_signatures; }
    const std::vector<IIdsSignatureGroup*>& Groups() const { return m_groups; }

    // The entry for a position in the profile, or null when the position is out of range or empty.
    // Callers pass on positions from rule sources without checking them first, among them the
    // UINT32_MAX marker of RunCheck.
    const SignatureEntry* At(uint32_t group, uint32_t index) const {
        if (group >= m_positions.size() || index >= m_positions[group].size()) return nullptr;
        const size_t position = m_positions[group][index];
        return position != kNone ? &m_signatures[position] : nullptr;
    }

    // Copies the entry's texts, so the finding stays usable after the walk is gone. Findings are
    // warnings unless error is set.
    CheckFinding About(const SignatureEntry& entry, const char* code, const std::string& message,
                       bool error = false) const {
        CheckFinding finding;
        finding.line = entry.line;
        finding.subject = "signature";
        finding.name = entry.name;
        finding.id = entry.id;
        finding.error = error;
        finding.code = code;
        finding.message = message;
        return finding;
    }

    // The caller must pass g below Groups().size(); it is not checked here.
    CheckFinding AboutGroup(uint32_t g, const char* code, const std::string& message,
                            bool error = false) const {
        CheckFinding finding;
        finding.error = error;
        finding.line = ProfileLines::At(m_profile.Lines().groups, g);
        finding.subject = "group";
        finding.name = SafeName(m_groups[g]);
        finding.id = IdOf(m_groups[g]);
        finding.code = code;
        finding.message = message;
        return finding;
    }

    // A macro that cannot be reached leaves the name empty; the finding still carries its line and
    // message.
    CheckFinding AboutMacro(uint32_t index, const char* code, const std::string& message, bool error) const {
        CheckFinding finding;
        finding.line = ProfileLines::At(m_profile.Lines().macros, index);
        finding.subject = "macro";
        IIdsGlobal* global = m_profile.Library()->GetIdsGlobal();
        IMacroZone* macros = nullptr;
        if (global != nullptr && global->GetMacroZone(&macros) == 0 && macros != nullptr) {
            if (IMacro* macro = macros->GetMacroAt(index);
                macro != nullptr && macro->GetMacroName() != nullptr)
                finding.name = macro->GetMacroName();
        }
        finding.error = error;
        finding.code = code;
        finding.message = message;
        return finding;
    }

  private:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    const CProfile& m_profile;
    std::vector<IIdsSignatureGroup*> m_groups;
    std::vector<std::vector<size_t>> m_positions;  // per group and index: the entry in m_signatures
    std::vector<SignatureEntry> m_signatures;
};

// ---- The profile's own findings ---------------------------------------------------------------

// Why an Id is not 32 hexadecimal digits, or "".
std::string IdProblem(const std::string& id) {
    // The length is tested first, so a position is named only for an Id of the right length.
    if (id.size() != kIdLength) {
        return "has " + std::to_string(id.size()) + " characters; an Id is " + std::to_string(kIdLength) +
               " hexadecimal digits";
    }
    for (size_t i = 0; i < id.size(); ++i) {
        // The cast is needed: isxdigit is undefined for a negative char, which any byte above 127
        // can be where char is signed.
        if (!std::isxdigit(static_cast<unsigned char>(id[i]))) {
            return std::string("holds '") + id[i] + "' at position " + std::to_string(i + 1) +
                   ", which is no hexadecimal digit";
        }
    }
    return "";
}

void CheckIds(const CProfileWalk& walk, std::vector<CheckFinding>& findings) {
    // Each Id with the first signature that has it. emplace leaves an existing entry alone, so
    // with three equal Ids the second and the third both name the first.
    std::map<std::string, const SignatureEntry*> first;
    for (const SignatureEntry& entry : walk.Signatures()) {
        // IdOf gives "" for two cases that weigh differently: an Id that is too long is an error,
        // a missing one only a warning. Neither goes on to the duplicate test, where all the empty
        // ones would look equal.
        if (entry.id.empty()) {
            if (IdTooLong(entry.signature))
                findings.push_back(walk.About(entry, "bad-id", kIdTooLong, true));
            else
                findings.push_back(walk.About(entry, "missing-id", "has no Id: no link can name it"));
            continue;
        }
        // An Id of 32 characters with, say, a 'g' in it can be copied and stays a warning. The
        // entry still goes through the duplicate test below.
        if (std::string problem = IdProblem(entry.id); !problem.empty()) {
            // A length other than 32 cannot even be copied: the configuration fails on it.
            findings.push_back(walk.About(entry, "bad-id", "Id \"" + entry.id + "\" " + problem,
                                          entry.id.size() != kIdLength));
        }
        auto [known, added] = first.emplace(entry.id, &entry);
        if (!added) {
            findings.push_back(walk.About(entry, "duplicate-id",
                                          "Id " + entry.id + " is also the Id of signature \"" +
                                              known->second->name + "\" (line " +
                                              std::to_string(known->second->line) + ")"));
        }
    }
    for (uint32_t g = 0; g < walk.Groups().size(); ++g) {
        const std::string id = IdOf(walk.Groups()[g]);
        // Unlike a signature, a group without an Id is not reported.
        if (id.empty()) {
            if (IdTooLong(walk.Groups()[g]))
                findings.push_back(walk.AboutGroup(g, "bad-id", kIdTooLong, true));
            continue;
        }
        // As for signatures, a length other than 32 cannot be copied.
        if (std::string problem = IdProblem(id); !problem.empty())
            findings.push_back(
                walk.AboutGroup(g, "bad-id", "Id \"" + id + "\" " + problem, id.size() != kIdLength));
    }
}

void CheckLinks(const CProfileWalk& walk, uint32_t version, std::vector<CheckFinding>& findings) {
    if (version < kLinkedProfileVersion) return;
    // One flag per signature, so a target without an expiration time is reported once, however
    // many links lead to it.
    std::vector<bool> reportedTarget(walk.Signatures().size(), false);
    for (const SignatureEntry& source : walk.Signatures()) {
        char** links = nullptr;
        const int32_t count = source.signature->GetSignatureLinks(&links);
        for (int32_t i = 0; i < count && links != nullptr; ++i) {
            if (links[i] == nullptr) continue;
            const std::string link = links[i];
            const SignatureEntry* target = nullptr;
            bool disabled = false, self = false;
            // Stops at the first signature that can serve as target. The source itself and
            // left-out signatures do not end the search, so a later one with the same Id can still
            // satisfy the link.
            for (size_t t = 0; t < walk.Signatures().size() && target == nullptr; ++t) {
                const SignatureEntry& candidate = walk.Signatures()[t];
                if (candidate.id != link) continue;
                if (&candidate == &source) {
                    self = true;
                } else if (!candidate.enabled && candidate.signature->GetSignatureLinks(nullptr) == 0) {
                    // Only a switched-off signature without links of its own is left out. One that
                    // has links is kept for them and therefore counts as a target.
                    disabled = true;
                } else {
                    target = &candidate;
                    if (candidate.signature->GetExpirationTime() == 0 && !reportedTarget[t]) {
                        reportedTarget[t] = true;
                        findings.push_back(walk.About(
                            candidate, "link-target-without-expiration",
                            "is the target of a link from \"" + source.name +
                                "\" but has no TriggerExpiration Time: the link scan fails on it"));
                    }
                }
            }
            // Anything below is about a link that found no target; disabled and self only choose
            // the explanation.
            if (target != nullptr) continue;
            std::string why =
                disabled ? "names only a switched-off signature, which is left out: the link is dropped"
                : self   ? "names the signature itself: a link never arms its own rule"
                         : "names no signature of the profile: the link is dropped";
            // When both flags are set the switched-off one decides. A link to itself is reported
            // with the code link-unknown.
            findings.push_back(walk.About(source, disabled ? "link-to-disabled" : "link-unknown",
                                          "SignatureLink " + link + " " + why));
        }
    }
}

void CheckActions(const CProfileWalk& walk, std::vector<CheckFinding>& findings) {
    static const char* const kProcessNames[] = {"PASS", "DROP", "DENY", "ASK"};
    for (const SignatureEntry& entry : walk.Signatures()) {
        const int32_t severity = entry.signature->GetSeverity();
        if (severity < 0 || severity > kHighestSeverity) {
            findings.push_back(
                walk.About(entry, "severity-range",
                           "Severity " + std::to_string(severity) +
                               " is reported as 7: events carry severities 0 to 20 as they are"));
        }
        IAction* action = entry.signature->GetAction();
        if (action == nullptr) continue;
        // Starts as pass, which needs no finding. PASS and DROP are the two values that take
        // effect as written.
        int32_t process = ACTION_PACKET_PASS;
        if (action->GetPacketProcess(&process) == 0 && process != ACTION_PACKET_PASS &&
            process != ACTION_PACKET_DROP) {
            // The range test also protects the lookup in the table of four names.
            const std::string value = process >= 0 && process <= 3
                                          ? std::string("\"") + kProcessNames[process] + "\""
                                          : std::string("with an unknown value");
            findings.push_back(
                walk.About(entry, "packet-process",
                           "PacketProcess " + value + " gives pass: only DROP drops the frame"));
        }
        // The three flags differ only in getter and wording, so a table of member function
        // pointers runs them through one loop.
        const struct {
            const char* name;
            int32_t (IAction::*get)(int32_t*);
            const char* effect;
        } flags[] = {
            {"Alert", &IAction::GetAlert, "the match is still reported as an event"},
            {"LogEvent", &IAction::GetLogEvent, "the match is still reported as an event"},
            {"Enable", &IAction::GetEnable, "PacketProcess and LogRawTraffic still apply"},
        };
        for (const auto& flag : flags) {
            // Starts at 1, so only an explicit 0 is reported; a flag that cannot be read is passed
            // over.
            int32_t value = 1;
            if ((action->*flag.get)(&value) != 0 || value != 0) continue;
            findings.push_back(
                walk.About(entry, "action-flag",
                           std::string("Action ") + flag.name + "=\"0\" has no effect: " + flag.effect));
        }
    }
}

// Why a name does not reach the rules' app lists as one name, or "": the lists are split at commas,
// and blanks at their end and around their commas are dropped.
std::string SplitProblem(const std::string& name) {
    // The first problem found is the one reported: "a.exe, b.exe " holds a comma and ends in a
    // blank, and the comma is named.
    if (name.find(',') != std::string::npos)
        return "holds a ',', which separates the names of a rule's app list: it becomes several names";
    if (name.empty()) return "is empty";
    if (name.back() == ' ' || name.back() == '\t')
        return "ends in a blank, which a rule's app list drops: it becomes another name";
    return "";
}

// Application names that cannot be written into a rule as they are: frames of that application are
// not matched by its name.
void CheckApplicationNames(const CProfileWalk& walk, uint32_t g, IApplicationGroup* applications,
                           std::vector<CheckFinding>& findings) {
    for (uint32_t i = 0; i < applications->GetApplicationCount(); ++i) {
        IApplicationItem* item = applications->GetApplicationAt(i);
        if (item == nullptr) continue;
        CInlineString name;
        item->GetExecutableName(&name);
        const std::string problem = SplitProblem(name.c_str());
        if (problem.empty() || std::string(name.c_str()) == "*") continue;
        findings.push_back(
            walk.AboutGroup(g, "application-name-split",
                            std::string("application \"") + CEventWriter::EscapeForTerminal(name.c_str()) +
                                "\" of application group \"" + applications->GetGroupName() + "\" " +
                                problem + ": frames of that application are not matched by its name"));
    }
}

void CheckApplicationGroups(const CProfile& profile, const CProfileWalk& walk,
                            std::vector<CheckFinding>& findings) {
    IIdsGlobal* global = profile.Library()->GetIdsGlobal();
    IApplicationGroupZone* applications = nullptr;
    // When the call fails the pointer is cleared, and every link is then reported as unknown.
    if (global == nullptr || global->GetApplicationGroupZone(&applications) != 0) applications = nullptr;
    for (uint32_t g = 0; g < walk.Groups().size(); ++g) {
        CInlineString link;
        walk.Groups()[g]->GetApplicationGroupLink(&link);
        // A group without a link is not limited to applications, so there is nothing to check.
        if (link.IsEmpty()) continue;
        IApplicationGroup* found = nullptr;
        for (uint32_t i = 0;
             applications != nullptr && i < applications->GetApplicationGroupCount() && !found; ++i) {
            IApplicationGroup* candidate = applications->GetApplicationGroupAt(i);
            // strcmp compares exactly, so a link "web" does not find the group "Web".
            if (candidate != nullptr && std::strcmp(candidate->GetGroupName(), link.c_str()) == 0)
                found = candidate;
        }
        if (found == nullptr) {
            findings.push_back(
                walk.AboutGroup(g, "application-group-unknown",
                                std::string("ApplicationGroupLink \"") + link.c_str() +
                                    "\" names no application group (names compare exactly): the "
                                    "group's rules are not limited to any application"));
        } else if (found->GetApplicationCount() == 0) {
            findings.push_back(
                walk.AboutGroup(g, "application-group-empty",
                                std::string("application group \"") + link.c_str() +
                                    "\" holds no application: the group's rules are not limited"));
        } else {
            // The names are worth checking only for a group that exists and holds some.
            CheckApplicationNames(walk, g, found, findings);
        }
    }
}

// ---- The rule text's findings ------------------------------------------------------------------

struct LintResult {
    bool compiled = false;
    // Entry i of raw, codes and messages belongs to one finding. Read the texts from the two
    // string lists: CollectFinding copies them, so nothing depends on how long the library keeps
    // its own.
    std::vector<VorlaneLintFinding> raw;
    std::vector<std::string> codes, messages;  // the texts behind raw's pointers
};

// Called by the library for each finding; context is the LintResult that Lint passed in. A null
// text is stored as "", which keeps the three lists equally long.
void CollectFinding(const VorlaneLintFinding* finding, void* context) {
    auto* result = static_cast<LintResult*>(context);
    result->raw.push_back(*finding);
    result->codes.emplace_back(finding->code != nullptr ? finding->code : "");
    result->messages.emplace_back(finding->message != nullptr ? finding->message : "");
}

LintResult Lint(const RuleText& rules, const std::vector<uint32_t>& localAddresses,
                const std::vector<uint32_t>& dormant) {
    LintResult result;
    // The options hold only pointers into the two vectors, which have to stay unchanged until the
    // lint call returns. dormant lists 1-based rule numbers, as DormantRules makes them.
    const VorlaneLintOptions options{localAddresses.data(), static_cast<uint32_t>(localAddresses.size()),
                                     dormant.data(), static_cast<uint32_t>(dormant.size())};
    // As the traffic commands compile by default: with IPv6 on (its address entries, icmp6 rules).
    result.compiled = VorlaneLintRuleTextIpv6(rules.text.c_str(), &options, CollectFinding, &result) == 1;
    return result;
}

// The source statement of rule k (1-based), or null.
const RuleTextSource* RuleSource(const RuleText& rules, uint32_t rule) {
    // Only signature sources count as rules. With the sources macro, signature, signature, rule 2
    // is the third one. Counting starts at 1, so rule 0 matches nothing.
    uint32_t seen = 0;
    for (const RuleTextSource& source : rules.sources) {
        if (source.kind == RuleTextSource::kSignature && ++seen == rule) return &source;
    }
    return nullptr;
}

CheckFinding FromSource(const CProfileWalk& walk, const RuleTextSource* source, bool error,
                        const std::string& code, const std::string& message) {
    // A macro is found by index alone, a signature by group and index.
    if (source != nullptr && source->kind == RuleTextSource::kMacro)
        return walk.AboutMacro(source->index, code.c_str(), message, error);
    const SignatureEntry* entry = source != nullptr ? walk.At(source->group, source->index) : nullptr;
    if (entry != nullptr) return walk.About(*entry, code.c_str(), message, error);
    // Without a known source the finding has no subject or line of its own, and so is about the
    // profile as a whole.
    CheckFinding finding;
    finding.error = error;
    finding.code = code;
    finding.message = message;
    return finding;
}

// Rules that wait for a link (link targets, and switched-off signatures kept for their links): an
// earlier rule that may sleep hides nothing.
std::vector<uint32_t> DormantRules(const CProfileWalk& walk, const RuleText& rules) {
    // All link targets are gathered first, because a link can name a signature that comes earlier
    // or later in the profile.
    std::vector<std::string> targets;
    for (const SignatureEntry& entry : walk.Signatures()) {
        char** links = nullptr;
        const int32_t count = entry.signature->GetSignatureLinks(&links);
        for (int32_t i = 0; i < count && links != nullptr; ++i) {
            if (links[i] != nullptr) targets.emplace_back(links[i]);
        }
    }
    std::vector<uint32_t> dormant;
    uint32_t rule = 0;
    for (const RuleTextSource& source : rules.sources) {
        if (source.kind != RuleTextSource::kSignature) continue;
        // Numbered as in RuleSource: other sources are skipped before the count, or the library
        // would be given the wrong rules.
        ++rule;
        const SignatureEntry* entry = walk.At(source.group, source.index);
        // A rule whose signature is not found is treated as dormant too. That errs towards
        // silence: the rule is then not blamed for hiding another.
        if (entry == nullptr || !entry->enabled ||
            std::find(targets.begin(), targets.end(), entry->id) != targets.end())
            dormant.push_back(rule);
    }
    return dormant;
}

std::vector<CheckFinding> RuleTextFindings(const CProfileWalk& walk, const RuleText& rules,
                                           const LintResult& lint) {
    std::vector<CheckFinding> findings;
    // An undefined variable is the cause of the compile error in its rule: it replaces the parser's
    // downstream message.
    std::map<uint32_t, std::string> undefined;
    std::set<std::pair<uint32_t, std::string>> fromMacros;  // macro index, code and message
    for (size_t i = 0; i < lint.raw.size(); ++i) {
        // A pass of its own, since the undefined variable may be listed after the error it causes.
        // The first one of a rule wins.
        if (lint.codes[i] == "undefined-variable" && lint.raw[i].rule != 0)
            undefined.emplace(lint.raw[i].rule, lint.messages[i]);
    }
    for (size_t i = 0; i < lint.raw.size(); ++i) {
        const VorlaneLintFinding& raw = lint.raw[i];
        const bool error = raw.severity == VORLANE_FINDING_ERROR;
        // Rule 0 means the finding names no rule; its line in the rule text then leads to the
        // source.
        const RuleTextSource* source =
            raw.rule != 0 ? RuleSource(rules, raw.rule) : SourceOfLine(rules, raw.line);
        // a token that a macro put into the rule keeps the macro's line: the macro is the cause, and
        // its finding is given once, not once per rule that uses it
        if (const RuleTextSource* written = SourceOfLine(rules, raw.line);
            !error && written != nullptr && written->kind == RuleTextSource::kMacro) {
            // insert tells whether the same code and message were already given for this macro.
            // Three rules using one macro yield one finding, placed at the macro. Errors do not
            // come here and stay with their rule.
            if (!fromMacros.insert({written->index, lint.codes[i] + "\n" + lint.messages[i]}).second)
                continue;
            source = written;
        }
        std::string message = lint.messages[i];
        if (error) {
            // Only findings with a rule number were stored, so an error without one finds no cause
            // and keeps the compiler's message alone.
            auto cause = undefined.find(raw.rule);
            message = "rule text does not compile: " +
                      (cause != undefined.end() ? cause->second + " (the compiler then says: " + message + ")"
                                                : message);
        } else if (lint.codes[i] == "undefined-variable" && !lint.compiled) {
            continue;  // told with the compile error
        }
        // otherRule is the earlier rule that hides this one. The library knows it only by number,
        // so the message is rewritten with the signature's name, Id and line; if the signature is
        // not found, the library's text stays.
        if (raw.otherRule != 0) {
            const RuleTextSource* other = RuleSource(rules, raw.otherRule);
            const SignatureEntry* hider = other != nullptr ? walk.At(other->group, other->index) : nullptr;
            if (hider != nullptr) {
                // The name is escaped here because it becomes part of the message, and FindingLine
                // escapes only the subject.
                message = "never reached: signature \"" + CEventWriter::EscapeForTerminal(hider->name) +
                          "\" (" + hider->id + ", line " + std::to_string(hider->line) +
                          ") is tried first wherever this rule is and matches every frame it matches";
            }
        }
        CheckFinding finding = FromSource(walk, source, error, lint.codes[i], message);
        // For errors the line of the rule text is kept as well: PrintText shows it below the
        // message, PrintJson as rule_line and rule_text.
        if (error && raw.line > 0) {
            finding.ruleLine = raw.line;
            finding.ruleText = CompilerLine(rules, raw.line);
        }
        findings.push_back(finding);
    }
    return findings;
}

// ---- Output ------------------------------------------------------------------------------------

// Names come from the profile: a control character in one must not reach the terminal as it is.
std::string Subject(const CheckFinding& finding) {
    return SubjectText(finding.subject, finding.name, finding.id);
}

void PrintJson(const std::string& file, const CheckFinding& finding) {
    // The ordered variant writes the keys in the order they are set here, so moving an assignment
    // changes the output.
    nlohmann::ordered_json object;
    object["file"] = file;
    object["line"] = finding.line;
    // signature is always present and is null when the finding is about something else; a group or
    // macro gets a key of its own below.
    object["signature"] = finding.subject == "signature" ? nlohmann::ordered_json(finding.name) : nullptr;
    object["id"] = finding.id.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(finding.id);
    if (!finding.subject.empty() && finding.subject != "signature") {
        std::string key = finding.subject;
        std::replace(key.begin(), key.end(), ' ', '_');  // "application item": "application_item"
        object[key] = finding.name;
    }
    object["severity"] = finding.error ? "error" : "warning";
    object["code"] = finding.code;
    object["message"] = finding.message;
    if (finding.ruleLine > 0) {
        object["rule_line"] = finding.ruleLine;
        object["rule_text"] = finding.ruleText;
    }
    // Indent -1 keeps each object on one line, as JSONL needs. Bytes that are not valid UTF-8 are
    // replaced, since dump would otherwise throw on such a name.
    std::puts(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

void PrintText(const std::string& file, const CheckFinding& finding) {
    // Errors go to standard error and warnings to standard output, so a caller who redirects only
    // one stream sees only that kind.
    if (finding.error) {
        CliError error{FindingLine(file, finding), {}};
        if (finding.ruleLine > 0)
            error.details.push_back(std::to_string(finding.ruleLine) + " | " + finding.ruleText);
        PrintError(error);
        return;
    }
    std::printf("%s\n", FindingLine(file, finding).c_str());
}

// Gives a failed load the form of a finding, so that JSONL readers get the same keys for it as for
// any other error.
CheckFinding FindingOf(const ProfileLoadFailure& failure) {
    CheckFinding finding;
    finding.line = failure.line;
    finding.subject = failure.subject;
    finding.name = failure.name;
    finding.id = failure.id;
    finding.error = true;
    finding.code = failure.code;
    finding.message = failure.message;
    return finding;
}

int Finish(int status) {
    // Output is buffered, so a full disk may show only at the flush; ferror catches a write that
    // failed earlier. Either one replaces the status, so a check whose report got lost does not
    // end as a success.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
    PrintError({"error writing standard output", {}});
    return kExitFailure;
}

uint32_t VersionOf(IIdsSignatureLib* library) {
    uint32_t version = 0;
    return library->GetVersion(&version) == 0 ? version : 0;
}

}  // namespace

std::string FindingLine(const std::string& file, const CheckFinding& finding) {
    std::string line = file;
    if (finding.line > 0) line += ":" + std::to_string(finding.line);
    const std::string subject = Subject(finding);
    if (!subject.empty()) line += ": " + subject;
    return line + ": " + finding.message;
}

std::string ApplicationLimitedWarning(const CProfile& profile) {
    RuleText rules;
    try {
        rules = WriteRuleTextOfCopy(profile.Library());
    } catch (CWexException* exception) {
        TakeReason(exception);
        // Rule text that cannot be written gives no warning here, the same result as a profile
        // without limited rules.
        return "";
    }
    const CProfileWalk walk(profile);
    size_t limited = 0;
    std::vector<std::string> groups;
    for (const RuleTextSource& source : rules.sources) {
        if (source.kind != RuleTextSource::kSignature || !source.applicationLimited) continue;
        ++limited;
        const std::string group = SafeName(walk.Groups()[source.group]);
        // Each group is named once, in order of first appearance, while the count is of rules: two
        // limited rules in Web and one in Mail give 3 rules and "Web", "Mail".
        if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
    }
    if (limited == 0) return "";
    std::string names;
    // The opening quote comes with the separator: the first name adds only a quote, later ones a
    // comma, a blank and a quote.
    for (const std::string& group : groups) names += (names.empty() ? "\"" : ", \"") + group + "\"";
    return "vorlane: " + profile.Path() + ": warning: " + std::to_string(limited) +
           (limited == 1 ? " rule" : " rules") + " of application-limited groups (" + names +
           ") match only frames of their applications: give --app or --app-map\n";
}

std::optional<CheckFinding> CompileErrorFinding(const CProfile& profile, const RuleText& rules,
                                                const std::vector<uint32_t>& localAddresses) {
    const CProfileWalk walk(profile);
    // No dormant rules are passed: they matter only for findings about hidden rules, and this
    // function returns nothing but errors.
    const LintResult lint = Lint(rules, localAddresses, {});
    if (lint.compiled) return std::nullopt;
    for (const CheckFinding& finding : RuleTextFindings(walk, rules, lint)) {
        // The first error is enough. If the lint fails without reporting one, the result is empty
        // as well, so an empty result alone does not prove that the text compiles.
        if (finding.error) return finding;
    }
    return std::nullopt;
}

int RunCheck(const CheckOptions& options) {
    // Comes before the load, which records the library's debug lines to explain a failed import.
    CDebugLines::Install(false);
    CliError loadError;
    ProfileLoadFailure failure;
    std::unique_ptr<CProfile> profile = CProfile::Load(options.profile, &loadError, &failure);
    if (!profile) {
        // Both forms say the same: the JSON object is built from the parts of the failure, the
        // text from the finished line.
        if (options.format == "jsonl")
            PrintJson(options.profile, FindingOf(failure));
        else
            PrintError(loadError);
        return Finish(kExitFailure);
    }
    // An optional, so that the walk can be dropped before the configuration step.
    std::optional<CProfileWalk> walk(std::in_place, *profile);
    std::vector<CheckFinding> findings;
    CheckIds(*walk, findings);
    CheckLinks(*walk, VersionOf(profile->Library()), findings);
    CheckActions(*walk, findings);
    CheckApplicationGroups(*profile, *walk, findings);

    const std::vector<uint32_t> addresses = CHostSession::MachineAddresses();
    std::optional<RuleText> rules;
    // Up to here only CheckIds reports errors, for Ids of a length that cannot be copied. Writing
    // the rule text needs a copy and would fail on the same Ids, so it is skipped and the run ends
    // with those findings.
    const bool copyFails =
        std::any_of(findings.begin(), findings.end(), [](const CheckFinding& f) { return f.error; });
    if (!copyFails) {
        // The marker UINT32_MAX shows after an exception whether the writer named the statement it
        // failed on. If it did, the finding points at that signature or macro; if not, it concerns
        // the whole profile.
        RuleTextSource failing;
        failing.kind = RuleTextSource::kSignature;
        failing.group = UINT32_MAX;
        try {
            rules = WriteRuleTextOfCopy(profile->Library(), &failing);
        } catch (CWexException* exception) {
            const std::string reason = TakeReason(exception);
            const bool named = failing.group != UINT32_MAX || failing.kind == RuleTextSource::kMacro;
            CheckFinding finding = FromSource(*walk, named ? &failing : nullptr, true, "not-one-statement",
                                              "cannot write the rule text: " + reason);
            // The code has to match: "not-one-statement" makes sense only with a statement to
            // point at.
            if (!named) finding.code = "rule-text";
            findings.push_back(finding);
        }
    }
    // Stays empty unless the configuration succeeds, which the exit status below relies on.
    std::optional<CHostSession::Outcome> outcome;
    // The configuration as the pipe makes it; a failure is a finding (JSONL too).
    auto configure = [&] {
        // Log and session live only for this call, so the pipe and what it holds are released
        // before the findings are printed.
        CSilentLog log;
        CHostSession session(&log, addresses);
        VorlaneSetIpv6Inspection(session.Pipe(), 1);  // as the traffic commands compile by default
        CliError error;
        outcome = session.Configure(*profile, &error);
        if (outcome) return;
        CheckFinding finding;
        finding.error = true;
        finding.code = "configuration-failed";
        finding.message = error.message.substr(error.message.find(": ") + 2);
        findings.push_back(finding);
    };
    if (rules && rules->text.empty()) {  // nothing to compile: the pipe keeps what it had
        // Still run without rules, because the outcome is what the summary line and the exit
        // status are based on.
        configure();
    } else if (rules) {
        const LintResult lint = Lint(*rules, addresses, DormantRules(*walk, *rules));
        std::vector<CheckFinding> ruleFindings = RuleTextFindings(*walk, *rules, lint);
        findings.insert(findings.end(), ruleFindings.begin(), ruleFindings.end());
        const bool compiled = lint.compiled;
        rules.reset();  // the pipe writes its own text and walks its own copy: these go before its peak
        // The findings hold copies of all texts, so nothing refers to the walk any more; the
        // configuration step reads the profile itself.
        walk.reset();
        // Text that did not compile is already reported by the lint, and configuring it would only
        // repeat the error.
        if (compiled) configure();
    }
    // In XML order; findings about the profile as a whole (no line) come last.
    auto order = [](const CheckFinding& finding) { return finding.line > 0 ? finding.line : INT32_MAX; };
    // The stable sort keeps findings of one line in the order the checks made them. A line of 0
    // sorts as INT32_MAX, which puts it at the end.
    std::stable_sort(findings.begin(), findings.end(),
                     [&order](const CheckFinding& a, const CheckFinding& b) { return order(a) < order(b); });
    size_t errors = 0;
    for (const CheckFinding& finding : findings) {
        errors += finding.error ? 1 : 0;
        if (options.format == "jsonl")
            PrintJson(options.profile, finding);
        else
            PrintText(options.profile, finding);
    }
    const size_t warnings = findings.size() - errors;
    // A missing outcome fails the run even when no finding is marked as an error.
    if (errors > 0 || !outcome) return Finish(kExitFailure);
    // JSONL output consists of findings alone, so a profile without any prints nothing and is told
    // by its status 0.
    if (options.format != "jsonl") {
        std::string summary = options.profile + ": ok, ";
        if (outcome->noRules) {
            summary += "0 rules (no signature can fire)";
        } else {
            summary += std::to_string(outcome->ruleCount) + (outcome->ruleCount == 1 ? " rule" : " rules");
        }
        if (warnings > 0)
            summary += ", " + std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
        std::printf("%s\n", summary.c_str());
    }
    // Strict mode changes only the status: with warnings the summary still says ok, but the
    // command ends with 1.
    return Finish(options.strict && warnings > 0 ? kExitFailure : kExitOk);
}
