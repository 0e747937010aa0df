// CDllAuthentication: the three marked flags through import, export, copy and dump, bad values and a
// failing store.
#include <gtest/gtest.h>

#include "doubles/failing_profile.h"
#include "model/DllAuthentication.h"
#include "model/model_test_support.h"

namespace {

// Each getter's answer and value ("-1:99" for unset, nothing written).
std::string Values(IDllAuthentication& settings) {
    using Getter = int32_t (IDllAuthentication::*)(int32_t*);
    // The fixed order Enable, AllowNewDll, AllowDllChange makes the position of a pair identify
    // its flag, so one string comparison covers all three.
    std::string text;
    for (Getter getter : {&IDllAuthentication::GetEnable, &IDllAuthentication::GetAllowNewDll,
                          &IDllAuthentication::GetAllowDllChange}) {
        // Seeded anew for each getter: a 99 in the text shows that this getter left its output
        // alone, which a value left over from the previous getter would hide.
        int32_t value = 99;
        const int32_t result = (settings.*getter)(&value);
        text += std::to_string(result) + ":" + std::to_string(value) + " ";
    }
    return text;
}

// The trailing space matters, because Values appends one after every pair, including the last.
const char* const kUnsetValues = "-1:99 -1:99 -1:99 ";

// The profile is destroyed when this returns, so later checks can only see what the settings
// object keeps for itself.
void ImportFrom(CDllAuthentication& settings, const std::string& attributes) {
    TestProfile profile("<IdsSignatureLib><DllAuthentication " + attributes + "/></IdsSignatureLib>");
    settings.Import(&profile.store, profile.Element("IdsSignatureLib/DllAuthentication"));
}

}  // namespace

TEST(DllAuthentication, FreshObjectIsUnsetExportsABareElementAndDumpsUnsetEnableAsTrue) {
    CDllAuthentication settings;
    EXPECT_EQ(Values(settings), kUnsetValues);
    EXPECT_EQ(ExportedXml(&settings, "DllAuthentication"), "<DllAuthentication/>");
    // The case of the words carries meaning: lower-case "false" stands for an unset flag, while a
    // flag set to 0 is dumped as upper-case "FALSE".
    EXPECT_STREQ(settings.Dump().c_str(),
                 "\n=======Seal Dump======\n\nEnable: TRUE\nAllowNewDll: false\nAllowDllChange: false");
    EXPECT_EQ(settings.GetEnable(nullptr), -1);  // no throw
}

TEST(DllAuthentication, ImportExportAndCopyKeepValuesAndMarks) {
    CDllAuthentication settings;
    // AllowNewDll is left out between two given flags, so a mark or value stored under the wrong
    // flag would shift the expected "0:0 -1:99 0:1 ".
    ImportFrom(settings, "Enable=\"0\" AllowDllChange=\"1\"");
    EXPECT_EQ(Values(settings), "0:0 -1:99 0:1 ");
    EXPECT_EQ(ExportedXml(&settings, "DllAuthentication"),
              "<DllAuthentication Enable=\"0\" AllowDllChange=\"1\"/>");
    EXPECT_STREQ(settings.Dump().c_str(),
                 "\n=======Seal Dump======\n\nEnable: FALSE\nAllowNewDll: false\nAllowDllChange: TRUE");

    CDllAuthentication copy;
    copy.CopyFrom(&settings);
    EXPECT_EQ(Values(copy), "0:0 -1:99 0:1 ");
    EXPECT_STREQ(copy.Dump().c_str(), settings.Dump().c_str());
}

TEST(DllAuthentication, SettersMarkAndNullClearsOnlyTheMark) {
    CDllAuthentication settings;
    const int32_t zero = 0;
    // A set zero and an unset flag mean different things: the first dumps as FALSE and the second
    // as false. Passing null goes back to the second state.
    settings.SetAllowNewDll(&zero);
    EXPECT_NE(std::string(settings.Dump().c_str()).find("\nAllowNewDll: FALSE"), std::string::npos);
    settings.SetAllowNewDll(nullptr);
    EXPECT_NE(std::string(settings.Dump().c_str()).find("\nAllowNewDll: false"), std::string::npos);
    EXPECT_EQ(Values(settings), kUnsetValues);
}

TEST(DllAuthentication, BadValuesRejectTheProfileAndLeaveTheObjectReset) {
    const struct {
        const char* attributes;
        const char* reason;
    } cases[] = {
        {"Enable=\"yes\"", "get DllAuthentication attribute enable failed due to bad value"},
        {"Enable=\"1\" AllowNewDll=\"\"",
         "get DllAuthentication attribute AllowNewDll failed due to bad value"},
        {"Enable=\"1\" AllowNewDll=\"0\" AllowDllChange=\"x\"",
         "get DllAuthentication attribute AllowDllChange failed due to bad value"},
    };
    // The second and third rows put good values before the bad one. In the third, Enable 1 and
    // AllowNewDll 0 precede the "x", yet all three getters must answer -1 afterwards, so values
    // already read are dropped too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        CDllAuthentication settings;
        const Thrown thrown = CatchWex([&] { ImportFrom(settings, c.attributes); });
        EXPECT_EQ(thrown.reason, c.reason);
        EXPECT_EQ(thrown.file, "DllAuthentication");
        EXPECT_EQ(Values(settings), kUnsetValues);
    }
}

TEST(DllAuthentication, ExportFailuresCloseTheElement) {
    const struct {
        DmCall call;
        const char* name;
        const char* reason;
    } cases[] = {
        {DmCall::CreateElement, "DllAuthentication", "create DllAuthentication element failed"},
        {DmCall::SetAttribute, "Enable", "set DllAuthentication atribute enable failed"},
        {DmCall::SetAttribute, "AllowNewDll", "set DllAuthentication atribute AllowNewDll failed"},
        {DmCall::SetAttribute, "AllowDllChange", "set DllAuthentication atribute AllowDllChange failed"},
    };
    CDllAuthentication settings;
    // All three flags must be set here, because export leaves out unset ones and the injected
    // SetAttribute failure would then never be reached.
    ImportFrom(settings, "Enable=\"1\" AllowNewDll=\"1\" AllowDllChange=\"1\"");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // A new store for each row keeps a partly written element from one failure out of the next
        // handle count.
        TestProfile profile;
        CFailingProfile failing(&profile.store);
        failing.FailCall(c.call, c.name, -1);
        EXPECT_EQ(ReasonOf([&] { settings.Export(&failing, profile.Root()); }), c.reason);
        // The attribute failures strike while the new element is open, so its handle has to be
        // closed on the throwing path as well.
        EXPECT_EQ(profile.ExtraHandles(), 0u);
    }
}

TEST(DllAuthentication, ANullStoreFailsLikeAStoreThatRefusesEveryCall) {
    CDllAuthentication settings;
    // Enable is set first so that the unset values after the null import are a real change and not
    // just the starting state.
    ImportFrom(settings, "Enable=\"1\"");
    EXPECT_EQ(ReasonOf([&] { settings.Export(nullptr, 1); }), "create DllAuthentication element failed");
    settings.Import(nullptr, 1);  // nothing can be read: every value unset
    EXPECT_EQ(Values(settings), kUnsetValues);
}
