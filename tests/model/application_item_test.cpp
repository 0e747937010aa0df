// CApplicationItem: kinds from element names, the name from "FileName" or the element text, the
// executable details with their bad values, the date text and its setter, copies (dates as stored),
// module-authentication settings, dumps and a failing store.
#include <gtest/gtest.h>

#include "doubles/failing_profile.h"
#include "model/ApplicationItem.h"
#include "model/DllAuthentication.h"
#include "model/model_test_support.h"

namespace {

// The date has leading zeros and the checksum lower-case digits, which makes visible what the
// export normalises.
const char* const kFullItem =
    "<Executable Enable=\"1\" Version=\"1.2\" FileSize=\"100\" FileLastModifiedDate=\"03/07/2004\" "
    "FileMd5Checksum=\"000102030405060708090a0b0c0d0e0f\" Lockdown=\"1\">app.exe"
    "<DllAuthentication Enable=\"1\"/></Executable>";

// Compared with the input, 03/07/2004 has become 3/7/2004 and the checksum is in upper case. The
// rest must come back unchanged.
const char* const kFullItemExported =
    "<Executable Enable=\"1\" Version=\"1.2\" FileSize=\"100\" FileLastModifiedDate=\"3/7/2004\" "
    "FileMd5Checksum=\"000102030405060708090A0B0C0D0E0F\" Lockdown=\"1\">app.exe"
    "<DllAuthentication Enable=\"1\"/></Executable>";

// Unset executable details have no lines in the dump at all. Failed imports are compared with this
// text to show that an item was reset.
const char* const kFreshDump =
    "\napplication element dump:\nType: APPLICATION_TYPE_EXECUTABLE\nAppName: \nEnable: TRUE";

// Imports the first element below the root of the profile text.
void ImportItem(IApplicationItem& item, const std::string& element) {
    TestProfile profile("<IdsSignatureLib>" + element + "</IdsSignatureLib>");
    DmHandle child = DM_INVALID_HANDLE;
    // The child is taken by position and not by path, so the tests can use any element name. The
    // assertion also stops the helper before an invalid handle reaches the import.
    ASSERT_EQ(profile.store.GetChildAt(profile.Root(), 0, &child), DM_OK);
    item.Import(&profile.store, child);
    // This is skipped when the import throws, so the tests that check for open handles don't use
    // this helper.
    profile.store.CloseElement(child);
}

std::string ItemXml(CApplicationItem& item) {
    TestProfile profile;
    item.Export(&profile.store, profile.Root());
    EXPECT_EQ(profile.ExtraHandles(), 0u);
    // The name of the exported element depends on the item's kind, so the helper takes the first
    // child of the root, whatever it is called.
    pugi::xml_node node = profile.store.Document().document_element().first_child();
    std::ostringstream text;
    // Raw format adds no indentation or line breaks, which lets the tests compare with a one-line
    // string.
    node.print(text, "", pugi::format_raw);
    return text.str();
}

// "year/month/day" as the getter gives them, or "unset".
std::string DateOf(IApplicationItem& item) {
    // The slots start as 1 so that a getter which left the last three untouched would fail the
    // checks for 9999.
    int32_t date[6] = {1, 1, 1, 1, 1, 1};
    // The size is passed in bytes: six values of 4 bytes make 24. An answer other than 0 means
    // that no date is stored.
    if (item.GetFileLastModifiedDate(date, sizeof(date)) != 0) return "unset";
    // The item keeps only year, month and day; the other three slots are filled with 9999, the
    // wildcard value.
    EXPECT_EQ(date[3], 9999);
    EXPECT_EQ(date[4], 9999);
    EXPECT_EQ(date[5], 9999);
    return std::to_string(date[0]) + "/" + std::to_string(date[1]) + "/" + std::to_string(date[2]);
}

std::string NameOf(IApplicationItem& item) {
    // The string starts empty, so an item without a name gives "".
    CInlineString name;
    item.GetExecutableName(&name);
    return name.c_str();
}

std::string DateItem(const std::string& date) {
    return "<Executable FileLastModifiedDate=\"" + date + "\">a.exe</Executable>";
}

}  // namespace

TEST(ApplicationItem, FreshItemDumpsEnabledAndReportsEveryDetailUnset) {
    CApplicationItem item;
    EXPECT_STREQ(item.Dump().c_str(), kFreshDump);
    int32_t value = 5;
    // An unset Enable answers -1, while the executable details answer -2. In both cases the
    // caller's variable keeps its old value, unlike the getters of CAction, which write the
    // default.
    EXPECT_EQ(item.GetEnable(&value), -1);
    EXPECT_EQ(value, 5);
    CInlineString version("kept");
    EXPECT_EQ(item.GetVersion(&version), -2);
    EXPECT_STREQ(version.c_str(), "kept");
    EXPECT_EQ(item.GetFileSize(&value), -2);
    EXPECT_EQ(item.GetLockdown(&value), -2);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(DateOf(item), "unset");
    EXPECT_EQ(item.GetDllAuthentication(), nullptr);
}

TEST(ApplicationItem, ElementNameGivesTheKindIgnoringCase) {
    const struct {
        const char* element;
        int32_t kind;
        const char* exportedName;
    } cases[] = {
        {"Executable", APPLICATION_TYPE_EXECUTABLE, "Executable"},
        {"executable", APPLICATION_TYPE_EXECUTABLE, "Executable"},
        {"WINDOWNAME", APPLICATION_TYPE_WINDOWNAME, "WindowName"},
        {"Executables", APPLICATION_TYPE_EXECUTABLES, "Executables"},
        {"Program", APPLICATION_TYPE_EXECUTABLE, "Executable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        CApplicationItem item;
        ImportItem(item, std::string("<") + c.element + ">x.exe</" + c.element + ">");
        EXPECT_EQ(item.GetApplicationType(), c.kind);
        EXPECT_EQ(ItemXml(item), std::string("<") + c.exportedName + ">x.exe</" + c.exportedName + ">");
    }
}

TEST(ApplicationItem, TheFileNameAttributeWinsAndExportWritesTheNameAsText) {
    CApplicationItem item;
    ImportItem(item, "<Executable FileName=\"attr.exe\">text.exe</Executable>");
    // With both sources present the text is ignored. The export has a single form, so the name
    // moves from the attribute into the element text.
    EXPECT_EQ(NameOf(item), "attr.exe");
    EXPECT_EQ(ItemXml(item), "<Executable>attr.exe</Executable>");
    // The item still holds "attr.exe" from the import above. A failed import must not leave that
    // name behind, which the dump then confirms.
    EXPECT_EQ(ReasonOf([&] { ImportItem(item, "<Executable Enable=\"1\"/>"); }),
              "Import fail!!! Application name can't be empty");
    EXPECT_STREQ(item.Dump().c_str(), kFreshDump);
}

TEST(ApplicationItem, ExecutableDetailsRoundTripAndDump) {
    CApplicationItem item;
    ImportItem(item, kFullItem);
    EXPECT_EQ(ItemXml(item), kFullItemExported);
    EXPECT_STREQ(
        item.Dump().c_str(),
        "\napplication element dump:\nType: APPLICATION_TYPE_EXECUTABLE\nAppName: app.exe\nEnable: TRUE"
        "\nVersion: 1.2\nFileSize: 100\nFileLastModifiedDate: 3/7/2004"
        "\nFileMd5Checksum: 000102030405060708090A0B0C0D0E0F\nLockdown: TRUE"
        "\n=======Seal Dump======\n\nEnable: TRUE\nAllowNewDll: false\nAllowDllChange: false");
    // The profile text is month/day/year, but the getter fills year, month, day: 3/7/2004 comes
    // back as 2004, 3, 7.
    EXPECT_EQ(DateOf(item), "2004/3/7");

    CApplicationItem copy;
    copy.CopyFrom(&item);
    EXPECT_EQ(ItemXml(copy), kFullItemExported);
    // The copy has its own authentication object, so each item can free or replace it
    // independently.
    EXPECT_NE(copy.GetDllAuthentication(), item.GetDllAuthentication());

    const int32_t zero = 0;
    // A zero passed through the pointer is a set value: the line stays in the dump and turns to
    // FALSE.
    item.SetLockdown(&zero);
    EXPECT_NE(std::string(item.Dump().c_str()).find("\nLockdown: FALSE"), std::string::npos);
}

TEST(ApplicationItem, WithoutEnableTheItemHoldsZeroUnmarked) {
    CApplicationItem item;
    // Version belongs to the executable details, so on a window name the import passes over it
    // without an error.
    ImportItem(item, "<WindowName Version=\"9\">Calculator</WindowName>");
    int32_t value = 5;
    // The import leaves 0 in Enable without marking it as set. The getter therefore answers -1 and
    // the export omits it, yet the dump shows FALSE where a fresh item shows TRUE.
    EXPECT_EQ(item.GetEnable(&value), -1);
    EXPECT_EQ(
        item.Dump().c_str(),
        std::string("\napplication element dump:\nType: APPLICATION_TYPE_WINDOWNAME\nAppName: Calculator"
                    "\nEnable: FALSE"));
    EXPECT_EQ(ItemXml(item), "<WindowName>Calculator</WindowName>");

    // executable details exist only for executables
    CInlineString version("v");
    EXPECT_EQ(item.GetVersion(&version), -2);
    // Setting a detail on an item that is no executable is ignored without a throw, and the next
    // read still answers -2.
    item.SetVersion(&version);
    EXPECT_EQ(item.GetVersion(&version), -2);
    const int32_t date[3] = {2004, 3, 7};
    // The values are valid, so it is the item's kind alone that keeps the date from being stored.
    item.SetFileLastModifiedDate(date);
    EXPECT_EQ(DateOf(item), "unset");
}

TEST(ApplicationItem, BadValuesRejectTheItemAndLeaveItReset) {
    // The XML store reads an empty text attribute as "", so "empty" text values come from a failing read.
    const struct {
        const char* element;
        const char* emptyAttribute;  // read as -108 (empty value), or null
        // The Enable message contains the application name, so the name has to be read before
        // Enable is checked.
        const char* reason;
    } cases[] = {
        {"<Executable Enable=\"yes\">app.exe</Executable>", nullptr,
         "invalid ENABLE attribute in app <app.exe>"},
        {"<Executable Enable=\"\">app.exe</Executable>", nullptr,
         "invalid ENABLE attribute in app <app.exe>"},
        {"<Executable Version=\"1\">app.exe</Executable>", "Version",
         "Import fail!!! Application version can't be empty"},
        {"<Executable FileSize=\"big\">app.exe</Executable>", nullptr,
         "Import fail!!! Application filesize eighter is empty or has wrong data type"},
        {"<Executable FileSize=\"\">app.exe</Executable>", nullptr,
         "Import fail!!! Application filesize eighter is empty or has wrong data type"},
        {"<Executable FileLastModifiedDate=\"1/1/1\">app.exe</Executable>", "FileLastModifiedDate",
         "Import fail!!! Application FileLastModifiedDate can't be empty"},
        {"<Executable FileMd5Checksum=\"\">app.exe</Executable>", nullptr,
         "Import fail!!! Application FileMd5Checksum can't be empty"},
        {"<Executable Lockdown=\"1x\">app.exe</Executable>", nullptr,
         "Import fail!!! Application lockdown eighter is empty or has wrong data type"},
        {"<Executable>w<DllAuthentication Enable=\"?\"/></Executable>", nullptr,
         "Fail to import DllAuthentication from profile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        TestProfile profile(std::string("<IdsSignatureLib>") + c.element + "</IdsSignatureLib>");
        CFailingProfile failing(&profile.store);
        // Without such a rule the failing store passes the calls on, and the bad text in the
        // element itself causes the rejection.
        if (c.emptyAttribute != nullptr)
            failing.FailCall(DmCall::GetAttribute, c.emptyAttribute, DM_E_EMPTY_VALUE);
        CApplicationItem item;
        const Thrown thrown =
            CatchWex([&] { item.Import(&failing, profile.Element("IdsSignatureLib/Executable")); });
        EXPECT_EQ(thrown.reason, c.reason);
        EXPECT_EQ(thrown.file, "ApplicationItem");
        // The name had been read before most of these failures, so a dump equal to the fresh one
        // shows that the item was cleared again.
        EXPECT_STREQ(item.Dump().c_str(), kFreshDump);
    }
}

TEST(ApplicationItem, ValuesOfAnotherTypeThatOnlyEmptinessRejectsAreLeftUnset) {
    CApplicationItem item;
    // "00FF" is only two bytes where the checksum needs sixteen. A wrong size for FileSize or
    // Lockdown text would reject the item, but here the checksum is just left out.
    ImportItem(item, "<Executable Version=\"1\" FileMd5Checksum=\"00FF\">app.exe</Executable>");
    uint8_t md5[16] = {};
    EXPECT_EQ(item.GetFileMd5Checksum(md5), -2);  // wrong byte count: absent, not rejected
    CInlineString version;
    // The import goes on after the unusable checksum, and the other details are kept.
    EXPECT_EQ(item.GetVersion(&version), 0);
}

TEST(ApplicationItem, AFailingModuleAuthenticationImportIsReported) {
    DebugCapture debug;
    CApplicationItem item;
    EXPECT_EQ(ReasonOf([&] {
                  // AllowNewDll is present but empty, which the authentication object refuses. The
                  // item around it is fine, yet the whole import fails.
                  ImportItem(item, "<Executable>a.exe<DllAuthentication AllowNewDll=\"\"/></Executable>");
              }),
              "Fail to import DllAuthentication from profile");
    ASSERT_EQ(debug.lines.size(), 1u);
    // The debug line carries the inner object's precise reason; the exception has only the item's
    // general text.
    EXPECT_EQ(debug.lines[0],
              ReportedLine("get DllAuthentication attribute AllowNewDll failed due to bad value"));
    // The half-imported authentication object must not stay attached to the item.
    EXPECT_EQ(item.GetDllAuthentication(), nullptr);
}

TEST(ApplicationItem, NameReadFailuresThrowWithoutReset) {
    const struct {
        const char* element;
        DmCall call;
        const char* name;
        // An occurrence of 2 lets the first read of the name succeed and fails a later one. The
        // import must then throw and not treat the name as missing, which would give the "can't be
        // empty" text.
        uint32_t occurrence;
        const char* reason;
    } cases[] = {
        {"<Executable>a.exe</Executable>", DmCall::GetElementName, nullptr, 1,
         "get application keyword failed"},
        {"<Executable FileName=\"a.exe\"/>", DmCall::GetAttribute, "FileName", 2,
         "Get application FileName failed"},
        {"<Executable>a.exe</Executable>", DmCall::GetElementText, nullptr, 2,
         "get application name value failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        TestProfile profile(std::string("<IdsSignatureLib>") + c.element + "</IdsSignatureLib>");
        CFailingProfile failing(&profile.store);
        failing.FailCall(c.call, c.name, -1, c.occurrence);
        CApplicationItem item;
        EXPECT_EQ(ReasonOf([&] { item.Import(&failing, profile.Element("IdsSignatureLib/Executable")); }),
                  c.reason);
    }
}

// ---- the date -------------------------------------------------------------------------------------

TEST(ApplicationItem, DateTexts) {
    const struct {
        const char* text;
        // 9999 stands for a wildcard in the stored date, whether it came from an asterisk, an
        // empty field or one left out.
        const char* date;  // year/month/day, or the reason of the rejection
    } cases[] = {
        {"12/31/2005", "2005/12/31"},
        {"", "9999/9999/9999"},  // an empty text is one empty field
        {"*/*/2005", "2005/9999/9999"},
        {"1/2/*", "9999/1/2"},
        {"0/0/2005", "2005/0/0"},      // accepted here, unlike in the setter
        {" 7/ 4/1999", "1999/7/4"},    // leading blanks are skipped
        {"+3/07/-5", "-5/3/7"},        // a sign is allowed; the year has no range check
        {"12/31", "9999/12/31"},       // a field left out is a wildcard
        {"12//2005", "2005/12/9999"},  // and so is an empty field
        {"5/6/20051", "2005/5/6"},     // the year is read from at most four characters
        {"12345/1/2", "2/12/1"},       // the month from at most two
        {"*x/1/2", "2/9999/1"},        // a first character "*" makes the whole field a wildcard
        {"12/31/20051", "unset"},      // 11 characters do not fit the 11-byte read
        {"13/01/2005", "Error!!! The month should between 0-12"},
        {"-1/01/2005", "Error!!! The month should between 0-12"},
        {"01/32/2005", "Error!!! The day should between 0-31"},
        {"1/2/3/4", "Error!!! The format of FileLastModifiedDate should be like MM/DD/YYYY"},
        {"1/2/3/", "Error!!! The format of FileLastModifiedDate should be like MM/DD/YYYY"},
        {"123456/1/2", "Error!!! The format of FileLastModifiedDate should be like MM/DD/YYYY"},
        {"ab/01/2005", "Can't get Month info of FileLastModifiedDate. It can't be ab"},
        {"1/-/2005", "Can't get day info of FileLastModifiedDate. It can't be -"},
        {"1/1/y2k", "Can't get year info of FileLastModifiedDate. It can't be y2k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CApplicationItem item;
        const Thrown thrown = CatchWex([&] { ImportItem(item, DateItem(c.text)); });
        // Whether the import threw decides how the expected text is read: as the reason of the
        // rejection or as the stored date, "unset" included.
        if (thrown.thrown) {
            EXPECT_EQ(thrown.reason, c.date);
            // The item's name had already been read when the date was refused, and it has to go as
            // well.
            EXPECT_STREQ(item.Dump().c_str(), kFreshDump);
        } else {
            EXPECT_EQ(DateOf(item), c.date);
        }
    }
}

TEST(ApplicationItem, WildcardsExportAsAsterisks) {
    CApplicationItem item;
    ImportItem(item, DateItem("*/*/2005"));
    // The export turns 9999 back into an asterisk so that the text can be imported again, while
    // the dump prints the stored number.
    EXPECT_EQ(ItemXml(item), "<Executable FileLastModifiedDate=\"*/*/2005\">a.exe</Executable>");
    EXPECT_NE(std::string(item.Dump().c_str()).find("\nFileLastModifiedDate: 9999/9999/2005"),
              std::string::npos);
}

TEST(ApplicationItem, TheDateSetterChecksItsValues) {
    const struct {
        int32_t date[3];  // year, month, day
        const char* reason;
    } cases[] = {
        {{2005, 0, 1}, "Import fail!!! Application FileLastModifiedDate's month can't be 0"},
        {{2005, 13, 1}, "Import fail!!! Application FileLastModifiedDate's month can't be 13"},
        {{2005, 9999, 1}, "Import fail!!! Application FileLastModifiedDate's month can't be 9999"},
        {{2005, 1, 0}, "Import fail!!! Application FileLastModifiedDate's day can't be 0"},
        {{2005, 1, 32}, "Import fail!!! Application FileLastModifiedDate's day can't be 32"},
        {{0, 1, 1}, "Import fail!!! Application FileLastModifiedDate's year can't be 0"},
        {{-7, 1, 1}, "Import fail!!! Application FileLastModifiedDate's year can't be -7"},
    };
    // All cases share one item with a known date, so each refused call can be checked for leaving
    // that date alone.
    CApplicationItem item;
    ImportItem(item, DateItem("3/7/2004"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(ReasonOf([&] { item.SetFileLastModifiedDate(c.date); }), c.reason);
        EXPECT_EQ(DateOf(item), "2004/3/7");  // a throw changes nothing
    }
    // 31 is the highest day the setter accepts; 32 is among the refused values above.
    const int32_t valid[3] = {2010, 1, 31};
    item.SetFileLastModifiedDate(valid);
    EXPECT_EQ(DateOf(item), "2010/1/31");
    // A null pointer removes the stored date instead of throwing.
    item.SetFileLastModifiedDate(nullptr);
    EXPECT_EQ(DateOf(item), "unset");
}

TEST(ApplicationItem, CopyTakesTheDateAsStoredWildcardsAndZerosIncluded) {
    // The date setter would refuse the month 0 or a month of 9999, so copying through it would
    // throw for the first two texts. The copy has to take the stored numbers directly.
    for (const char* text : {"*/*/2005", "0/0/2005", "12/31/*"}) {
        SCOPED_TRACE(text);
        CApplicationItem item;
        ImportItem(item, DateItem(text));
        CApplicationItem copy;
        copy.CopyFrom(&item);
        EXPECT_EQ(DateOf(copy), DateOf(item));
        // Equal exports show that the wildcards survive as asterisks and the zeros as zeros.
        EXPECT_EQ(ItemXml(copy), ItemXml(item));
    }
}

TEST(ApplicationItem, DateGetterChecksItsBuffer) {
    CApplicationItem item;
    int32_t date[6] = {1, 2, 3, 4, 5, 6};
    // 20 bytes hold only five of the six values. The item has no date, so the buffer is checked
    // before the getter looks for one.
    EXPECT_EQ(ReasonOf([&] { item.GetFileLastModifiedDate(date, 20); }),
              "Get executeable FileLastModifiedDate use a NULL point or buffer size is not correct");
    EXPECT_EQ(ReasonOf([&] { item.GetFileLastModifiedDate(nullptr, 24); }),
              "Get executeable FileLastModifiedDate use a NULL point or buffer size is not correct");
    // The buffer is right this time, so the missing date gives the plain answer -2 and the array
    // keeps its contents.
    EXPECT_EQ(item.GetFileLastModifiedDate(date, 24), -2);
    EXPECT_EQ(date[0], 1);
    EXPECT_EQ(date[5], 6);
}

// ---- accessors ------------------------------------------------------------------------------------

TEST(ApplicationItem, NullPointersAndEmptyNames) {
    CApplicationItem item;
    ImportItem(item, kFullItem);
    const CInlineString empty;
    const struct {
        // The calls run against the same item, in this order. The null reads leave it as it is,
        // but the empty name resets it, so that case comes last.
        std::function<void()> call;
        const char* reason;
    } cases[] = {
        {[&] { item.GetVersion(nullptr); }, "Get executeable version use a NULL point"},
        {[&] { item.GetFileSize(nullptr); }, "Get executeable FileSize use a NULL point"},
        {[&] { item.GetFileMd5Checksum(nullptr); }, "Get executeable FileMd5Checksum use a NULL pointer"},
        {[&] { item.GetLockdown(nullptr); }, "Get executeable Lockdown use a NULL point"},
        {[&] { item.SetWindowName(&empty); },
         " Fail to set Executable!!! Application Name can't be empty!!!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const Thrown thrown = CatchWex(c.call);
        EXPECT_EQ(thrown.reason, c.reason);
        EXPECT_EQ(thrown.file, "ApplicationItem");
    }
    EXPECT_STREQ(item.Dump().c_str(), kFreshDump);  // the empty name reset the item

    // An item without a name can't be copied: the copy applies the same rule, and gives the same
    // text, as the name setters.
    CApplicationItem unnamed;
    EXPECT_EQ(ReasonOf([&] { item.CopyFrom(&unnamed); }),
              " Fail to set Executable!!! Application Name can't be empty!!!");
}

TEST(ApplicationItem, NameSettersChooseTheKind) {
    CApplicationItem item;
    const CInlineString name("Notepad");
    // Each setter stores the name and the kind together, so the same item can change its kind with
    // every call.
    item.SetWindowName(&name);
    EXPECT_EQ(item.GetApplicationType(), APPLICATION_TYPE_WINDOWNAME);
    item.SetExecutablesName(&name);
    EXPECT_EQ(item.GetApplicationType(), APPLICATION_TYPE_EXECUTABLES);
    item.SetExecutableName(&name);
    EXPECT_EQ(item.GetApplicationType(), APPLICATION_TYPE_EXECUTABLE);
    EXPECT_EQ(NameOf(item), "Notepad");

    CApplicationItem copy;
    item.SetWindowName(&name);
    copy.CopyFrom(&item);
    // The kind travels with the name. A copy made through the executable setter alone would turn
    // the window name into an executable.
    EXPECT_EQ(copy.GetApplicationType(), APPLICATION_TYPE_WINDOWNAME);
    EXPECT_EQ(ItemXml(copy), "<WindowName>Notepad</WindowName>");
}

TEST(ApplicationItem, ModuleAuthenticationIsCopiedAndMayBeGivenItsOwnObject) {
    CApplicationItem item;
    ImportItem(item, kFullItem);
    item.SetDllAuthentication(item.GetDllAuthentication());  // copied before the old one goes
    // The assertion guards the calls below, which go through this pointer.
    ASSERT_NE(item.GetDllAuthentication(), nullptr);
    int32_t enable = 0;
    EXPECT_EQ(item.GetDllAuthentication()->GetEnable(&enable), 0);
    // The value 1 comes from kFullItem, so the new object was built from the old one's contents.
    EXPECT_EQ(enable, 1);
    // Null removes the settings altogether.
    item.SetDllAuthentication(nullptr);
    EXPECT_EQ(item.GetDllAuthentication(), nullptr);
}

TEST(ApplicationItem, ExportFailuresCloseTheElement) {
    const struct {
        DmCall call;
        const char* name;
        const char* reason;
    } cases[] = {
        {DmCall::CreateElement, "Executable", "create application element failed"},
        {DmCall::SetAttribute, "Enable", "set application attribute failed"},
        {DmCall::SetElementText, nullptr, "set application value failed"},
        {DmCall::SetAttribute, "Version", "set executeable version fail"},
        {DmCall::SetAttribute, "FileSize", "set executeable filesize fail"},
        {DmCall::SetAttribute, "FileLastModifiedDate", "set executeable filelastmodifieddate fail"},
        {DmCall::SetAttribute, "FileMd5Checksum", "set executeable filemd5checksum fail"},
        {DmCall::SetAttribute, "Lockdown", "set executeable lockdown fail"},
        {DmCall::CreateElement, "DllAuthentication", "Fail to export DllAuthentication to profile"},
    };
    // One item serves all cases, so a failed export must leave it intact: the later rows can fail
    // only if their details are still there to be written. A group, in contrast, loses its items
    // when one of them fails to export.
    CApplicationItem item;
    ImportItem(item, kFullItem);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        TestProfile profile;
        CFailingProfile failing(&profile.store);
        failing.FailCall(c.call, c.name, -1);
        DebugCapture debug;
        EXPECT_EQ(ReasonOf([&] { item.Export(&failing, profile.Root()); }), c.reason);
        // The item's element is already open when most of these calls fail, and it must be closed
        // before the exception leaves.
        EXPECT_EQ(profile.ExtraHandles(), 0u);
        // Only the nested object's failure is caught and replaced by the item's text, so only that
        // one leaves a debug line. The null check comes first because a std::string can't be built
        // from a null pointer.
        EXPECT_EQ(debug.lines.size(),
                  c.name != nullptr && std::string(c.name) == "DllAuthentication" ? 1u : 0u);
    }
}

TEST(ApplicationItem, ANullStoreFailsLikeAStoreThatRefusesEveryCall) {
    CApplicationItem item;
    ImportItem(item, kFullItem);
    // The export fails at its first step and leaves the item's contents alone.
    EXPECT_EQ(ReasonOf([&] { item.Export(nullptr, 1); }), "create application element failed");
    // Not even the element name can be read, yet the dump below is that of a fresh item. The old
    // contents of kFullItem are thus gone although nothing new was imported.
    EXPECT_EQ(ReasonOf([&] { item.Import(nullptr, 1); }), "get application keyword failed");
    EXPECT_STREQ(item.Dump().c_str(), kFreshDump);
}
