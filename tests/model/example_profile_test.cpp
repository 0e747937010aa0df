// The example profile (examples/profile.xml): what it holds, that it survives export and import
// through the XML store, that its dump is stable, and that its rule text compiles.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/shared_state.h"
#include "engine/rules.h"
#include "model/IdsSignatureLib.h"
#include "model/model_test_support.h"

namespace {

// Loads the example profile into signature libraries and checks its content, its text form and its
// rules. ImportExample and ImportText fill a library through an XML store, ExportToText writes it
// back out, and RuleText joins macros, conditions and application lists into the input of
// IdsCompileRules. Importing also sets process-wide values such as g_idsProfileVersion and
// g_idsLinkedRuleCount, so the fixture resets them around each test. The tests look up groups and
// signatures by fixed names and positions, so an edit to the profile can require an edit here.
const std::string kExamplePath = std::string(VORLANE_SOURCE_DIR) + "/examples/profile.xml";

// The store is destroyed on return, so the tests also show that a filled library stays usable
// without the document it was read from.
void ImportExample(IIdsSignatureLib& library) {
    CXmlProfileStore store;
    store.LoadFile(kExamplePath);
    const DmHandle root = store.OpenRootElement();
    library.Import(&store, root);
    store.CloseElement(root);
}

std::string ExportToText(IIdsSignatureLib& library) {
    CXmlProfileStore store;
    // The export starts at the document itself because it writes its own root element, the one
    // ImportText opens later. The handle check is an EXPECT, so the text is still returned when a
    // handle was left open.
    library.Export(&store, store.DocumentHandle());
    EXPECT_EQ(store.OpenHandleCount(), 0u);
    return store.ToString();
}

void ImportText(IIdsSignatureLib& library, const std::string& xml) {
    CXmlProfileStore store;
    store.LoadString(xml, "exported.xml");
    const DmHandle root = store.OpenRootElement();
    library.Import(&store, root);
    store.CloseElement(root);
}

// Each import appends ",host_type=<keyword>" to a condition whose signature names a host type, and
// the export writes the condition with it; a re-import therefore repeats the suffix. Repeats are
// folded here so that everything else can be compared exactly.
std::string FoldHostTypeRepeats(std::string text) {
    for (const char* keyword : {"UNKNOWN", "ACTIVE", "PASSIVE"}) {
        const std::string suffix = std::string(",host_type=") + keyword;
        // The search resumes at the same position after an erase, so longer runs fold too: three
        // copies of ",host_type=ACTIVE" become two, then one. Only adjacent copies count, and a
        // single suffix stays.
        for (size_t at = text.find(suffix + suffix); at != std::string::npos;
             at = text.find(suffix + suffix, at))
            text.erase(at, suffix.size());
    }
    return text;
}

IIdsSignatureGroupZone* SignatureGroups(IIdsSignatureLib& library) {
    return library.GetIdsGlobal()->GetIdsSignatureGroupZone();
}

// The signature with that name, or null.
IIdsSignature* SignatureNamed(IIdsSignatureLib& library, const std::string& name) {
    IIdsSignatureGroupZone* zone = SignatureGroups(library);
    for (uint32_t g = 0; g < zone->GetSignatureGroupCount(); ++g) {
        IIdsSignatureGroup* group = zone->GetSignatureGroupAt(g);
        for (uint32_t s = 0; s < group->GetIdsSignatureCount(); ++s) {
            // The first match in zone order wins when two signatures share a name.
            if (group->GetIdsSignatureAt(s)->GetName() == name) return group->GetIdsSignatureAt(s);
        }
    }
    return nullptr;
}

// The rule text the configuration compile writes: a "var" statement per enabled macro, then every
// signature's condition with the application list of its group and ";\n".
std::string RuleText(IIdsSignatureLib& library) {
    std::string text;
    IIdsGlobal* global = library.GetIdsGlobal();
    IMacroZone* macros = nullptr;
    if (global->GetMacroZone(&macros) == 0) {
        for (uint32_t i = 0; i < macros->GetMacroCount(); ++i) {
            IMacro* macro = macros->GetMacroAt(i);
            // A macro is skipped only when its flag can be read and is 0. If GetEnable reports
            // that there is none, the macro counts as switched on.
            int32_t enable = 1;
            if (macro->GetEnable(&enable) == 0 && enable == 0) continue;
            CInlineString content;
            macro->GetMacroContent(&content);
            text += std::string("var ") + macro->GetMacroName() + "=" + content.c_str() + "\n;";
        }
    }
    IApplicationGroupZone* applications = nullptr;
    // Without an application zone the pointer stays null, and this flag keeps the loop below from
    // touching it.
    const bool haveApplications = global->GetApplicationGroupZone(&applications) == 0;
    IIdsSignatureGroupZone* zone = SignatureGroups(library);
    for (uint32_t g = 0; g < zone->GetSignatureGroupCount(); ++g) {
        IIdsSignatureGroup* group = zone->GetSignatureGroupAt(g);
        CInlineString link;
        group->GetApplicationGroupLink(&link);
        std::string names;
        for (uint32_t a = 0;
             haveApplications && !link.IsEmpty() && a < applications->GetApplicationGroupCount(); ++a) {
            IApplicationGroup* candidate = applications->GetApplicationGroupAt(a);
            // The link must equal the group name exactly, letter case included. The break further
            // down makes the first of several equal names win.
            if (std::string(candidate->GetGroupName()) != link.c_str()) continue;
            for (uint32_t i = 0; i < candidate->GetApplicationCount(); ++i) {
                CInlineString name;
                candidate->GetApplicationAt(i)->GetExecutableName(&name);
                names += (i == 0 ? "" : ",") + std::string(name.c_str());
            }
            break;
        }
        // Nothing is pruned here: disabled signatures and those of disabled groups are written
        // too, so that their conditions are compiled as well. The rule count therefore equals the
        // count of all signatures.
        for (uint32_t s = 0; s < group->GetIdsSignatureCount(); ++s) {
            text += group->GetIdsSignatureAt(s)->GetTrafficCondition();
            // A list that is just "*" sets no limit on the application, so the condition is
            // written as it stands.
            if (!names.empty() && names != "*") text += ",app=\"" + names + "\"";
            text += ";\n";
        }
    }
    return text;
}

}  // namespace

// Library imports fix the process-wide profile version; each test leaves the process as it found it.
class ExampleProfile : public ::testing::Test {
  protected:
    // The reset is needed beforehand too: the version word belongs to the first imported profile,
    // so one left by an earlier test would hide the version of this one.
    void SetUp() override { IdsResetSharedStateForTest(); }
    void TearDown() override { IdsResetSharedStateForTest(); }
};

TEST_F(ExampleProfile, HoldsWhatAUserStartsFrom) {
    CIdsSignatureLib library;
    ImportExample(library);
    uint32_t version = 0;
    ASSERT_EQ(library.GetVersion(&version), 0);
    // The major number is in the top byte and the minor number in the next, so 0x01010000 is the
    // version that Dump prints as 1.1.0.
    EXPECT_EQ(version, 0x01010000u);
    EXPECT_EQ(g_idsProfileVersion, 0x01010000u);

    IIdsSignatureGroupZone* zone = SignatureGroups(library);
    ASSERT_EQ(zone->GetSignatureGroupCount(), 5u);
    uint32_t signatures = 0;
    for (uint32_t g = 0; g < zone->GetSignatureGroupCount(); ++g)
        signatures += zone->GetSignatureGroupAt(g)->GetIdsSignatureCount();
    // A range rather than an exact count lets signatures be added to the example without touching
    // this test.
    EXPECT_GE(signatures, 20u);
    EXPECT_LE(signatures, 40u);
    int32_t enable = 1;
    EXPECT_EQ(zone->GetSignatureGroupAt(4)->GetEnable(&enable), 0);
    EXPECT_EQ(enable, 0);  // the disabled group

    // the linked pair: a POST to a PHP script arms the web-shell signature for a minute
    IIdsSignature* trigger = SignatureNamed(library, "HTTP POST to a PHP script");
    IIdsSignature* armed = SignatureNamed(library, "Web shell command");
    ASSERT_NE(trigger, nullptr);
    ASSERT_NE(armed, nullptr);
    char** links = nullptr;
    // The return value is the number of links, and the array holds signature ids, not names. That
    // is why the target's id is fetched for the comparison.
    ASSERT_EQ(trigger->GetSignatureLinks(&links), 1);
    char armedId[33] = {};
    ASSERT_EQ(armed->GetId(armedId), 0);
    EXPECT_STREQ(links[0], armedId);
    // The time is in milliseconds, 60000 being the minute named above; a limit of 200 packets is
    // set beside it.
    EXPECT_EQ(armed->GetExpirationTime(), 60000);
    EXPECT_EQ(armed->GetExpirationPacketNumber(), 200);
    EXPECT_EQ(g_idsLinkedRuleCount, 1u);

    IMacroZone* macros = nullptr;
    ASSERT_EQ(library.GetIdsGlobal()->GetMacroZone(&macros), 0);
    EXPECT_EQ(macros->GetMacroCount(), 5u);

    IApplicationGroupZone* applications = nullptr;
    ASSERT_EQ(library.GetIdsGlobal()->GetApplicationGroupZone(&applications), 0);
    uint32_t index = 9;
    ASSERT_EQ(applications->FindApplicationGroupByName("Web Servers", &index), 0);
    IApplicationGroup* servers = applications->GetApplicationGroupAt(index);
    ASSERT_EQ(servers->GetApplicationCount(), 3u);
    int32_t date[6] = {};
    // The size is passed in bytes, not in elements. The year comes first, then month and day.
    ASSERT_EQ(servers->GetApplicationAt(0)->GetFileLastModifiedDate(date, sizeof(date)), 0);
    EXPECT_EQ(date[0], 2023);
    EXPECT_EQ(date[1], 9999);  // any month
    EXPECT_EQ(date[2], 9999);  // any day
    ASSERT_NE(servers->GetApplicationAt(0)->GetDllAuthentication(), nullptr);
}

TEST_F(ExampleProfile, ExportAndImportAgainGiveTheSameTree) {
    CIdsSignatureLib first;
    ImportExample(first);
    const std::string exported = ExportToText(first);

    CIdsSignatureLib second;
    ImportText(second, exported);
    // Only the second export is folded. The first already carries each suffix once, from the
    // import of the example, and the second import adds it again.
    EXPECT_EQ(FoldHostTypeRepeats(ExportToText(second)), exported);
    EXPECT_EQ(FoldHostTypeRepeats(second.Dump().c_str()), first.Dump().c_str());

    // links and trigger expirations are read, never written
    EXPECT_EQ(SignatureNamed(second, "HTTP POST to a PHP script")->GetSignatureLinks(nullptr), 0);
    // The comparisons above cannot reveal this loss, because links and expirations are missing
    // from both exports and do not show up as a difference in the dumps.
    EXPECT_EQ(SignatureNamed(second, "Web shell command")->GetExpirationTime(), 0);
}

TEST_F(ExampleProfile, DumpIsStable) {
    CIdsSignatureLib first;
    ImportExample(first);
    const std::string dump = first.Dump().c_str();
    EXPECT_EQ(dump, first.Dump().c_str());

    CIdsSignatureLib again;
    // The shared state is not reset between the two imports, so this also shows that values left
    // by the first do not leak into the dump of the second.
    ImportExample(again);
    EXPECT_EQ(dump, again.Dump().c_str());

    CIdsSignatureLib copy;  // what the pipe works on
    copy.CopyFrom(&first);
    EXPECT_EQ(dump, copy.Dump().c_str());
    EXPECT_NE(dump.find("\nIds Version = 1.1.0"), std::string::npos);
    // The dump puts the year last, unlike the array from GetFileLastModifiedDate, where it is
    // element 0.
    EXPECT_NE(dump.find("FileLastModifiedDate: 9999/9999/2023"), std::string::npos);
}

TEST_F(ExampleProfile, EverySignatureCompiles) {
    CIdsSignatureLib library;
    ImportExample(library);
    const std::string text = RuleText(library);
    IDS_RULE_SET rules;
    // The fold table is part of the rule set, so a fresh rule set has to be filled before rules
    // are compiled into it.
    IdsFillFoldTable(rules);
    auto compile = std::make_unique<IDS_COMPILE_CONTEXT>();
    ASSERT_EQ(IdsCompileRules(*compile, rules, text.c_str()), 1) << text;
    uint32_t signatures = 0;
    IIdsSignatureGroupZone* zone = SignatureGroups(library);
    for (uint32_t g = 0; g < zone->GetSignatureGroupCount(); ++g)
        signatures += zone->GetSignatureGroupAt(g)->GetIdsSignatureCount();
    // Rule ids count from 1 in text order. With 25 signatures, for example, id 25 must exist and
    // id 26 must not, which proves that each condition gave exactly one rule.
    EXPECT_NE(IdsFindRuleById(rules, signatures), nullptr);
    EXPECT_EQ(IdsFindRuleById(rules, signatures + 1), nullptr);
    EXPECT_NE(text.find(",app=\"httpd.exe,nginx.exe,w3wp.exe\";\n"), std::string::npos);
}
