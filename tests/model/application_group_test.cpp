// CApplicationGroup and CApplicationGroupZone: import and export with their items, list operations,
// lookup by name, the "invalid index" texts, and what a failing item or group leaves behind.
#include <gtest/gtest.h>

#include "doubles/failing_profile.h"
#include "model/AppGroupZone.h"
#include "model/ApplicationGroup.h"
#include "model/ApplicationItem.h"
#include "model/model_test_support.h"

namespace {

// The three children cover an executable, a window name and an element name that is no known kind.
// The last one is imported as an executable, so the export writes it as Executable and not as
// Other.
const char* const kBrowsers =
    "<ApplicationGroup Name=\"Browsers\" Description=\"web\"><Executable>firefox.exe</Executable>"
    "<WindowName>Mozilla</WindowName><Other>x.exe</Other></ApplicationGroup>";
// This group has no Description, so it also shows that a missing description is not exported.
const char* const kMail =
    "<ApplicationGroup Name=\"Mail\"><Executables>mail</Executables></ApplicationGroup>";

void ImportGroup(CApplicationGroup& group, const std::string& element) {
    TestProfile profile("<IdsSignatureLib>" + element + "</IdsSignatureLib>");
    group.Import(&profile.store, profile.Element("IdsSignatureLib/ApplicationGroup"));
    // This check is reached only when the import succeeds. Tests that expect a throw and care
    // about handles build their own profile and count there.
    EXPECT_EQ(profile.ExtraHandles(), 0u);
}

void ImportZone(CApplicationGroupZone& zone, const std::string& groups) {
    TestProfile profile("<IdsSignatureLib><ApplicationGroupZone>" + groups +
                        "</ApplicationGroupZone></IdsSignatureLib>");
    zone.Import(&profile.store, profile.Element("IdsSignatureLib/ApplicationGroupZone"));
    // A zone opens handles for its groups and their items on the way down; after a successful
    // import all of them must be closed again.
    EXPECT_EQ(profile.ExtraHandles(), 0u);
}

// Application names of a group, "a,b,".
std::string Applications(IApplicationGroup& group) {
    std::string names;
    for (uint32_t i = 0; i < group.GetApplicationCount(); ++i) {
        // The string is created anew for each item, so a name that was not delivered appears as an
        // empty entry and not as the previous item's name.
        CInlineString name;
        group.GetApplicationAt(i)->GetExecutableName(&name);
        names += std::string(name.c_str()) + ",";
    }
    return names;
}

std::string Groups(IApplicationGroupZone& zone) {
    std::string names;
    // The trailing comma keeps unnamed groups visible: a zone with one unnamed group gives ","
    // while an empty zone gives "".
    for (uint32_t i = 0; i < zone.GetApplicationGroupCount(); ++i)
        names += std::string(zone.GetApplicationGroupAt(i)->GetGroupName()) + ",";
    return names;
}

// An executable item of that name.
struct Executable : CApplicationItem {
    explicit Executable(const char* name) {
        // The text is gone when the constructor ends, so the item has to keep its own copy of the
        // name. Only the name is set, which leaves Enable unset.
        const CInlineString text(name);
        SetExecutableName(&text);
    }
};

// A group whose second item has lost its name, so that copying the group fails.
void MakeUncopyable(CApplicationGroup& group) {
    // Both items are locals and disappear when this helper returns; the group keeps copies of
    // them. The name has to be spoiled after the adding, because a group refuses an item without a
    // name.
    Executable a("a.exe"), b("b.exe");
    group.AddApplication(&a);
    group.AddApplication(&b);
    const CInlineString empty;
    // This points to the group's own item, so a change made through it alters the group. Changing
    // the local b would have no effect.
    IApplicationItem* second = group.GetApplicationAt(1);
    ASSERT_NE(second, nullptr);
    // The setter throws on an empty name but also resets the item, which leaves it nameless inside
    // the group. The group still counts two items, and the next attempt to copy the second one
    // fails.
    EXPECT_FALSE(ReasonOf([&] { second->SetExecutableName(&empty); }).empty());
}

}  // namespace

// ---- group ------------------------------------------------------------------------------------------

TEST(ApplicationGroup, FreshGroupExportsAnEmptyNameOnly) {
    CApplicationGroup group;
    // Name is written even when empty, while an unset Description is left out.
    EXPECT_EQ(ExportedXml(&group, "ApplicationGroup"), "<ApplicationGroup Name=\"\"/>");
    EXPECT_STREQ(group.Dump().c_str(), "\napplication group dump:\nName: \nDescription: ");
    EXPECT_STREQ(group.GetGroupName(), "");
    // An index past the end gives a null pointer here; the zone's getter throws in the same case.
    EXPECT_EQ(group.GetApplicationAt(0), nullptr);
}

TEST(ApplicationGroup, ImportTakesEveryChildAsAnItemAndExportsThemInOrder) {
    CApplicationGroup group;
    ImportGroup(group, kBrowsers);
    // Names come from the element texts, in document order, whatever the elements are called.
    EXPECT_EQ(Applications(group), "firefox.exe,Mozilla,x.exe,");
    IApplicationItem* third = group.GetApplicationAt(2);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->GetApplicationType(), APPLICATION_TYPE_EXECUTABLE);
    EXPECT_EQ(ExportedXml(&group, "ApplicationGroup"),
              "<ApplicationGroup Name=\"Browsers\" Description=\"web\"><Executable>firefox.exe</Executable>"
              "<WindowName>Mozilla</WindowName><Executable>x.exe</Executable></ApplicationGroup>");
    EXPECT_STREQ(
        group.Dump().c_str(),
        "\napplication group dump:\nName: Browsers\nDescription: web"
        "\napplication element dump:\nType: APPLICATION_TYPE_EXECUTABLE\nAppName: firefox.exe\nEnable: FALSE"
        "\napplication element dump:\nType: APPLICATION_TYPE_WINDOWNAME\nAppName: Mozilla\nEnable: FALSE"
        "\napplication element dump:\nType: APPLICATION_TYPE_EXECUTABLE\nAppName: x.exe\nEnable: FALSE");

    // an unset Enable is copied as unset, with the default value 1 rather than the 0 an import leaves
    CApplicationGroup copy;
    copy.CopyFrom(&group);
    // The exports agree although the dumps differ, because an Enable that is not marked as set is
    // not written.
    EXPECT_EQ(ExportedXml(&copy, "ApplicationGroup"), ExportedXml(&group, "ApplicationGroup"));
    EXPECT_NE(std::string(copy.Dump().c_str()).find("AppName: firefox.exe\nEnable: TRUE"), std::string::npos);
    // The copy owns separate item objects, so changing one group's item can't reach the other
    // group.
    EXPECT_NE(copy.GetApplicationAt(0), group.GetApplicationAt(0));
}

TEST(ApplicationGroup, ListOperations) {
    CApplicationGroup group;
    Executable a("a.exe"), b("b.exe"), c("c.exe");
    group.AddApplication(&a);
    group.InsertApplicationAt(0, &b);
    // 9 is beyond the end, so the item is appended. The list goes from a to b, a and then to b, a,
    // c.
    group.InsertApplicationAt(9, &c);
    EXPECT_EQ(Applications(group), "b.exe,a.exe,c.exe,");
    // With three items, index 3 is just past the end and the call does nothing. The next call
    // removes b at index 0.
    group.RemoveApplicationAt(3);
    group.RemoveApplicationAt(0);
    EXPECT_EQ(Applications(group), "a.exe,c.exe,");

    group.SetApplicationEnableAt(2, 0);  // nothing
    group.SetApplicationEnableAt(1, 0);
    int32_t enable = 5;
    // The first item never had Enable set, so it answers -1. The second got 0 from the call at
    // index 1 and answers 0, which tells a stored zero apart from an unset value.
    EXPECT_EQ(group.GetApplicationAt(0)->GetEnable(&enable), -1);
    EXPECT_EQ(group.GetApplicationAt(1)->GetEnable(&enable), 0);
    EXPECT_EQ(enable, 0);

    group.SetGroupName("G");
    // A null name is ignored and the old one stays. A null description is accepted in the same
    // quiet way.
    group.SetGroupName(nullptr);
    group.SetGroupDescription(nullptr);
    EXPECT_STREQ(group.GetGroupName(), "G");
    EXPECT_STREQ(group.GetGroupDescription(), "");

    CApplicationItem unnamed;
    EXPECT_EQ(ReasonOf([&] { group.AddApplication(&unnamed); }),
              " Fail to set Executable!!! Application Name can't be empty!!!");
    // The refused item leaves nothing behind in the list: the count is still that of a and c.
    EXPECT_EQ(group.GetApplicationCount(), 2u);
    group.RemoveAllApplications();
    EXPECT_EQ(group.GetApplicationCount(), 0u);
}

TEST(ApplicationGroup, ImportFailuresLeaveTheGroupEmpty) {
    const struct {
        DmCall call;
        const char* name;
        int32_t result;
        // An occurrence of 2 lets a first matching call through, so the failure comes while the
        // import is already under way.
        uint32_t occurrence;
        const char* reason;
    } cases[] = {
        {DmCall::GetAttribute, "Name", -1, 2, "get application group name failed"},
        {DmCall::GetAttribute, "Description", DM_E_WRONG_TYPE, 2,
         "get <ApplicationGroup> description failed due to bad value"},
        {DmCall::GetAttribute, "Description", DM_E_EMPTY_VALUE, 2,
         "get <ApplicationGroup> description failed due to bad value"},
        {DmCall::GetChildAt, nullptr, -109, 2, "get application handle failed"},
        {DmCall::GetElementName, nullptr, -1, 2, "fail to import"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        TestProfile profile(std::string("<IdsSignatureLib>") + kBrowsers + "</IdsSignatureLib>");
        CFailingProfile failing(&profile.store);
        failing.FailCall(c.call, c.name, c.result, c.occurrence);
        CApplicationGroup group;
        const Thrown thrown =
            CatchWex([&] { group.Import(&failing, profile.Element("IdsSignatureLib/ApplicationGroup")); });
        EXPECT_EQ(thrown.reason, c.reason);
        EXPECT_EQ(thrown.file, "ApplicationGroup");
        // Name comes before Description in the import, so the Description rows would still show
        // "Browsers" here if the group were not cleared on failure.
        EXPECT_STREQ(group.Dump().c_str(), "\napplication group dump:\nName: \nDescription: ");
        // The element handles opened before the failure have to be closed on the way out too.
        EXPECT_EQ(profile.ExtraHandles(), 0u);
    }
}

TEST(ApplicationGroup, AnotherFailedDescriptionReadLeavesItEmpty) {
    TestProfile profile(std::string("<IdsSignatureLib>") + kBrowsers + "</IdsSignatureLib>");
    CFailingProfile failing(&profile.store);
    // -1 is neither the wrong-type nor the empty-value answer, so the description simply counts as
    // absent and the import goes on. Those two answers reject the group instead.
    failing.FailCall(DmCall::GetAttribute, "Description", -1, 2);
    CApplicationGroup group;
    group.Import(&failing, profile.Element("IdsSignatureLib/ApplicationGroup"));
    EXPECT_STREQ(group.GetGroupName(), "Browsers");
    EXPECT_STREQ(group.GetGroupDescription(), "");
}

TEST(ApplicationGroup, AnItemThatFailsToImportIsReported) {
    // The capture has to exist before the import runs, since the item's reason is reported during
    // it.
    DebugCapture debug;
    CApplicationGroup group;
    EXPECT_EQ(ReasonOf([&] {
                  ImportGroup(group, "<ApplicationGroup Name=\"G\"><Executable/></ApplicationGroup>");
              }),
              "fail to import");
    // The count is asserted first because the next line reads the first entry.
    ASSERT_EQ(debug.lines.size(), 1u);
    // The reported line keeps the detailed reason from the item, while the exception carries only
    // the group's general text.
    EXPECT_EQ(debug.lines[0], ReportedLine("Import fail!!! Application name can't be empty"));
    EXPECT_EQ(group.GetApplicationCount(), 0u);
}

TEST(ApplicationGroup, ExportFailures) {
    const struct {
        DmCall call;
        const char* name;
        const char* reason;
        // A failure in writing the group's own element or attributes keeps its items. A failure
        // while exporting an item empties the group.
        bool emptied;
    } cases[] = {
        {DmCall::CreateElement, "ApplicationGroup", "create application group element failed", false},
        {DmCall::SetAttribute, "Name", "set application group name failed", false},
        {DmCall::SetAttribute, "Description", "set application group description failed", false},
        {DmCall::SetElementText, nullptr, "fail to export to DM", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        CApplicationGroup group;
        // Each case imports the group again, because the last one ends with no items. 3 is the
        // number of children in kBrowsers.
        ImportGroup(group, kBrowsers);
        TestProfile profile;
        CFailingProfile failing(&profile.store);
        failing.FailCall(c.call, c.name, -1);
        DebugCapture debug;
        EXPECT_EQ(ReasonOf([&] { group.Export(&failing, profile.Root()); }), c.reason);
        EXPECT_EQ(group.GetApplicationCount(), c.emptied ? 0u : 3u);
        // Only a failing item is reported as a debug line; the group's own failures just throw.
        EXPECT_EQ(debug.lines.size(), c.emptied ? 1u : 0u);
    }
}

TEST(ApplicationGroup, AFailedItemCopyEmptiesTheGroup) {
    CApplicationGroup source;
    MakeUncopyable(source);
    CApplicationGroup group;
    // The target starts with a name and an item, so the checks below show that its old content is
    // gone as well.
    ImportGroup(group, kMail);
    DebugCapture debug;
    EXPECT_EQ(ReasonOf([&] { group.CopyFrom(&source); }), "fail to import from another object");
    // The first item of the source could be copied, yet it is dropped too: a failed copy leaves 0
    // items and not 1.
    EXPECT_EQ(group.GetApplicationCount(), 0u);
    EXPECT_STREQ(group.GetGroupName(), "");
    ASSERT_EQ(debug.lines.size(), 1u);
    EXPECT_EQ(debug.lines[0], ReportedLine(" Fail to set Executable!!! Application Name can't be empty!!!"));
}

// ---- zone -------------------------------------------------------------------------------------------

TEST(ApplicationGroupZone, ImportExportAndDump) {
    CApplicationGroupZone zone;
    ImportZone(zone, std::string(kBrowsers) + kMail);
    EXPECT_EQ(Groups(zone), "Browsers,Mail,");
    EXPECT_EQ(
        ExportedXml(&zone, "ApplicationGroupZone"),
        "<ApplicationGroupZone><ApplicationGroup Name=\"Browsers\" Description=\"web\">"
        "<Executable>firefox.exe</Executable><WindowName>Mozilla</WindowName><Executable>x.exe</Executable>"
        "</ApplicationGroup><ApplicationGroup Name=\"Mail\"><Executables>mail</Executables>"
        "</ApplicationGroup></ApplicationGroupZone>");
    // Each group's dump begins with its own line break and the zone adds one after it, so there is
    // an empty line between two groups.
    EXPECT_EQ(std::string(zone.Dump().c_str()), std::string("\nApplication group zone dump:") +
                                                    zone.GetApplicationGroupAt(0)->Dump().c_str() + "\n" +
                                                    zone.GetApplicationGroupAt(1)->Dump().c_str() + "\n");

    CApplicationGroupZone copy;
    copy.CopyFrom(&zone);
    EXPECT_EQ(ExportedXml(&copy, "ApplicationGroupZone"), ExportedXml(&zone, "ApplicationGroupZone"));
}

TEST(ApplicationGroupZone, FindByNameIgnoresCaseAndTakesTheFirst) {
    CApplicationGroupZone zone;
    // Two groups whose names differ only in case may stand in the same zone. "MAIL" matches those
    // at index 1 and 2, and the lower index is returned.
    ImportZone(zone, std::string(kBrowsers) + kMail + "<ApplicationGroup Name=\"mail\"/>");
    uint32_t index = 77;
    EXPECT_EQ(zone.FindApplicationGroupByName("MAIL", &index), 0);
    EXPECT_EQ(index, 1u);
    // The index is set back to 77 so that the last check shows a failed search leaves the caller's
    // variable alone.
    index = 77;
    // The whole name has to match: "Mail" is only the beginning of "Mail2" and is not found by it.
    EXPECT_EQ(zone.FindApplicationGroupByName("Mail2", &index), -2);
    EXPECT_EQ(zone.FindApplicationGroupByName(nullptr, &index), -2);
    EXPECT_EQ(index, 77u);
}

TEST(ApplicationGroupZone, InvalidIndexTextsWithTheirBlanks) {
    CApplicationGroupZone zone;
    // The max in the text is the number of groups and not the last valid index, so an empty zone
    // gives max=0. The getter puts a blank after "index=", the remove call one after "max=".
    EXPECT_EQ(ReasonOf([&] { zone.GetApplicationGroupAt(0); }), "invalid index= 0, max=0");
    ImportZone(zone, std::string(kBrowsers) + kMail);
    const Thrown thrown = CatchWex([&] { zone.RemoveApplicationGroupAt(2); });
    EXPECT_EQ(thrown.reason, "invalid index=2, max= 2");
    EXPECT_EQ(thrown.file, "AppGroupZone");
    // 4000000000 is above 2147483647, so this text also shows that the index is printed as an
    // unsigned number.
    EXPECT_EQ(ReasonOf([&] { zone.GetApplicationGroupAt(4000000000u); }), "invalid index= 4000000000, max=2");
    zone.RemoveApplicationGroupAt(0);
    // The refused removal of index 2 changed nothing; only the valid call at index 0 took Browsers
    // out.
    EXPECT_EQ(Groups(zone), "Mail,");
}

TEST(ApplicationGroupZone, ListOperationsCopyTheirSource) {
    CApplicationGroupZone zone;
    CApplicationGroup a, b;
    a.SetGroupName("A");
    b.SetGroupName("B");
    zone.AddApplicationGroup(&a);
    zone.InsertApplicationGroupAt(0, &b);
    // 5 is past the end, so the group is appended. The same source may be added more than once,
    // and each time it becomes a separate entry.
    zone.InsertApplicationGroupAt(5, &b);
    EXPECT_EQ(Groups(zone), "B,A,B,");
    // The zone holds copies, so renaming the source afterwards does not show in it.
    a.SetGroupName("changed");
    EXPECT_EQ(Groups(zone), "B,A,B,");
    zone.RemoveAllApplicationGroups();
    EXPECT_EQ(zone.GetApplicationGroupCount(), 0u);
}

TEST(ApplicationGroupZone, ImportFailuresLeaveTheZoneEmpty) {
    const struct {
        DmCall call;
        int32_t result;
        uint32_t occurrence;
        const char* reason;
    } cases[] = {
        {DmCall::GetChildCount, DM_OK, 1, "failed to enum element"},  // only -110 counts as success
        {DmCall::GetChildAt, -109, 1, "failed to enum element"},
        {DmCall::GetElementName, -1, 1, "failed to import from DM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        TestProfile profile("<IdsSignatureLib><ApplicationGroupZone>" + std::string(kMail) + kBrowsers +
                            "</ApplicationGroupZone></IdsSignatureLib>");
        CFailingProfile failing(&profile.store);
        failing.FailCall(c.call, nullptr, c.result, c.occurrence);
        CApplicationGroupZone zone;
        const Thrown thrown =
            CatchWex([&] { zone.Import(&failing, profile.Element("IdsSignatureLib/ApplicationGroupZone")); });
        EXPECT_EQ(thrown.reason, c.reason);
        EXPECT_EQ(thrown.file, "AppGroupZone");
        EXPECT_EQ(zone.GetApplicationGroupCount(), 0u);
        // The throw can come from deep inside a group, and every handle opened at any level must
        // still be closed.
        EXPECT_EQ(profile.ExtraHandles(), 0u);
    }
}

TEST(ApplicationGroupZone, AFailedGroupExportKeepsTheGroups) {
    CApplicationGroupZone zone;
    ImportZone(zone, std::string(kMail) + kBrowsers);
    TestProfile profile;
    CFailingProfile failing(&profile.store);
    failing.FailCall(DmCall::CreateElement, "ApplicationGroupZone", -1);
    EXPECT_EQ(ReasonOf([&] { zone.Export(&failing, profile.Root()); }),
              "create application group element failed");

    // Without this the first rule would stop the second export at the zone element again, before
    // it reached any group.
    failing.Clear();
    // The second Name written is that of Browsers, so Mail has already gone out when the failure
    // comes. The zone still keeps both groups, whereas a group empties itself when one of its
    // items fails to export.
    failing.FailCall(DmCall::SetAttribute, "Name", -1, 2);
    DebugCapture debug;
    EXPECT_EQ(ReasonOf([&] { zone.Export(&failing, profile.Root()); }), "Fail to export to profile");
    EXPECT_EQ(Groups(zone), "Mail,Browsers,");
    ASSERT_EQ(debug.lines.size(), 1u);
    EXPECT_EQ(debug.lines[0], ReportedLine("set application group name failed"));
}

TEST(ApplicationGroupZone, AFailedCopyIsReportedTwiceAndEmptiesTheZone) {
    CApplicationGroupZone source;
    CApplicationGroup good, bad;
    good.SetGroupName("Good");
    source.AddApplicationGroup(&good);
    // This group is not put into the source, because adding it would already fail. It is used
    // further down to test exactly that.
    MakeUncopyable(bad);
    // the zone holds its own copy of a group; spoil that copy's item after adding
    CApplicationGroup almost;
    Executable item("c.exe");
    almost.AddApplication(&item);
    source.AddApplicationGroup(&almost);
    const CInlineString empty;
    // The change must go to the zone's own copy. Spoiling the local group would leave the source
    // in good order and the copy would succeed.
    IApplicationGroup* second = source.GetApplicationGroupAt(1);
    ASSERT_NE(second, nullptr);
    IApplicationItem* first = second->GetApplicationAt(0);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(ReasonOf([&] { first->SetExecutableName(&empty); }).empty());

    CApplicationGroupZone zone;
    ImportZone(zone, kMail);
    DebugCapture debug;
    EXPECT_EQ(ReasonOf([&] { zone.CopyFrom(&source); }), "failed to import");
    // "Good" comes first in the source and can be copied, but the zone drops it along with its old
    // content.
    EXPECT_EQ(zone.GetApplicationGroupCount(), 0u);
    // Each level reports the reason it caught from the level below and throws its own: first the
    // item's text, then the group's, then the text that the caller also receives.
    ASSERT_EQ(debug.lines.size(), 3u);
    EXPECT_EQ(debug.lines[0], ReportedLine(" Fail to set Executable!!! Application Name can't be empty!!!"));
    EXPECT_EQ(debug.lines[1], ReportedLine("fail to import from another object"));
    EXPECT_EQ(debug.lines[2], ReportedLine("failed to import"));

    // The lines of the failed zone copy are dropped so that the count below covers only the next
    // two calls.
    debug.lines.clear();
    EXPECT_EQ(ReasonOf([&] { zone.AddApplicationGroup(&bad); }), "failed to add new one");
    // Adding and inserting fail for the same cause but throw different texts.
    EXPECT_EQ(ReasonOf([&] { zone.InsertApplicationGroupAt(0, &bad); }), "failed to import");
    EXPECT_EQ(zone.GetApplicationGroupCount(), 0u);
    EXPECT_EQ(debug.lines.size(), 4u);  // the item's and the group's line, twice
    EXPECT_EQ(ReasonOf([&] { zone.CopyFrom(nullptr); }), "failed to import due to bad point");
}

TEST(ApplicationGroupZone, ANullStoreFailsLikeAStoreThatRefusesEveryCall) {
    CApplicationGroup group;
    ImportGroup(group, kBrowsers);
    EXPECT_EQ(ReasonOf([&] { group.Export(nullptr, 1); }), "create application group element failed");
    // A group accepts a null store and ends up empty without a throw. The zone's import below
    // throws instead, because it can't read how many children there are.
    group.Import(nullptr, 1);  // nothing can be read: no name, no applications
    EXPECT_STREQ(group.Dump().c_str(), "\napplication group dump:\nName: \nDescription: ");

    CApplicationGroupZone zone;
    ImportZone(zone, kMail);
    EXPECT_EQ(ReasonOf([&] { zone.Export(nullptr, 1); }), "create application group element failed");
    EXPECT_EQ(ReasonOf([&] { zone.Import(nullptr, 1); }), "failed to enum element");
    // The zone held Mail before, so the failed import has removed the old content too.
    EXPECT_EQ(zone.GetApplicationGroupCount(), 0u);
}
