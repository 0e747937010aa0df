// CIdsSignatureLib and CIdsGlobal: version and serial number, the structure a library import needs,
// the process-wide profile version, the global settings' zones with their lookups and failures,
// copies, dumps and failing exports.
#include <gtest/gtest.h>

#include "doubles/failing_profile.h"
#include "model/IdsGlobal.h"
#include "model/IdsSignatureLib.h"
#include "model/MacroZone.h"
#include "model/macro.h"
#include "model/model_test_support.h"

namespace {

// The smallest settings that import: the signature group zone must be present but may be empty. An
// IdsGlobal without it is refused, as StructureRejections and ImportRejections show.
const char* const kEmptyGlobal = "<IdsGlobal><IdsSignatureGroupZone/></IdsGlobal>";
// Both headings share one line because the global heading ends without a newline and the zone's
// dump starts right after it. The leading newline closes whatever the library printed before.
const char* const kSettingsDump =
    "\n====== Ids Global Dump ============ IDS SignatureGroupZone Dump ======\n";

// A group with one signature that links to another.
const char* const kLinkedGroup =
    "<IdsSignatureGroup Name=\"G\"><IdsSignature Id=\"0123456789ABCDEF0123456789ABCDEF\" Name=\"S\"><Action/>"
    "<IdsTrafficCondition>rule tcp, dest = (80)</IdsTrafficCondition>"
    "<SignatureLink>FEDCBA9876543210FEDCBA9876543210</SignatureLink></IdsSignature></IdsSignatureGroup>";

// Adds no version, so a library built from this alone stays unset unless the children bring a
// Version element.
std::string Library(const std::string& children) {
    return "<IdsSignatureLib>" + children + "</IdsSignatureLib>";
}

// The version text goes in as it stands, so blanks and malformed values reach the parser
// unchanged.
std::string WithVersion(const std::string& version, const std::string& global = kEmptyGlobal) {
    return Library("<Version>" + version + "</Version>" + global);
}

// When Import throws, the handle check below it is skipped, so this helper checks handles after
// successful imports only. Tests that need the check after a failure build their own profile.
void ImportLibrary(IIdsSignatureLib& library, const std::string& xml) {
    TestProfile profile(xml);
    library.Import(&profile.store, profile.Root());
    EXPECT_EQ(profile.ExtraHandles(), 0u);
}

// Calls the settings' own Import on the inner element, so the library's import never runs and does
// not choose a profile version. Tests whose result depends on the version set it with
// ScopedProfileVersion first.
void ImportSettings(IIdsGlobal& settings, const std::string& inner) {
    TestProfile profile(Library("<IdsGlobal>" + inner + "</IdsGlobal>"));
    settings.Import(&profile.store, profile.Element("IdsSignatureLib/IdsGlobal"));
    EXPECT_EQ(profile.ExtraHandles(), 0u);
}

// Folds a failed GetVersion into 0xFFFFFFFF, which the tests read as "unset". The start value
// 0xDEAD would show up if GetVersion returned 0 without writing a version.
uint32_t VersionOf(IIdsSignatureLib& library) {
    uint32_t version = 0xDEAD;
    return library.GetVersion(&version) == 0 ? version : 0xFFFFFFFFu;
}

// Gives null when there is no first group. The pointer belongs to the library's current contents,
// so callers fetch it again after each import instead of keeping it.
IIdsSignature* FirstSignature(IIdsSignatureLib& library) {
    IIdsSignatureGroup* group = library.GetIdsGlobal()->GetIdsSignatureGroupZone()->GetSignatureGroupAt(0);
    return group == nullptr ? nullptr : group->GetIdsSignatureAt(0);
}

// Names of the signature groups in zone order, "a,b,".
std::string GroupNames(IIdsGlobal& settings) {
    // The comma after each name keeps the cases apart: an empty string means no groups at all,
    // while a single unnamed group would give ",".
    std::string names;
    IIdsSignatureGroupZone* zone = settings.GetIdsSignatureGroupZone();
    for (uint32_t i = 0; i < zone->GetSignatureGroupCount(); ++i)
        names += std::string(zone->GetSignatureGroupAt(i)->GetName()) + ",";
    return names;
}

std::string Group(const char* name) {
    return std::string("<IdsSignatureGroup Name=\"") + name + "\"/>";
}

}  // namespace

// Library imports fix the process-wide profile version; each test leaves the process as it found it.
class IdsSignatureLib : public ::testing::Test {
  protected:
    // Resetting on both sides frees a test from what ran before it, including the plain TEST cases
    // here that change the shared rule count. googletest also runs TearDown after a failed ASSERT,
    // so the state is restored then too.
    void SetUp() override { IdsResetSharedStateForTest(); }
    void TearDown() override { IdsResetSharedStateForTest(); }
};

// Same resets as the fixture above. googletest names a suite after its fixture class, so a second
// class reports the process-wide version tests under their own name.
class ProfileVersion : public ::testing::Test {
  protected:
    void SetUp() override { IdsResetSharedStateForTest(); }
    void TearDown() override { IdsResetSharedStateForTest(); }
};

// ---- version and serial number -------------------------------------------------------------------

TEST_F(IdsSignatureLib, VersionTexts) {
    // The first number lands in the top byte, the second in the next and the third at the bottom,
    // so 2.3.4 gives 0x02030004. No accepted row packs to 0, which leaves 0 free to mark a
    // rejection. The last column is the reason for a rejected row and the re-exported text for an
    // accepted one. In "1 .1.0" the blank stands before a dot, where it is not skipped.
    const struct {
        const char* text;
        uint32_t version;  // 0: rejected
        const char* reasonOrExport;
    } cases[] = {
        {"1.1.0", 0x01010000, "1.1.0"},
        {"2.3.4", 0x02030004, "2.3.4"},
        {" 1. 0. 7", 0x01000007, "1.0.7"},  // blanks before each number, as "%d" reads them
        {"1.1.0.9", 0x01010000, "1.1.0"},   // what follows the third number is not read
        {"1.1", 0, "fail to import from IDS profile because version has bad value"},
        {"1 .1.0", 0, "fail to import from IDS profile because version has bad value"},
        {"v1.1.0", 0, "fail to import from IDS profile because version has bad value"},
        {"", 0, "fail to import from Ids profile due to version is empty"},
    };
    // The process-wide version is not reset between rows. The first row fixes it at 0x01010000,
    // yet the 2.3.4 library still reports 0x02030004, so a library's own version does not depend
    // on the shared one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CIdsSignatureLib library;
        const Thrown thrown = CatchWex([&] { ImportLibrary(library, WithVersion(c.text)); });
        if (c.version == 0) {
            EXPECT_EQ(thrown.reason, c.reasonOrExport);
            // The exception names the library as its source; failures raised by the settings
            // object name IdsGlobal instead, as ImportRejections checks.
            EXPECT_EQ(thrown.file, "IdsSignatureLib");
            EXPECT_EQ(VersionOf(library), 0xFFFFFFFFu);  // reset: unset
            continue;
        }
        ASSERT_FALSE(thrown.thrown) << thrown.reason;
        EXPECT_EQ(VersionOf(library), c.version);
        EXPECT_EQ(ExportedXml(&library, "IdsSignatureLib/Version"),
                  std::string("<Version>") + c.reasonOrExport + "</Version>");
        EXPECT_EQ(std::string(library.Dump().c_str()),
                  std::string("\n====== Ids Profile Dump ======\nIds Version = ") + c.reasonOrExport +
                      kSettingsDump);
    }
}

TEST_F(IdsSignatureLib, WithoutVersionTheLibraryIsUnsetAndExportsNone) {
    CIdsSignatureLib library;
    // For the process a missing Version counts as 1.0.0, but the library itself must stay unset.
    // Otherwise an export would add a Version element that the imported profile never had.
    ImportLibrary(library, Library(kEmptyGlobal));
    EXPECT_EQ(VersionOf(library), 0xFFFFFFFFu);
    EXPECT_EQ(ExportedXml(&library, "IdsSignatureLib"),
              "<IdsSignatureLib><IdsGlobal><IdsSignatureGroupZone/></IdsGlobal></IdsSignatureLib>");
    EXPECT_EQ(std::string(library.Dump().c_str()),
              std::string("\n====== Ids Profile Dump ======") + kSettingsDump);
}

TEST_F(IdsSignatureLib, SerialNumbers) {
    CIdsSignatureLib library;
    ImportLibrary(library, Library("<SerialNumber>SN-42</SerialNumber>" + std::string(kEmptyGlobal)));
    EXPECT_STREQ(library.GetSerialNumber(), "SN-42");
    EXPECT_EQ(ExportedXml(&library, "IdsSignatureLib/SerialNumber"), "<SerialNumber>SN-42</SerialNumber>");
    EXPECT_EQ(std::string(library.Dump().c_str()),
              std::string("\n====== Ids Profile Dump ======\n\tSerial Number = SN-42") + kSettingsDump);

    // 127 characters is the limit: 127 are stored and 128 throw. A refused SetSerialNumber leaves
    // the old value in place, unlike a refused import, which clears it.
    const std::string longest(127, 's');
    library.SetSerialNumber(longest.c_str());
    EXPECT_EQ(library.GetSerialNumber(), longest);
    EXPECT_EQ(ReasonOf([&] { library.SetSerialNumber((longest + "s").c_str()); }), "SerialNum is too long");
    EXPECT_EQ(library.GetSerialNumber(), longest);
    // An empty string is a valid way to clear the number through the setter, and the export then
    // leaves the element out. An import treats an empty SerialNumber element as an error.
    library.SetSerialNumber("");
    EXPECT_STREQ(library.GetSerialNumber(), "");
    EXPECT_EQ(ExportedXml(&library, "IdsSignatureLib/SerialNumber"),
              "(no IdsSignatureLib/IdsSignatureLib/SerialNumber)");

    ImportLibrary(library, Library("<SerialNumber>" + longest + "</SerialNumber>" + kEmptyGlobal));
    EXPECT_EQ(library.GetSerialNumber(), longest);
    // Both lengths, 0 and 128, give the same reason although its text speaks only of an empty
    // string. Only the first pass starts with a filled library, so that pass proves the old 127
    // characters are cleared; the second starts from an empty number.
    for (const std::string& bad : {std::string(), longest + "s"}) {
        SCOPED_TRACE(bad.size());
        EXPECT_EQ(ReasonOf([&] {
                      ImportLibrary(library,
                                    Library("<SerialNumber>" + bad + "</SerialNumber>" + kEmptyGlobal));
                  }),
                  "failed to import from IDS profile because serialnumber string is empty");
        EXPECT_STREQ(library.GetSerialNumber(), "");
    }
}

TEST_F(IdsSignatureLib, StructureRejections) {
    // Three levels of structure: a wrong root name, no IdsGlobal child, and an IdsGlobal that is
    // found but fails its own import. The last one yields the library's general reason, not the
    // one the settings object raised.
    const struct {
        const char* xml;
        const char* reason;
    } cases[] = {
        {"<IdsSignatureLibrary/>", "fail to import from Ids profile because <IdsSignatureLib> is missing "},
        {"<IdsSignatureLib><Version>1.1.0</Version></IdsSignatureLib>",
         "fail to import from profile due to no IdsGlobal"},
        {"<IdsSignatureLib><IdsGlobal/></IdsSignatureLib>", "fail to import IdsGlobal group from profile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        TestProfile profile(c.xml);
        DmHandle root = DM_INVALID_HANDLE;
        // The root is taken by position, so the first row's differently named element reaches
        // Import too. The test opened this handle and closes it before the count, leaving only
        // handles that Import failed to close to show up.
        ASSERT_EQ(profile.store.GetChildAt(profile.store.DocumentHandle(), 0, &root), DM_OK);
        CIdsSignatureLib library;
        EXPECT_EQ(ReasonOf([&] { library.Import(&profile.store, root); }), c.reason);
        profile.store.CloseElement(root);
        EXPECT_EQ(profile.ExtraHandles(), 0u);
    }
    CIdsSignatureLib library;
    TestProfile profile;
    // Each bad argument is enough on its own: first a null store with some handle, then a real
    // store with the invalid handle.
    EXPECT_EQ(ReasonOf([&] { library.Import(nullptr, 1); }),
              "fail to import from profile due to bad parameter");
    EXPECT_EQ(ReasonOf([&] { library.Import(&profile.store, DM_INVALID_HANDLE); }),
              "fail to import from profile due to bad parameter");
    CFailingProfile failing(&profile.store);
    // The name lookup itself fails here, so the root cannot be compared with the expected name.
    // That gets its own reason, separate from the one for a root with the wrong name.
    failing.FailCall(DmCall::GetElementName, nullptr, -1);
    EXPECT_EQ(ReasonOf([&] { library.Import(&failing, profile.Root()); }),
              "fail to import from Ids profile because I can't get element name");
}

TEST_F(IdsSignatureLib, AFailingSettingsImportIsReportedAndResetsTheLibrary) {
    DebugCapture debug;
    CIdsSignatureLib library;
    EXPECT_EQ(
        ReasonOf([&] { ImportLibrary(library, Library("<SerialNumber>x</SerialNumber><IdsGlobal/>")); }),
        "fail to import IdsGlobal group from profile");
    EXPECT_STREQ(library.GetSerialNumber(), "");
    // The settings' specific reason survives only in this debug line, because the library reports
    // it and then throws its own general one. Exactly one line means the failure is reported once
    // on its way up.
    ASSERT_EQ(debug.lines.size(), 1u);
    EXPECT_EQ(debug.lines[0], ReportedLine("fail to import from profile due to no Ids Signature group"));
}

// ---- the process-wide profile version -------------------------------------------------------------

TEST_F(ProfileVersion, TheFirstImportFixesItAndLinksAreReadOnlyFrom110) {
    IdsResetSharedStateForTest();
    CIdsSignatureLib library;
    ImportLibrary(library, Library(kEmptyGlobal));  // no Version: 1.0.0
    EXPECT_EQ(g_idsProfileVersion, 0x01000000u);

    const std::string linked =
        WithVersion("1.1.0", "<IdsGlobal><IdsSignatureGroupZone>" + std::string(kLinkedGroup) +
                                 "</IdsSignatureGroupZone></IdsGlobal>");
    ImportLibrary(library, linked);
    EXPECT_EQ(VersionOf(library), 0x01010000u);
    EXPECT_EQ(g_idsProfileVersion, 0x01000000u);  // a later 1.1.0 profile does not change it
    ASSERT_NE(FirstSignature(library), nullptr);
    // Called with null, GetSignatureLinks just returns the number of links. The result is 0
    // although this library is 1.1.0, because reading links depends on the process-wide version,
    // still 1.0.0, and not on the library's own.
    EXPECT_EQ(FirstSignature(library)->GetSignatureLinks(nullptr), 0);

    // the internal hook puts the process back to its state at load
    IdsResetSharedStateForTest();
    ImportLibrary(library, linked);
    EXPECT_EQ(g_idsProfileVersion, 0x01010000u);
    // The same text imported into the same object now keeps its link; only the shared version
    // differs. The shared rule count goes to 1 for the one signature that has a link.
    EXPECT_EQ(FirstSignature(library)->GetSignatureLinks(nullptr), 1);
    EXPECT_EQ(g_idsLinkedRuleCount, 1u);
}

TEST_F(ProfileVersion, IsFixedBeforeTheSettingsAreReadButNotByABadVersion) {
    IdsResetSharedStateForTest();
    CIdsSignatureLib library;
    EXPECT_FALSE(ReasonOf([&] { ImportLibrary(library, WithVersion("1.1")); }).empty());
    // 0 means no import has fixed the version yet. "1.1" is rejected before that point, so the
    // next import can still decide.
    EXPECT_EQ(g_idsProfileVersion, 0u);
    EXPECT_EQ(ReasonOf([&] { ImportLibrary(library, WithVersion("1.1.0", "<IdsGlobal/>")); }),
              "fail to import IdsGlobal group from profile");
    // The import failed, yet its valid version stays in force for the process. Later imports are
    // read under 1.1.0 even though no library came out of this one.
    EXPECT_EQ(g_idsProfileVersion, 0x01010000u);
}

// ---- global settings --------------------------------------------------------------------------------

TEST(IdsGlobal, WithoutOptionalZonesOnlyTheSignatureZoneIsWritten) {
    CIdsGlobal settings;
    ImportSettings(settings, "<IdsSignatureGroupZone/>");
    IApplicationGroupZone* groups = nullptr;
    IMacroZone* macros = nullptr;
    // An absent optional zone is reported as -2 and not as an exception, so callers must check the
    // result before they use the pointer.
    EXPECT_EQ(settings.GetApplicationGroupZone(&groups), -2);
    EXPECT_EQ(settings.GetMacroZone(&macros), -2);
    EXPECT_EQ(ExportedXml(&settings, "IdsGlobal"), "<IdsGlobal><IdsSignatureGroupZone/></IdsGlobal>");
    EXPECT_STREQ(settings.Dump().c_str(), kSettingsDump);
}

TEST(IdsGlobal, ZonesExportInOrderAndDumpMacrosBeforeApplications) {
    CIdsGlobal settings;
    // The input order is macros, applications, signatures. Export writes signatures, applications,
    // macros, and the dump prints signatures, macros, applications, so neither follows the input.
    // A group read without a Severity is written back with "0".
    ImportSettings(
        settings,
        "<MacroZone><Macro Name=\"M\"/></MacroZone><ApplicationGroupZone><ApplicationGroup Name=\"A\"/>"
        "</ApplicationGroupZone><IdsSignatureGroupZone>" +
            Group("G") + "</IdsSignatureGroupZone>");
    EXPECT_EQ(
        ExportedXml(&settings, "IdsGlobal"),
        "<IdsGlobal><IdsSignatureGroupZone><IdsSignatureGroup Name=\"G\" Severity=\"0\"/>"
        "</IdsSignatureGroupZone><ApplicationGroupZone><ApplicationGroup Name=\"A\"/></ApplicationGroupZone>"
        "<MacroZone><Macro Name=\"M\"/></MacroZone></IdsGlobal>");
    IApplicationGroupZone* groups = nullptr;
    IMacroZone* macros = nullptr;
    ASSERT_EQ(settings.GetApplicationGroupZone(&groups), 0);
    ASSERT_EQ(settings.GetMacroZone(&macros), 0);
    EXPECT_EQ(std::string(settings.Dump().c_str()), std::string("\n====== Ids Global Dump ======") +
                                                        settings.GetIdsSignatureGroupZone()->Dump().c_str() +
                                                        macros->Dump().c_str() + groups->Dump().c_str());

    CIdsGlobal copy;
    copy.CopyFrom(&settings);
    EXPECT_STREQ(copy.Dump().c_str(), settings.Dump().c_str());
    // Emptying the source must not touch the copy, which shows that the copy has zones of its own.
    // After Reset the signature zone still exists but is empty, so GroupNames can walk it.
    settings.Reset();
    EXPECT_EQ(settings.GetMacroZone(&macros), -2);
    EXPECT_EQ(GroupNames(settings), "");
    EXPECT_EQ(GroupNames(copy), "G,");
}

TEST(IdsGlobal, TheExtraGroupZoneIsReadFrom110OnAndComesFirst) {
    const std::string zones = "<IdsSignatureGroupZone>" + Group("Main") + "</IdsSignatureGroupZone>" +
                              "<IdsSignatureGroupExZone>" + Group("Extra") + "</IdsSignatureGroupExZone>";
    CIdsGlobal settings;
    {
        ScopedProfileVersion version(kProfileVersion10);
        // 5 is a marker: under 1.0 the import must leave the count alone, and under 1.1 it must
        // restart it at 0. The extra zone is skipped under 1.0 without any error.
        g_idsLinkedRuleCount = 5;
        ImportSettings(settings, zones);
        EXPECT_EQ(GroupNames(settings), "Main,");
        EXPECT_EQ(g_idsLinkedRuleCount, 5u);
    }
    // The inner block has ended the first version scope before this one begins, so the two never
    // overlap.
    ScopedProfileVersion version(kProfileVersion11);
    ImportSettings(settings, zones);
    EXPECT_EQ(GroupNames(settings), "Extra,Main,");
    EXPECT_EQ(g_idsLinkedRuleCount, 0u);  // restarted by the import
}

TEST(IdsGlobal, ImportRejections) {
    // The row with a bad extra zone needs 1.1.0, since under 1.0 that zone would be ignored and
    // the import would succeed.
    ScopedProfileVersion version(kProfileVersion11);
    // DmCall::Any marks rows where the store behaves and only the XML is bad. In the others one
    // lookup fails: DM_E_BAD_ARGUMENT and DM_E_BAD_HANDLE stop the import, while -1 counts as "not
    // found". The last row therefore imports without its application zone, although the XML
    // contains one.
    const struct {
        const char* inner;
        DmCall call;
        const char* name;
        int32_t result;
        const char* reason;  // null: imports without the zone
    } cases[] = {
        {"", DmCall::Any, nullptr, 0, "fail to import from profile due to no Ids Signature group"},
        {"<IdsSignatureGroupZone><IdsSignatureGroup Enable=\"x\"/></IdsSignatureGroupZone>", DmCall::Any,
         nullptr, 0, "fail to import from profile due to no Ids Signature group"},
        {"<IdsSignatureGroupExZone><IdsSignatureGroup Enable=\"x\"/></IdsSignatureGroupExZone>"
         "<IdsSignatureGroupZone/>",
         DmCall::Any, nullptr, 0, "Fail to Import Signature GroupEx Zone from Lib"},
        {"<IdsSignatureGroupZone/><ApplicationGroupZone><ApplicationGroup><Executable/></ApplicationGroup>"
         "</ApplicationGroupZone>",
         DmCall::Any, nullptr, 0, "fail to import ApplicationGroup from DM"},
        {"<IdsSignatureGroupZone/><MacroZone><Macro Enable=\"\"/></MacroZone>", DmCall::Any, nullptr, 0,
         "fail to import MacroZone from DM"},
        {"<IdsSignatureGroupZone/>", DmCall::FindChildElement, "ApplicationGroupZone", DM_E_BAD_ARGUMENT,
         "get IDS sub element <ApplicationGroupZone> failed due to bad value"},
        {"<IdsSignatureGroupZone/><ApplicationGroupZone/>", DmCall::FindChildElement, "ApplicationGroupZone",
         DM_E_BAD_HANDLE, "get IDS sub element <ApplicationGroupZone> failed due to bad value"},
        {"<IdsSignatureGroupZone/><MacroZone/>", DmCall::FindChildElement, "MacroZone", DM_E_BAD_ARGUMENT,
         "get IDS sub element <MacroZone> failed due to bad value"},
        {"<IdsSignatureGroupZone/>", DmCall::FindChildElement, "MacroZone", DM_E_BAD_HANDLE,
         "get IDS sub element <MacroZone> failed due to bad value"},
        {"<IdsSignatureGroupZone/><ApplicationGroupZone/>", DmCall::FindChildElement, "ApplicationGroupZone",
         -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inner);
        TestProfile profile(Library(std::string("<IdsGlobal>") + c.inner + "</IdsGlobal>"));
        CFailingProfile failing(&profile.store);
        if (c.call != DmCall::Any) failing.FailCall(c.call, c.name, c.result);
        CIdsGlobal settings;
        CMacroZone before;
        // A zone set beforehand gives the import something to remove. Without it the -2 below
        // would hold even if Import never cleared the old settings.
        settings.SetMacroZone(&before);
        const Thrown thrown =
            CatchWex([&] { settings.Import(&failing, profile.Element("IdsSignatureLib/IdsGlobal")); });
        IMacroZone* macros = nullptr;
        EXPECT_EQ(settings.GetMacroZone(&macros), -2);  // reset either way
        IApplicationGroupZone* groups = nullptr;
        EXPECT_EQ(settings.GetApplicationGroupZone(&groups), -2);
        EXPECT_EQ(profile.ExtraHandles(), 0u);
        if (c.reason == nullptr) {
            EXPECT_FALSE(thrown.thrown) << thrown.reason;
        } else {
            EXPECT_EQ(thrown.reason, c.reason);
            EXPECT_EQ(thrown.file, "IdsGlobal");
        }
    }
    CIdsGlobal settings;
    EXPECT_EQ(ReasonOf([&] { settings.Import(nullptr, 1); }),
              "fail to import from Ids Global due to bad parameter");
}

TEST(IdsGlobal, ZoneSettersCopyAndAFailedCopyResetsTheSettings) {
    CIdsGlobal settings;
    ImportSettings(settings, "<IdsSignatureGroupZone>" + Group("G") + "</IdsSignatureGroupZone>");
    CMacroZone macros;
    CMacro macro;
    macro.SetMacroName("M");
    macros.AddMacro(&macro);
    settings.SetMacroZone(&macros);
    IMacroZone* held = nullptr;
    ASSERT_EQ(settings.GetMacroZone(&held), 0);
    EXPECT_NE(held, &macros);
    EXPECT_EQ(held->GetMacroCount(), 1u);
    settings.SetMacroZone(held);  // its own zone: copied before the old one goes
    // The setter replaced the zone that held pointed to, so the pointer is fetched again before
    // use.
    ASSERT_EQ(settings.GetMacroZone(&held), 0);
    EXPECT_EQ(held->GetMacroCount(), 1u);
    settings.SetMacroZone(nullptr);
    EXPECT_EQ(settings.GetMacroZone(&held), -2);

    CMacroZone unnamed;
    // A macro without a name can be imported but not copied, which makes it a simple way to force
    // a copy failure inside the setter.
    TestProfile profile(Library("<MacroZone><Macro/></MacroZone>"));
    unnamed.Import(&profile.store, profile.Element("IdsSignatureLib/MacroZone"));
    EXPECT_EQ(ReasonOf([&] { settings.SetMacroZone(&unnamed); }), "Fail to import from another config");
    // Group G had nothing to do with the failed macro zone, yet it is gone too. A caller that
    // catches this exception has to fill the settings again.
    EXPECT_EQ(GroupNames(settings), "");  // the whole settings object was reset

    ImportSettings(settings, "<IdsSignatureGroupZone>" + Group("G") + "</IdsSignatureGroupZone>");
    CIdsGlobal source;
    source.SetMacroZone(&macros);
    IMacroZone* sourceMacros = nullptr;
    ASSERT_EQ(source.GetMacroZone(&sourceMacros), 0);
    // The name is removed through the source's own zone, after the setter has copied it. Source
    // thus holds a macro that cannot be copied, while the local macros object keeps its name.
    sourceMacros->GetMacroAt(0)->SetMacroName(nullptr);
    DebugCapture debug;
    EXPECT_EQ(ReasonOf([&] { settings.CopyFrom(&source); }), "fail to import MacroZone from another config");
    EXPECT_EQ(GroupNames(settings), "");
    EXPECT_EQ(ReasonOf([&] { settings.CopyFrom(nullptr); }),
              "fail to import Ids Global from another config due to bad point");
}

TEST(IdsGlobal, ExportFailures) {
    CIdsGlobal settings;
    ImportSettings(settings, "<IdsSignatureGroupZone/><MacroZone><Macro Name=\"M\"/></MacroZone>");
    EXPECT_EQ(ReasonOf([&] { settings.Export(nullptr, 1); }),
              "fail to export to IDS SignatureGroupZone due to bad parameter");
    const struct {
        DmCall call;
        const char* name;
        const char* reason;
    } cases[] = {
        {DmCall::CreateElement, "IdsGlobal",
         "fail to export to IDS SignatureGroupZone because can't open element"},
        {DmCall::CreateElement, "MacroZone", "failed to export ids global group"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        TestProfile profile;
        CFailingProfile failing(&profile.store);
        failing.FailCall(c.call, c.name, -1);
        EXPECT_EQ(ReasonOf([&] { settings.Export(&failing, profile.Root()); }), c.reason);
        EXPECT_EQ(profile.ExtraHandles(), 0u);
    }
}

// ---- library copy and export ------------------------------------------------------------------------

TEST_F(IdsSignatureLib, CopyKeepsAnUnsetVersionUnset) {
    CIdsSignatureLib source;
    ImportLibrary(source, Library("<SerialNumber>SN</SerialNumber>" + std::string(kEmptyGlobal)));
    CIdsSignatureLib copy;
    // The copy starts with a real version, so it ends up unset only if CopyFrom carries over the
    // unset state as well.
    copy.SetVersion(0x02000000);
    copy.CopyFrom(&source);
    EXPECT_EQ(VersionOf(copy), 0xFFFFFFFFu);
    EXPECT_STREQ(copy.Dump().c_str(), source.Dump().c_str());

    // This profile has no SerialNumber, and importing it drops the earlier "SN". The copy's serial
    // number must then become empty too and not keep its old value.
    ImportLibrary(source, WithVersion("1.1.0"));
    copy.CopyFrom(&source);
    EXPECT_EQ(VersionOf(copy), 0x01010000u);
    EXPECT_STREQ(copy.GetSerialNumber(), "");
    EXPECT_EQ(ReasonOf([&] { copy.CopyFrom(nullptr); }),
              "fail to import Ids profile from another config due to bad point");
}

TEST_F(IdsSignatureLib, AFailedSettingsCopyIsReplaced) {
    CIdsSignatureLib source;
    // The nameless macro passes the import and fails only when copied, so the error arises in the
    // settings' copy, one level below the library.
    ImportLibrary(source,
                  Library("<IdsGlobal><IdsSignatureGroupZone/><MacroZone><Macro/></MacroZone></IdsGlobal>"));
    CIdsSignatureLib copy;
    DebugCapture debug;
    EXPECT_EQ(ReasonOf([&] { copy.CopyFrom(&source); }), "fail to import Ids global from another config");
    ASSERT_FALSE(debug.lines.empty());
    // Deeper objects may report before the settings do, so only the last line is compared. The
    // library replaces that reason with its own in the exception.
    EXPECT_EQ(debug.lines.back(), ReportedLine("fail to import MacroZone from another config"));
}

TEST_F(IdsSignatureLib, ExportFailures) {
    CIdsSignatureLib library;
    ImportLibrary(library, Library("<SerialNumber>SN</SerialNumber><Version>1.1.0</Version>" +
                                   std::string(kEmptyGlobal)));
    EXPECT_EQ(ExportedXml(&library, "IdsSignatureLib"),
              "<IdsSignatureLib><Version>1.1.0</Version><SerialNumber>SN</SerialNumber>"
              "<IdsGlobal><IdsSignatureGroupZone/></IdsGlobal></IdsSignatureLib>");
    EXPECT_EQ(ReasonOf([&] { library.Export(nullptr, 1); }),
              "fail to export to IDS profile due to bad parameter");
    // SetElementText is matched without a name, so the occurrence tells the calls apart: the first
    // writes the version and the second the serial number. These rows rely on Version being
    // exported before SerialNumber, whatever the order in the imported profile.
    const struct {
        DmCall call;
        const char* name;
        uint32_t occurrence;
        const char* reason;
    } cases[] = {
        {DmCall::CreateElement, "IdsSignatureLib", 1,
         "fail to export to IDS profile because can't open element"},
        {DmCall::CreateElement, "Version", 1, "create Version element failed"},
        {DmCall::SetElementText, nullptr, 1, "set Version value failed"},
        {DmCall::CreateElement, "SerialNumber", 1, "create SerialNumber element failed"},
        {DmCall::SetElementText, nullptr, 2, "set SerialNumber failed"},
        {DmCall::CreateElement, "IdsGlobal", 1, "failed to export ids global group"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        TestProfile profile("<Profiles/>");
        CFailingProfile failing(&profile.store);
        failing.FailCall(c.call, c.name, -1, c.occurrence);
        EXPECT_EQ(ReasonOf([&] { library.Export(&failing, profile.Element("Profiles")); }), c.reason);
        // Apart from the first row, the failures come after the library element was created, so a
        // zero count shows that handles opened earlier are closed when the export throws.
        EXPECT_EQ(profile.ExtraHandles(), 0u);
    }
}

TEST_F(IdsSignatureLib, TheFactoryMakesAnEmptyLibrary) {
    IIdsSignatureLib* library = TavCreateIdsSignatureLib();
    ASSERT_NE(library, nullptr);
    CIdsSignatureLib fresh;
    // A dump shows the version, the serial number and the settings, so equal dumps mean that the
    // new object starts with none of them set.
    EXPECT_STREQ(library->Dump().c_str(), fresh.Dump().c_str());
    IIdsSignatureLib* other = library->CreateNew();
    ASSERT_NE(other, nullptr);
    EXPECT_STREQ(other->Dump().c_str(), fresh.Dump().c_str());
    // The caller owns both objects, and each goes back through TavDeleteIdsSignatureLib, including
    // the one made by CreateNew.
    TavDeleteIdsSignatureLib(other);
    TavDeleteIdsSignatureLib(library);
}
