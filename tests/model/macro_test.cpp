// CMacro and CMacroZone: import and export of the "Macro" attributes, the macro type keywords, the
// getters' codes and null checks, copies, dumps, and a zone that empties itself when a macro fails.
#include "model/macro.h"

#include <gtest/gtest.h>

#include "doubles/failing_profile.h"
#include "model/MacroZone.h"
#include "model/model_test_support.h"

namespace {

// The empty line after the heading is the enable line: it reads FALSE for a macro set to 0 and
// stays blank when Enable is unset.
const char* const kFreshDump =
    "====== IDS Macro Dump ======\n\nName:   \nDescription:   None\nType:   No Type exist\nContent:   None";

// The attributes stand in the order in which export writes them, so this one text serves both as
// input and as the expected output. Every attribute is present, which the export failure test
// relies on.
const char* const kFullMacro =
    "<Macro Enable=\"0\" Name=\"HTTP\" Description=\"web ports\" Type=\"TCP_PORT\" Content=\"(80, 8080)\"/>";

// The element must be called Macro, because the handle is looked up by that path. An exception
// from the import passes through to the caller, and the profile is destroyed on the way.
void ImportMacro(CMacro& macro, const std::string& element) {
    TestProfile profile("<IdsSignatureLib>" + element + "</IdsSignatureLib>");
    macro.Import(&profile.store, profile.Element("IdsSignatureLib/Macro"));
}

void ImportZone(CMacroZone& zone, const std::string& children) {
    TestProfile profile("<IdsSignatureLib><MacroZone>" + children + "</MacroZone></IdsSignatureLib>");
    zone.Import(&profile.store, profile.Element("IdsSignatureLib/MacroZone"));
    // Reached only when the import succeeds; an import that throws leaves the helper before this
    // check.
    EXPECT_EQ(profile.ExtraHandles(), 0u);
}

// Names of the zone's macros in order, "a,b,".
std::string Names(IMacroZone& zone) {
    std::string names;
    for (uint32_t i = 0; i < zone.GetMacroCount(); ++i)
        names += std::string(zone.GetMacroAt(i)->GetMacroName()) + ",";
    return names;
}

// Sets nothing but the name, the one value that copying a macro, and so adding it to a zone,
// insists on.
CMacro Named(const char* name) {
    CMacro macro;
    macro.SetMacroName(name);
    return macro;
}

}  // namespace

// ---- macro ------------------------------------------------------------------------------------------

TEST(Macro, FreshMacroExportsOnlyAnEmptyNameAndDumpsDefaults) {
    CMacro macro;
    // The name is written even when it is empty, while the other attributes are left out until
    // they are set.
    EXPECT_EQ(ExportedXml(&macro, "Macro"), "<Macro Name=\"\"/>");
    EXPECT_STREQ(macro.Dump().c_str(), kFreshDump);
    int32_t value = 7;
    // An unset value is reported by the code, but the output is still written: the 7 is replaced
    // by the default 1.
    EXPECT_EQ(macro.GetEnable(&value), -1);  // counts as enabled for the compile
    EXPECT_EQ(value, 1);
    // The old text must be gone afterwards, which shows that the getter clears its output even
    // when it has no content to give.
    CInlineString text("old");
    EXPECT_EQ(macro.GetMacroContent(&text), -2);
    EXPECT_STREQ(text.c_str(), "");
    EXPECT_EQ(macro.GetMacroType(&value), -2);
    // Zero is also the code of the keyword NONE, so only the return value, -2 here, tells an unset
    // type from a type set to NONE.
    EXPECT_EQ(value, 0);

    const int32_t zero = 0;
    // An explicit 0 differs from unset and fills the blank line under the heading with FALSE.
    macro.SetEnable(&zero);
    EXPECT_STREQ(macro.Dump().c_str(),
                 "====== IDS Macro Dump ======\nFALSE\nName:   \nDescription:   None\nType:   No Type exist"
                 "\nContent:   None");
}

TEST(Macro, ImportExportRoundTripAndDump) {
    CMacro macro;
    ImportMacro(macro, kFullMacro);
    EXPECT_EQ(ExportedXml(&macro, "Macro"), kFullMacro);
    EXPECT_STREQ(
        macro.Dump().c_str(),
        "====== IDS Macro Dump ======\nFALSE\nName:   HTTP\nDescription:   web ports\nType:   TCP_PORT"
        "\nContent:   (80, 8080)");
    // Seeded with 7, so the 0 read for Enable is the imported value and not a leftover.
    int32_t value = 7;
    EXPECT_EQ(macro.GetEnable(&value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(macro.GetMacroType(&value), 0);
    EXPECT_EQ(value, MACRO_TYPE_TCP_PORT);

    CMacro copy;
    // The copy is checked through its export, which covers all five attributes at once, including
    // whether each of them is set.
    copy.CopyFrom(&macro);
    EXPECT_EQ(ExportedXml(&copy, "Macro"), kFullMacro);

    // a long content simply grows the string
    const std::string content = "(" + std::string(300, '1') + ")";
    // The macro still holds the values of the first import. The content read below has 302
    // characters, the 300 digits and two parentheses.
    ImportMacro(macro, "<Macro Name=\"LONG\" Content=\"" + content + "\"/>");
    CInlineString text;
    EXPECT_EQ(macro.GetMacroContent(&text), 0);
    EXPECT_EQ(text.c_str(), content);
}

TEST(Macro, TypeKeywordsCompareExactly) {
    // The rejected keywords are near misses. "udp_port" differs only in case, and "TCP_PORTS"
    // starts with a valid keyword, so a comparison that ignored case or checked only the beginning
    // would accept one of them.
    const struct {
        const char* type;
        int32_t code;  // -1: rejected
    } cases[] = {{"NONE", 0},      {"UDP_PORT", 1}, {"TCP_PORT", 2},
                 {"udp_port", -1}, {"", -1},        {"TCP_PORTS", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        CMacro macro;
        const Thrown thrown =
            CatchWex([&] { ImportMacro(macro, std::string("<Macro Name=\"M\" Type=\"") + c.type + "\"/>"); });
        int32_t code = 9;
        if (c.code < 0) {
            EXPECT_EQ(thrown.reason, "get MACRO TYPE attribute Subject failed");
            EXPECT_STREQ(macro.GetMacroName(), "M");  // no reset: the fields read so far stay
            // The refused keyword leaves the type unset and does not turn it into NONE, which
            // would answer 0.
            EXPECT_EQ(macro.GetMacroType(&code), -2);
        } else {
            EXPECT_FALSE(thrown.thrown);
            EXPECT_EQ(macro.GetMacroType(&code), 0);
            EXPECT_EQ(code, c.code);
        }
    }
}

TEST(Macro, ImportRejections) {
    const struct {
        const char* element;
        DmCall call;  // a failing read, DmCall::Any for none
        const char* attribute;
        const char* reason;
        // Whether the failed import leaves a fresh macro. A bad Enable or an unreadable Name
        // clears everything, while a failure in Description or Content keeps the name read before
        // it.
        bool emptyAfter;
    } cases[] = {
        {"<Macro Enable=\"on\" Name=\"M\"/>", DmCall::Any, nullptr,
         "import macro faild due to bad enable value in the enable", true},
        {"<Macro Enable=\"\" Name=\"M\"/>", DmCall::Any, nullptr,
         "import macro faild due to bad enable value in the enable", true},
        {"<Macro Name=\"M\"/>", DmCall::GetAttribute, "Name", "get name attribute Subject failed", true},
        {"<Macro Name=\"M\" Description=\"d\"/>", DmCall::GetAttribute, "Description",
         "get desc attribute Subject failed", false},
        {"<Macro Name=\"M\" Content=\"(1)\"/>", DmCall::GetAttribute, "Content",
         "get MACRO Content attribute Subject failed", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        TestProfile profile(std::string("<IdsSignatureLib>") + c.element + "</IdsSignatureLib>");
        CFailingProfile failing(&profile.store);
        // The rows with a bad value in the text need no injected failure. For the others the count
        // 2 lets the first read of the attribute through and fails the second.
        if (c.call != DmCall::Any)
            failing.FailCall(c.call, c.attribute, -1, 2);  // the read after the size query
        CMacro macro;
        const Thrown thrown =
            CatchWex([&] { macro.Import(&failing, profile.Element("IdsSignatureLib/Macro")); });
        EXPECT_EQ(thrown.reason, c.reason);
        EXPECT_EQ(thrown.file, "macro");
        if (c.emptyAfter) {
            EXPECT_STREQ(macro.Dump().c_str(), kFreshDump);
        } else {
            EXPECT_STREQ(macro.GetMacroName(), "M");
        }
    }
}

TEST(Macro, AFailedTypeReadLeavesTheTypeUnset) {
    TestProfile profile("<IdsSignatureLib><Macro Name=\"M\" Type=\"NONE\"/></IdsSignatureLib>");
    CFailingProfile failing(&profile.store);
    // An unreadable Type is tolerated, unlike the other attributes whose second read fails in
    // ImportRejections: no exception is expected here. Since the text says NONE, a successful read
    // would give code 0, so the -2 below shows that nothing was stored.
    failing.FailCall(DmCall::GetAttribute, "Type", -1, 2);
    CMacro macro;
    macro.Import(&failing, profile.Element("IdsSignatureLib/Macro"));
    int32_t type = 9;
    EXPECT_EQ(macro.GetMacroType(&type), -2);
}

TEST(Macro, AccessorChecks) {
    CMacro macro;
    const struct {
        // The calls hold the macro by reference and share one fresh object. GetMacroName takes no
        // argument and throws because no name has been set; the other rows pass a null pointer.
        std::function<void()> call;
        const char* reason;
    } cases[] = {
        {[&] { macro.GetEnable(nullptr); }, "Invalid paramter (NULL)"},
        {[&] { macro.GetMacroName(); }, "fail to get Ids Macro name, this is not a valid object"},
        {[&] { macro.GetMacroDescription(nullptr); }, "Macro Description pointer is NULL!"},
        {[&] { macro.GetMacroType(nullptr); }, "get Macro type pointer processing failed"},
        {[&] { macro.GetMacroContent(nullptr); }, "Macro Content pointer is NULL!"},
        {[&] { macro.CopyFrom(nullptr); }, "fail to import Ids macro from another config due to bad point"},
        {[&] { macro.Export(nullptr, 1); }, "fail to export to IDS profile due to bad parameter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const Thrown thrown = CatchWex(c.call);
        EXPECT_EQ(thrown.reason, c.reason);
        EXPECT_EQ(thrown.file, "macro");
    }
    TestProfile profile;
    // A usable store with an invalid parent handle is refused with the same message as a missing
    // store.
    EXPECT_EQ(ReasonOf([&] { macro.Export(&profile.store, DM_INVALID_HANDLE); }),
              "fail to export to IDS profile due to bad parameter");
}

TEST(Macro, SetMacroTypeChecksTheRangeAndKeepsTheOldType) {
    CMacro macro;
    const int32_t udp = MACRO_TYPE_UDP_PORT;
    // A valid type is stored first, so that the refused one below has something it could wrongly
    // overwrite.
    macro.SetMacroType(&udp);
    // The first value past the range: the types run from 0 for NONE to 2 for TCP_PORT.
    const int32_t three = 3;
    EXPECT_EQ(ReasonOf([&] { macro.SetMacroType(&three); }), "set macro type failed");
    int32_t type = 9;
    EXPECT_EQ(macro.GetMacroType(&type), 0);
    EXPECT_EQ(type, MACRO_TYPE_UDP_PORT);
    // Null is not an error here. It unsets the type, after which the getter answers -2 and writes
    // 0.
    macro.SetMacroType(nullptr);
    EXPECT_EQ(macro.GetMacroType(&type), -2);
    EXPECT_EQ(type, 0);
}

TEST(Macro, CopyKeepsUnsetValuesUnsetAndRefusesAnEmptyName) {
    CMacro source = Named("PORTS");
    CMacro copy;
    // Only the name is set in the source. If the copy turned unset values into stored defaults,
    // extra attributes would appear in the export below.
    copy.CopyFrom(&source);
    EXPECT_STREQ(copy.Dump().c_str(), source.Dump().c_str());
    EXPECT_EQ(ExportedXml(&copy, "Macro"), "<Macro Name=\"PORTS\"/>");

    CMacro unnamed;
    // The message is that of GetMacroName: the source's missing name is what stops the copy,
    // although the target has a name of its own.
    EXPECT_EQ(ReasonOf([&] { copy.CopyFrom(&unnamed); }),
              "fail to get Ids Macro name, this is not a valid object");
}

TEST(Macro, ExportFailures) {
    const struct {
        DmCall call;
        const char* name;
        const char* reason;
    } cases[] = {
        {DmCall::CreateElement, "Macro", "fail to export to IDS macro because can't open element"},
        {DmCall::SetAttribute, "Enable", "set macro Enable attribute failed"},
        {DmCall::SetAttribute, "Name", "set macro  Name attribute failed"},
        {DmCall::SetAttribute, "Description", "set macro Description attribute failed"},
        {DmCall::SetAttribute, "Type", "set action type attribute failed"},
        {DmCall::SetAttribute, "Content", "set macro Content attribute failed"},
    };
    CMacro macro;
    // Every attribute has to be set, since unset ones are not written and a failure injected on
    // them would go unnoticed.
    ImportMacro(macro, kFullMacro);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // Each row gets a new store, while the macro is shared: a failed export must leave it
        // complete enough for the next row to reach its own failure.
        TestProfile profile;
        CFailingProfile failing(&profile.store);
        failing.FailCall(c.call, c.name, -1);
        EXPECT_EQ(ReasonOf([&] { macro.Export(&failing, profile.Root()); }), c.reason);
    }
}

// ---- zone -------------------------------------------------------------------------------------------

TEST(MacroZone, ImportTakesEveryChildAsAMacroAndExportsThemInOrder) {
    CMacroZone zone;
    // The second child has another tag on purpose. The zone does not look at tag names, so it is
    // read as a macro and comes out as a Macro element in the export.
    ImportZone(zone, "<Macro Name=\"A\" Content=\"(1)\"/><Other Name=\"B\"/>");
    EXPECT_EQ(Names(zone), "A,B,");
    EXPECT_EQ(ExportedXml(&zone, "MacroZone"),
              "<MacroZone><Macro Name=\"A\" Content=\"(1)\"/><Macro Name=\"B\"/></MacroZone>");
    EXPECT_STREQ(zone.Dump().c_str(),
                 "====== IDS MacroZone Dump ======\n"
                 "====== IDS Macro Dump ======\n\nName:   A\nDescription:   None\nType:   No Type exist"
                 "\nContent:   (1)\n"
                 "====== IDS Macro Dump ======\n\nName:   B\nDescription:   None\nType:   No Type exist"
                 "\nContent:   None\n");

    CMacroZone copy;
    copy.CopyFrom(&zone);
    EXPECT_STREQ(copy.Dump().c_str(), zone.Dump().c_str());
    // The source is emptied before the copy is read, so entries shared between the two zones would
    // show up as missing names.
    zone.Reset();
    EXPECT_EQ(zone.GetMacroCount(), 0u);
    EXPECT_EQ(Names(copy), "A,B,");  // a deep copy
}

TEST(MacroZone, ListOperationsCopyAndKeepOrder) {
    CMacroZone zone;
    // An index outside the list gives null and not an exception, on an empty zone as well as past
    // the end.
    EXPECT_EQ(zone.GetMacroAt(0), nullptr);
    CMacro a = Named("A"), b = Named("B"), c = Named("C"), d = Named("D");
    zone.AddMacro(&a);
    zone.AddMacro(&b);
    // Inserting at 0 turns A,B into C,A,B. Index 7 is past the end of those three, so D is
    // appended, giving C,A,B,D.
    zone.InsertMacroAt(0, &c);
    zone.InsertMacroAt(7, &d);
    EXPECT_EQ(Names(zone), "C,A,B,D,");
    EXPECT_NE(zone.GetMacroAt(1), &a);  // the zone holds copies
    // The count is one past the last index. Removing there is ignored and does not take the last
    // macro.
    zone.RemoveMacroAt(zone.GetMacroCount());
    EXPECT_EQ(Names(zone), "C,A,B,D,");
    // Index 1 of C,A,B,D is A, and the later macros move up, so index 3 no longer exists
    // afterwards.
    zone.RemoveMacroAt(1);
    EXPECT_EQ(Names(zone), "C,B,D,");
    EXPECT_EQ(zone.GetMacroAt(3), nullptr);

    CMacro unnamed;
    // The refused macro must not leave a half-filled entry behind, so the count below is still 3.
    EXPECT_EQ(ReasonOf([&] { zone.AddMacro(&unnamed); }),
              "fail to get Ids Macro name, this is not a valid object");
    EXPECT_EQ(zone.GetMacroCount(), 3u);
    zone.RemoveAllMacros();
    EXPECT_EQ(zone.GetMacroCount(), 0u);
}

TEST(MacroZone, AMacroThatFailsToImportEmptiesTheZone) {
    // Must exist before the import. The macro's own reason reaches only the debug output, because
    // the zone throws a general reason of its own in its place.
    DebugCapture debug;
    CMacroZone zone;
    const Thrown thrown =
        CatchWex([&] { ImportZone(zone, "<Macro Name=\"A\"/><Macro Name=\"B\" Enable=\"x\"/>"); });
    EXPECT_EQ(thrown.reason, "Fail to import from profile");
    EXPECT_EQ(thrown.file, "MacroZone");
    // Macro A was read without trouble before B failed, so a count of 0 means that macros already
    // taken are removed too.
    EXPECT_EQ(zone.GetMacroCount(), 0u);
    // Asserted, not merely expected, because the next line reads the first entry. A single line
    // also means that the failure is reported once.
    ASSERT_EQ(debug.lines.size(), 1u);
    EXPECT_EQ(debug.lines[0], ReportedLine("import macro faild due to bad enable value in the enable"));
}

TEST(MacroZone, AChildHandleThatCannotBeObtainedEmptiesTheZone) {
    TestProfile profile(
        "<IdsSignatureLib><MacroZone><Macro Name=\"A\"/><Macro Name=\"B\"/></MacroZone></IdsSignatureLib>");
    CFailingProfile failing(&profile.store);
    // The first child is delivered and the second is not, so A is already in the zone when the
    // failure comes.
    failing.FailCall(DmCall::GetChildAt, nullptr, -109, 2);
    CMacroZone zone;
    EXPECT_EQ(ReasonOf([&] { zone.Import(&failing, profile.Element("IdsSignatureLib/MacroZone")); }),
              "get MACROZONE handle failed");
    EXPECT_EQ(zone.GetMacroCount(), 0u);
    // The handle of the first child, already handed out, has to be closed although the import ends
    // in an exception.
    EXPECT_EQ(profile.ExtraHandles(), 0u);
}

TEST(MacroZone, AMacroThatFailsToExportEmptiesTheZoneAndKeepsWhatWasWritten) {
    CMacroZone zone;
    ImportZone(zone, "<Macro Name=\"A\"/><Macro Name=\"B\"/>");
    TestProfile profile;
    CFailingProfile failing(&profile.store);
    // Neither macro has an Enable value, so Name is the first attribute written for each. The
    // second such call belongs to B, whose element exists by then, which explains the bare Macro
    // element in the result.
    failing.FailCall(DmCall::SetAttribute, "Name", -1, 2);
    DebugCapture debug;
    EXPECT_EQ(ReasonOf([&] { zone.Export(&failing, profile.Root()); }), "Fail to export to profile");
    // A failed export changes the zone being exported, not just the store: the macros are gone
    // from memory, and a second attempt would have nothing to write.
    EXPECT_EQ(zone.GetMacroCount(), 0u);
    EXPECT_EQ(profile.Xml("IdsSignatureLib/MacroZone"), "<MacroZone><Macro Name=\"A\"/><Macro/></MacroZone>");
    ASSERT_EQ(debug.lines.size(), 1u);
    EXPECT_EQ(debug.lines[0], ReportedLine("set macro  Name attribute failed"));
}

TEST(MacroZone, CopyAndExportChecks) {
    CMacroZone zone;
    EXPECT_EQ(ReasonOf([&] { zone.CopyFrom(nullptr); }),
              "fail to import Macrozone from another config due to bad point");
    EXPECT_EQ(ReasonOf([&] { zone.Export(nullptr, 1); }),
              "fail to export to IDS profile due to bad parameter");
    TestProfile profile;
    CFailingProfile failing(&profile.store);
    // Here the zone's own element cannot be created, so the failure comes before any macro is
    // written and has its own reason.
    failing.FailCall(DmCall::CreateElement, "MacroZone", -1);
    EXPECT_EQ(ReasonOf([&] { zone.Export(&failing, profile.Root()); }),
              "fail to export to IDS MACROZONE because can't open element");

    // an imported macro without a name cannot be copied
    CMacroZone source;
    // The import accepts a macro without a name, and the lack of one is noticed only when the zone
    // is copied.
    ImportZone(source, "<Macro Name=\"A\"/><Macro Content=\"(1)\"/>");
    // The target starts with a macro of its own. A count of 0 after the failure shows that neither
    // OLD nor the already copied A remains.
    ImportZone(zone, "<Macro Name=\"OLD\"/>");
    DebugCapture debug;
    EXPECT_EQ(ReasonOf([&] { zone.CopyFrom(&source); }), "Fail to import from another config");
    EXPECT_EQ(zone.GetMacroCount(), 0u);
    ASSERT_EQ(debug.lines.size(), 1u);
    EXPECT_EQ(debug.lines[0], ReportedLine("fail to get Ids Macro name, this is not a valid object"));
}

TEST(MacroZone, ANullStoreOnImportReadsNothing) {
    CMacro macro;
    // Filled completely first, so the fresh dump below proves that an import with nothing to read
    // clears the old values instead of keeping them.
    ImportMacro(macro, kFullMacro);
    macro.Import(nullptr, 1);
    EXPECT_STREQ(macro.Dump().c_str(), kFreshDump);

    CMacroZone zone;
    ImportZone(zone, "<Macro Name=\"A\"/>");
    // No exception is expected: the missing store counts as one without children and the old macro
    // is dropped. Export, in contrast, refuses a null store.
    zone.Import(nullptr, 1);
    EXPECT_EQ(zone.GetMacroCount(), 0u);
}
