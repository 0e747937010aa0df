// WriteRuleText: the statements of a signature library in the order the pipe compiles them.
#include "tools/rule_text.h"

#include <cstring>
#include <memory>

#include "vorlane/vorlane.h"

namespace {

// A private copy of the library is pruned of what is disabled and unlinked, then walked in order
// to build one string of macro and rule statements. Pruning has to come before the walk, which
// writes every signature still present without looking at its enable state. Model objects that
// must exist but are missing end the work with a thrown CWexException pointer, and the copy is
// deleted on that path too. LineOf then finds a single line in such a text.
struct LibraryDeleter {
    void operator()(IIdsSignatureLib* library) const { TavDeleteIdsSignatureLib(library); }
};

[[noreturn]] void Fail(const char* reason) {
    throw new CWexException(CInlineString(reason), 0, "rule_text", __LINE__, "WexException");
}

// Whether an enable getter succeeds with 0 (set, and disabled).
template <typename Object>
bool Disabled(Object* object) {
    int32_t enable = 1;
    return object->GetEnable(&enable) == 0 && enable == 0;
}

void WriteMacros(IIdsGlobal* settings, std::string* text) {
    IMacroZone* zone = nullptr;
    if (settings->GetMacroZone(&zone) != 0 || zone == nullptr) return;
    for (uint32_t i = 0; i < zone->GetMacroCount(); ++i) {
        IMacro* macro = zone->GetMacroAt(i);
        if (macro == nullptr) Fail("macro missing");
        int32_t enable = 1;
        // A disabled macro is skipped before its content is read, so missing content fails only
        // for macros that are written.
        if (macro->GetEnable(&enable) != -1 && enable == 0) continue;
        const char* name = macro->GetMacroName();
        CInlineString content;
        if (macro->GetMacroContent(&content) == -1) Fail("macro content missing");
        *text += std::string("var ") + name + "=" + content.c_str() + "\n;";
    }
}

// Drops disabled groups without linked signatures and disabled signatures without links.
void Prune(IIdsSignatureGroupZone* zone) {
    // The index moves on only when the group stays: after a removal the next group has taken the
    // same position. The signature loop below works the same way.
    for (uint32_t g = 0; g < zone->GetSignatureGroupCount();) {
        IIdsSignatureGroup* group = zone->GetSignatureGroupAt(g);
        if (group == nullptr) Fail("signature group missing");
        // A disabled group survives while it has linked signatures; its own signatures are then
        // still checked one by one.
        if (Disabled(group) && group->CountLinkedSignatures(0) == 0) {
            zone->RemoveSignatureGroupAt(g);
            continue;
        }
        for (uint32_t k = 0; k < group->GetIdsSignatureCount();) {
            IIdsSignature* signature = group->GetIdsSignatureAt(k);
            if (signature == nullptr) Fail("signature missing");
            if (Disabled(signature) && signature->GetSignatureLinks(nullptr) == 0) {
                group->RemoveIdsSignatureAt(k);
                continue;
            }
            ++k;
        }
        ++g;
    }
}

// The executables of the application group the signature group names, joined with ",".
std::string ApplicationList(IApplicationGroupZone* applications, IIdsSignatureGroup* group) {
    CInlineString link;
    group->GetApplicationGroupLink(&link);
    if (link.IsEmpty() || applications == nullptr) return {};
    for (uint32_t i = 0; i < applications->GetApplicationGroupCount(); ++i) {
        IApplicationGroup* candidate = applications->GetApplicationGroupAt(i);
        // The first group with exactly this name decides; the comparison is case-sensitive, and
        // later groups of that name are not looked at.
        if (candidate == nullptr || std::strcmp(candidate->GetGroupName(), link.c_str()) != 0) continue;
        std::string list;
        for (uint32_t j = 0; j < candidate->GetApplicationCount(); ++j) {
            IApplicationItem* item = candidate->GetApplicationAt(j);
            if (item == nullptr) continue;
            CInlineString name;
            item->GetExecutableName(&name);
            if (j > 0) list += ",";
            list += name.c_str();
        }
        return list;
    }
    return {};
}

}  // namespace

RuleText WriteRuleText(IIdsSignatureLib* library) {
    std::unique_ptr<IIdsSignatureLib, LibraryDeleter> copy(TavCreateIdsSignatureLib());
    if (!copy) Fail("out of memory");
    copy->CopyFrom(library);
    RuleText result;
    IIdsGlobal* settings = copy->GetIdsGlobal();
    if (settings == nullptr) return result;
    WriteMacros(settings, &result.text);
    IApplicationGroupZone* applications = nullptr;
    settings->GetApplicationGroupZone(&applications);
    IIdsSignatureGroupZone* zone = settings->GetIdsSignatureGroupZone();
    if (zone == nullptr) Fail("signature group zone missing");
    Prune(zone);
    // The count is read after pruning, and nothing below adds or removes groups.
    const uint32_t groupCount = zone->GetSignatureGroupCount();
    for (uint32_t g = 0; g < groupCount; ++g) {
        IIdsSignatureGroup* group = zone->GetSignatureGroupAt(g);
        if (group == nullptr) Fail("signature group missing");
        std::string apps = ApplicationList(applications, group);
        for (uint32_t k = 0; k < group->GetIdsSignatureCount(); ++k) {
            IIdsSignature* signature = group->GetIdsSignatureAt(k);
            if (signature == nullptr) Fail("signature missing");
            result.text += signature->GetTrafficCondition();
            // An empty list or "*" adds no limit. A list of a.exe and b.exe adds
            // ,app="a.exe,b.exe" before the closing semicolon.
            if (!apps.empty() && apps != "*") result.text += ",app=\"" + apps + "\"";
            result.text += ";\n";
            ++result.ruleCount;
        }
    }
    return result;
}

std::string LineOf(const std::string& text, int lineNumber) {
    if (lineNumber < 1) return {};
    size_t start = 0;
    for (int line = 1; line < lineNumber; ++line) {
        start = text.find('\n', start);
        if (start == std::string::npos) return {};
        ++start;
    }
    if (start >= text.size()) return {};
    size_t end = text.find('\n', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}
