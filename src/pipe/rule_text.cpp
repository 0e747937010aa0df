// WriteRuleText: the statements of a configuration in the order the compiler numbers them, with the
// source of each statement and the compiler's line numbering of the text.
#include "rule_text.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "vorlane/ids_library.h"
#include "vorlane/ids_signature.h"
#include "vorlane/inline_string.h"
#include "vorlane/wex_exception.h"

namespace {

[[noreturn]] void Fail(const char* source, const std::string& reason, int line) {
    throw new CWexException(CInlineString(reason.c_str()), 0, source, line, "WexException");
}

// A getter that succeeds (answers 0) with value 0: the object is switched off.
template <class Object>
bool SwitchedOff(Object* object) {
    int32_t enable = 1;
    return object->GetEnable(&enable) == 0 && enable == 0;
}

// The rule compiler keeps a variable's value as text of at most this many characters (its tokens
// written one after another: a word and a blank, a number in decimal, punctuation as it is).
constexpr size_t kVariableCharacters = 511;

// ---- The lexer's view of one statement ----------------------------------------------------------
// What the rule compiler's lexer makes of a statement's text, as far as statements and lines go:
// blanks, '#' comments to the end of the line, strings in double or single quotes (escapes skip the
// byte behind the backslash, except in the raw strings behind the word "regexpcontent"), word and
// number runs, and the ';' that ends a statement. Line feeds inside strings do not count as lines.

bool IsWordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsDigitByte(char c) {
    return c >= '0' && c <= '9';
}

bool SameWordIgnoringCase(const char* run, size_t length, const char* word) {
    if (std::strlen(word) != length) return false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(run[i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c != static_cast<unsigned char>(word[i])) return false;
    }
    return true;
}

struct StatementScan {
    size_t statementEnds = 0;  // ';' outside strings and comments
    size_t lastEnd = 0;        // offset of the last of them
    bool openString = false;   // a string runs to the end of the text
    bool openComment = false;  // a comment runs to the end of the text
    std::string firstWord;     // the first token when it is a word run, else empty
    bool firstIsWord = false;
    std::vector<size_t> lineFeeds;  // offsets of the line feeds that the compiler counts
    size_t valueFloor = 0;          // as a variable's value the text takes at least this many characters
};

StatementScan ScanStatement(const std::string& text) {
    StatementScan scan;
    bool raw = false;
    bool first = true;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            scan.lineFeeds.push_back(i);
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            while (i < n && text[i] != '\r' && text[i] != '\n') ++i;
            if (i == n) scan.openComment = true;
        } else if (c == '"' || c == '\'') {
            first = false;
            const size_t opening = i;
            ++i;
            while (i < n && static_cast<unsigned char>(text[i]) != c) i += (!raw && text[i] == '\\') ? 2 : 1;
            // a value keeps a string's bytes and a blank; an escape writes one byte in up to four (a
            // single-quoted string may take the place of the word L before it: not counted)
            if (c == '"') scan.valueFloor += (std::min(i, n) - opening - 1) / 4 + 1;
            if (i >= n) {
                scan.openString = true;
                break;
            }
            ++i;
        } else if (IsWordByte(c)) {
            const size_t start = i;
            while (i < n && IsWordByte(static_cast<unsigned char>(text[i]))) ++i;
            raw = SameWordIgnoringCase(text.data() + start, i - start, "regexpcontent");
            // a word is kept with a blank; a number in decimal, in at least one digit
            scan.valueFloor += IsDigitByte(text[start]) ? 1 : i - start + 1;
            if (first) {
                scan.firstIsWord = true;
                scan.firstWord = text.substr(start, i - start);
            }
            first = false;
        } else {
            if (c == ';') {
                ++scan.statementEnds;
                scan.lastEnd = i;
            }
            ++scan.valueFloor;  // punctuation and operators as they are
            first = false;
            ++i;
        }
    }
    return scan;
}

// Why a statement's text is not one statement that ends with its own ';' (at ownEnd), or null.
const char* StatementProblem(const StatementScan& scan, size_t ownEnd) {
    if (scan.openString) return "a string is not closed, so it runs into the statements behind it";
    if (scan.statementEnds == 0 || scan.lastEnd != ownEnd) {
        return "a '#' comment runs to the end of the line and hides the ';' that ends the statement";
    }
    if (scan.statementEnds > 1) return "a ';' outside a string ends the statement early and starts another";
    return nullptr;
}

// The text as the inside of a double-quoted string of the rule language: '"' and '\\' behind a
// backslash, every other byte as it is.
std::string EscapedForString(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// ---- Naming the subject of a failure ------------------------------------------------------------

std::string SafeText(const char* (*get)(void*), void* object) {
    try {
        const char* text = get(object);
        return text != nullptr ? text : "";
    } catch (CWexException* exception) {
        exception->Delete();
        return "";
    }
}

std::string SignatureLabel(IIdsSignature* signature) {
    std::string name = SafeText([](void* s) { return static_cast<IIdsSignature*>(s)->GetName(); }, signature);
    char id[33] = {};
    try {
        signature->GetId(id);
    } catch (CWexException* exception) {
        exception->Delete();
    }
    return "signature \"" + name + "\" (" + id + ")";
}

std::string MacroLabel(const char* name) {
    return std::string("macro \"") + (name != nullptr ? name : "") + "\"";
}

// ---- Writing ------------------------------------------------------------------------------------

class CRuleTextWriter {
  public:
    CRuleTextWriter(RuleText& out, const char* source, RuleTextSource* failing)
        : m_out(out), m_source(source), m_failing(failing) {
        m_out.lineStarts.push_back(0);
    }

    // "var name=content\n;": the ';' that ends the statement opens the next line. A content longer
    // than a variable's value can be is refused here, before the compile makes tokens of all of it.
    void AddMacro(uint32_t index, const char* name, const char* content) {
        if (ScanStatement(content).valueFloor > kVariableCharacters) {
            FailStatement({RuleTextSource::kMacro, 0, index, 0, 0},
                          MacroLabel(name) + ": its content is longer than the " +
                              std::to_string(kVariableCharacters) +
                              " characters a variable's value holds: the compile fails on it (\"Initializer "
                              "too long!\")",
                          __LINE__);
        }
        std::string statement = std::string("var ") + name + "=" + content + "\n;";
        const StatementScan scan = ScanStatement(statement);
        if (const char* problem = StatementProblem(scan, statement.size() - 1); problem != nullptr) {
            FailStatement(
                {RuleTextSource::kMacro, 0, index, 0, 0},
                MacroLabel(name) + ": its name or content is not one variable statement: " + problem,
                __LINE__);
        }
        Append(statement, scan, {RuleTextSource::kMacro, 0, index, 0, 0});
    }

    // condition [ ",app=\"list\"" ] ";\n"; the list's '"' and '\\' are escaped, so that the lexer reads
    // the names as they are
    void AddRule(IIdsSignature* signature, uint32_t group, uint32_t index, const std::string& apps) {
        std::string statement = signature->GetTrafficCondition();
        if (!apps.empty() && apps != "*") statement += ",app=\"" + EscapedForString(apps) + "\"";
        statement += ";\n";
        const StatementScan scan = ScanStatement(statement);
        const char* problem = StatementProblem(scan, statement.size() - 2);
        if (problem == nullptr &&
            !(scan.firstIsWord &&
              SameWordIgnoringCase(scan.firstWord.data(), scan.firstWord.size(), "rule"))) {
            problem = "the traffic condition does not start with the word \"rule\"";
        }
        if (problem != nullptr) {
            FailStatement(
                {RuleTextSource::kSignature, group, index, 0, 0},
                SignatureLabel(signature) + ": the traffic condition is not one rule statement: " + problem,
                __LINE__);
        }
        RuleTextSource source{RuleTextSource::kSignature, group, index, 0, 0};
        source.applicationLimited = !apps.empty() && apps != "*";
        Append(statement, scan, source);
        ++m_out.ruleCount;
    }

  private:
    void Append(const std::string& statement, const StatementScan& scan, RuleTextSource source) {
        const size_t base = m_out.text.size();
        const int32_t firstLine = static_cast<int32_t>(m_out.lineStarts.size());
        int32_t lastLine = firstLine;
        for (size_t feed : scan.lineFeeds) {
            if (feed < scan.lastEnd) ++lastLine;
            m_out.lineStarts.push_back(base + feed + 1);
        }
        source.firstLine = firstLine;
        source.lastLine = lastLine;
        m_out.text += statement;
        m_out.sources.push_back(source);
    }

    [[noreturn]] void FailStatement(const RuleTextSource& subject, const std::string& reason, int line) {
        if (m_failing != nullptr) *m_failing = subject;
        Fail(m_source, reason, line);
    }

    RuleText& m_out;
    const char* m_source;
    RuleTextSource* m_failing;
};

void WriteMacros(IIdsGlobal* global, CRuleTextWriter& writer, const char* source) {
    IMacroZone* zone = nullptr;
    if (global->GetMacroZone(&zone) != 0 || zone == nullptr) return;
    const uint32_t count = zone->GetMacroCount();
    for (uint32_t i = 0; i < count; ++i) {
        IMacro* macro = zone->GetMacroAt(i);
        if (macro == nullptr) Fail(source, "Vorlane : pMacroZone->GetMacroAt is NULL", __LINE__);
        int32_t enable = 1;
        if (macro->GetEnable(&enable) != -1 && enable == 0) continue;
        const char* name = macro->GetMacroName();
        if (name == nullptr || name[0] == 0)
            Fail(source, "Vorlane : pMacroZone->GetMacroName is NULL", __LINE__);
        CInlineString content;
        if (macro->GetMacroContent(&content) == -1) {
            Fail(source, "Vorlane : pMacroZone->GetMacroContent Failed", __LINE__);
        }
        writer.AddMacro(i, name, content.c_str());
    }
}

constexpr const char* kGroupMissing = "Vorlane : pIdsSiganltureGroupZone->GetSignatureGroupAt is NULL";
constexpr const char* kSignatureMissing = "Vorlane : pIdsSignatureGroup->GetIdsSignatureAt is NULL";

// Where the kept groups and signatures stood before pruning.
struct KeptGroup {
    uint32_t group;
    std::vector<uint32_t> signatures;
};

// Drops what can never fire: disabled groups without linked signatures, disabled signatures without
// links. A disabled group that keeps a linked signature has had its signatures' enable cleared.
std::vector<KeptGroup> Prune(IIdsSignatureGroupZone* zone, const char* source) {
    std::vector<KeptGroup> kept;
    uint32_t original = 0;
    for (uint32_t g = 0; g < zone->GetSignatureGroupCount(); ++original) {
        IIdsSignatureGroup* group = zone->GetSignatureGroupAt(g);
        if (group == nullptr) Fail(source, kGroupMissing, __LINE__);
        if (SwitchedOff(group) && group->CountLinkedSignatures(0) == 0) {
            zone->RemoveSignatureGroupAt(g);
            continue;
        }
        KeptGroup entry{original, {}};
        uint32_t originalSignature = 0;
        for (uint32_t k = 0; k < group->GetIdsSignatureCount(); ++originalSignature) {
            IIdsSignature* signature = group->GetIdsSignatureAt(k);
            if (signature == nullptr) Fail(source, kSignatureMissing, __LINE__);
            if (SwitchedOff(signature) && signature->GetSignatureLinks(nullptr) == 0) {
                group->RemoveIdsSignatureAt(k);
                continue;
            }
            entry.signatures.push_back(originalSignature);
            ++k;
        }
        kept.push_back(std::move(entry));
        ++g;
    }
    return kept;
}

// The executable names of the first application group named exactly like the link, joined with ",";
// empty when the link is empty, there is no zone or no group has that name.
std::string ApplicationList(IApplicationGroupZone* appZone, const CInlineString& link) {
    std::string list;
    if (link.IsEmpty() || appZone == nullptr) return list;
    const uint32_t groupCount = appZone->GetApplicationGroupCount();
    for (uint32_t i = 0; i < groupCount; ++i) {
        IApplicationGroup* appGroup = appZone->GetApplicationGroupAt(i);
        if (appGroup == nullptr || std::strcmp(appGroup->GetGroupName(), link.c_str()) != 0) continue;
        const uint32_t itemCount = appGroup->GetApplicationCount();
        for (uint32_t j = 0; j < itemCount; ++j) {
            IApplicationItem* item = appGroup->GetApplicationAt(j);
            if (item == nullptr) continue;
            item->GetApplicationType();
            CInlineString name;
            item->GetExecutableName(&name);
            if (!list.empty()) list += ",";
            list += name.c_str();
        }
        break;
    }
    return list;
}

// One statement per signature, in zone order, so that the k-th signature becomes rule k.
void WriteRules(IIdsSignatureGroupZone* zone, IApplicationGroupZone* appZone,
                const std::vector<KeptGroup>& kept, CRuleTextWriter& writer, const char* source) {
    const uint32_t groupCount = zone->GetSignatureGroupCount();
    for (uint32_t g = 0; g < groupCount; ++g) {
        IIdsSignatureGroup* group = zone->GetSignatureGroupAt(g);
        if (group == nullptr) Fail(source, kGroupMissing, __LINE__);
        CInlineString link;
        group->GetApplicationGroupLink(&link);
        const std::string apps = ApplicationList(appZone, link);
        for (uint32_t k = 0; k < group->GetIdsSignatureCount(); ++k) {
            IIdsSignature* signature = group->GetIdsSignatureAt(k);
            if (signature == nullptr) Fail(source, kSignatureMissing, __LINE__);
            const bool known = g < kept.size() && k < kept[g].signatures.size();
            writer.AddRule(signature, known ? kept[g].group : g, known ? kept[g].signatures[k] : k, apps);
        }
    }
}

struct LibraryDeleter {
    void operator()(IIdsSignatureLib* library) const { TavDeleteIdsSignatureLib(library); }
};

}  // namespace

RuleText WriteRuleText(IIdsGlobal* global, const char* source, RuleTextSource* failing) {
    RuleText out;
    CRuleTextWriter writer(out, source, failing);
    WriteMacros(global, writer, source);
    IApplicationGroupZone* appZone = nullptr;
    if (global->GetApplicationGroupZone(&appZone) != 0) appZone = nullptr;
    IIdsSignatureGroupZone* zone = global->GetIdsSignatureGroupZone();
    if (zone == nullptr) Fail(source, "Vorlane : pIdsGlobal->GetIdsSignatureGroupZone is NULL", __LINE__);
    const std::vector<KeptGroup> kept = Prune(zone, source);
    WriteRules(zone, appZone, kept, writer, source);
    return out;
}

RuleText WriteRuleTextOfCopy(IIdsSignatureLib* library, RuleTextSource* failing) {
    std::unique_ptr<IIdsSignatureLib, LibraryDeleter> copy(TavCreateIdsSignatureLib());
    if (!copy) Fail("rule_text", "out of memory", __LINE__);
    copy->CopyFrom(library);
    IIdsGlobal* global = copy->GetIdsGlobal();
    if (global == nullptr) return RuleText{"", 0, {}, {0}};
    return WriteRuleText(global, "rule_text", failing);
}

const RuleTextSource* SourceOfLine(const RuleText& rules, int32_t line) {
    if (line < 1 || static_cast<size_t>(line) > rules.lineStarts.size()) return nullptr;
    const RuleTextSource* found = nullptr;
    for (const RuleTextSource& source : rules.sources) {
        if (source.firstLine > line) break;
        found = &source;
    }
    return found;
}

std::string CompilerLine(const RuleText& rules, int32_t line) {
    if (line < 1 || static_cast<size_t>(line) > rules.lineStarts.size()) return {};
    const size_t start = rules.lineStarts[static_cast<size_t>(line) - 1];
    if (start >= rules.text.size()) return {};
    const size_t end = std::min(rules.text.find('\n', start), rules.text.size());
    if (end - start <= kShownLineBytes) return rules.text.substr(start, end - start);
    return rules.text.substr(start, kShownLineBytes) + "... (" +
           std::to_string(end - start - kShownLineBytes) + " more bytes)";
}
