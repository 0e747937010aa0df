// CAction: import of the "Action" element, export of the marked values, packet decisions, bad values,
// failing stores, getters, copy and dump.
#include "model/Action.h"

#include <gtest/gtest.h>

#include "doubles/failing_profile.h"
#include "model/model_test_support.h"

namespace {

// Enable is the one flag that starts as TRUE, and packet code 0 prints as PASS. The dump has its
// own label order, which differs from the attribute order of the exported element.
const char* const kFreshDump =
    "\nAction attribute dump:\nEnable: TRUE\nAlert: FALSE\nEnableConfirmOnceButton: FALSE"
    "\nEnableNotificationOnceButton: FALSE\nlogEvent: FALSE\nLogRawTraffic: FALSE\nNotification: FALSE"
    "\nPacket Processing: PASS\n";

// Every value here differs from the action's default: Enable is 0 instead of 1, the other flags
// are 1 instead of 0, and DENY is code 2 instead of 0. An attribute that import skipped would
// therefore show up in Values. Each attribute has exactly one blank before it, which
// FilledActionWith relies on.
const char* const kFilledAction =
    "<IdsSignatureLib><Action Enable=\"0\" Alert=\"1\" LogEvent=\"1\" LogRawTraffic=\"1\" "
    "PacketProcess=\"DENY\""
    " EnableConfirmOnceButton=\"1\" Notification=\"1\" "
    "EnableNotificationOnceButton=\"1\"/></IdsSignatureLib>";

// Every getter's answer and value, as one line.
std::string Values(IAction& action) {
    using Getter = int32_t (IAction::*)(int32_t*);
    // This order fixes the position of each pair in the expected strings: PacketProcess is the
    // fifth pair, Enable the first.
    const Getter getters[] = {&IAction::GetEnable,        &IAction::GetAlert,
                              &IAction::GetLogEvent,      &IAction::GetLogRawTraffic,
                              &IAction::GetPacketProcess, &IAction::GetEnableConfirmOnceButton,
                              &IAction::GetNotification,  &IAction::GetEnableNotificationOnceButton};
    std::string text;
    for (Getter getter : getters) {
        // 99 is not an expected value anywhere, so a getter that leaves its output unwritten shows
        // up as ":99".
        int32_t value = 99;
        int32_t result = (action.*getter)(&value);
        text += std::to_string(result) + ":" + std::to_string(value) + " ";
    }
    return text;
}

// An unset value answers -2 but its default is still written to the output, 1 for Enable and 0 for
// the rest.
const char* const kFreshValues = "-2:1 -2:0 -2:0 -2:0 -2:0 -2:0 -2:0 -2:0 ";

// The filled action's element with one attribute's text replaced.
std::string FilledActionWith(const std::string& attribute, const std::string& value) {
    std::string xml = kFilledAction;
    // The leading blank and the =" after the name make the search match whole names, so
    // "Notification" does not hit the middle of "EnableNotificationOnceButton". Adding 3 skips the
    // blank, the equals sign and the quote: for Alert the value starts 5 + 3 = 8 characters after
    // the blank. The attribute must exist in kFilledAction.
    size_t start = xml.find(" " + attribute + "=\"") + attribute.size() + 3;
    size_t end = xml.find('"', start);
    return xml.replace(start, end - start, value);
}

void ImportFrom(CAction& action, const std::string& xml) {
    // The profile lives only until this helper returns, so whatever the tests read from the action
    // afterwards has to be held by the action itself.
    TestProfile profile(xml);
    action.Import(&profile.store, profile.Element("IdsSignatureLib/Action"));
}

}  // namespace

TEST(Action, FreshActionHasDefaultsNoMarksAndExportsABareElement) {
    CAction action;
    EXPECT_EQ(Values(action), kFreshValues);
    EXPECT_STREQ(action.Dump().c_str(), kFreshDump);
    // Enable holds 1 here but is not marked as set, so even that default stays out of the element.
    EXPECT_EQ(ExportedXml(&action, "Action"), "<Action/>");
}

TEST(Action, ImportReadsEveryAttributeAndExportWritesThemInOrder) {
    CAction action;
    ImportFrom(action, kFilledAction);
    // DENY is read as code 2. The same code is dumped as REJECT but exported as DENY again, so the
    // dump text can't be used as a keyword.
    EXPECT_EQ(Values(action), "0:0 0:1 0:1 0:1 0:2 0:1 0:1 0:1 ");
    EXPECT_STREQ(
        action.Dump().c_str(),
        "\nAction attribute dump:\nEnable: FALSE\nAlert: TRUE\nEnableConfirmOnceButton: TRUE"
        "\nEnableNotificationOnceButton: TRUE\nlogEvent: TRUE\nLogRawTraffic: TRUE\nNotification: TRUE"
        "\nPacket Processing: REJECT\n");
    EXPECT_EQ(ExportedXml(&action, "Action"),
              "<Action Enable=\"0\" Alert=\"1\" LogEvent=\"1\" LogRawTraffic=\"1\" PacketProcess=\"DENY\""
              " EnableConfirmOnceButton=\"1\" Notification=\"1\" EnableNotificationOnceButton=\"1\"/>");
}

TEST(Action, MissingAttributesKeepDefaultsAndAreNotExported) {
    CAction action;
    // 7 is kept and exported as it stands rather than being reduced to 1.
    ImportFrom(action, "<IdsSignatureLib><Action Alert=\"7\"/></IdsSignatureLib>");
    EXPECT_EQ(Values(action), "-2:1 0:7 -2:0 -2:0 -2:0 -2:0 -2:0 -2:0 ");
    EXPECT_EQ(ExportedXml(&action, "Action"), "<Action Alert=\"7\"/>");
    EXPECT_NE(std::string(action.Dump().c_str()).find("\nAlert: TRUE"), std::string::npos);  // any non-zero
}

TEST(Action, PacketProcessKeywords) {
    struct Case {
        const char* keyword;
        int32_t code;
        // The dump text needs its own column because code 2 prints as REJECT, and a code without a
        // keyword prints as ERROR.
        const char* dumpText;
    } cases[] = {{"PASS", 0, "PASS"},   {"DROP", 1, "DROP"},    {"DENY", 2, "REJECT"}, {"ASK", 3, "ASK"},
                 {"drop", -1, "ERROR"}, {"DROP ", -1, "ERROR"}, {"", -1, "ERROR"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword);
        CAction action;
        ImportFrom(action, std::string("<IdsSignatureLib><Action PacketProcess=\"") + c.keyword +
                               "\"/></IdsSignatureLib>");
        // A readable but unknown keyword does not fail the import. The value counts as set, with
        // answer 0 and code -1, and it is the export that refuses it. Keywords match exactly:
        // "drop" and "DROP " both give -1.
        int32_t code = 99;
        EXPECT_EQ(action.GetPacketProcess(&code), 0);
        EXPECT_EQ(code, c.code);
        std::string dump = action.Dump().c_str();
        // Packet processing is the last line of the dump, so the text from its label to the end
        // includes the closing line break.
        EXPECT_EQ(dump.substr(dump.find("Packet Processing: ")),
                  std::string("Packet Processing: ") + c.dumpText + "\n");
        if (c.code >= 0) {
            EXPECT_EQ(ExportedXml(&action, "Action"),
                      std::string("<Action PacketProcess=\"") + c.keyword + "\"/>");
        } else {
            // Code -1 has no keyword to write. The export must throw and still leave no element
            // handle open.
            TestProfile profile;
            EXPECT_EQ(
                ReasonOf([&] { action.Export(&profile.store, profile.Root()); }),
                "set action type attribute failed due to export a bad object without a valid action type");
            EXPECT_EQ(profile.ExtraHandles(), 0u);
        }
    }
}

TEST(Action, BadValuesRejectTheProfileAndLeaveTheActionReset) {
    struct Case {
        const char* attribute;
        const char* message;
    } cases[] = {
        {"Enable", "import action faild due to bad enable value in the profile"},
        {"Alert", "import action faild due to bad alert value in the profile"},
        {"LogEvent", "import action faild due to bad logevent value in the profile"},
        {"LogRawTraffic", "import action faild due to bad lograwtraffic value in the profile"},
        {"EnableConfirmOnceButton",
         "import action faild due to bad enableconfirmoncebutton value in the profile"},
        {"Notification", "import action faild due to bad notification value in the profile"},
        {"EnableNotificationOnceButton",
         "import action faild due to bad enablenotificationoncebutton value in the profile"},
    };
    for (const Case& c : cases) {
        for (const char* value : {"yes", ""}) {
            SCOPED_TRACE(std::string(c.attribute) + "=\"" + value + "\"");
            CAction action;
            // The action is filled first so that the reset can be seen. On a fresh action, the
            // last check would also pass if the failed import had changed nothing.
            ImportFrom(action, kFilledAction);
            std::string xml = FilledActionWith(c.attribute, value);
            Thrown thrown = CatchWex([&] { ImportFrom(action, xml); });
            EXPECT_EQ(thrown.reason, c.message);
            EXPECT_EQ(thrown.file, "Action");
            EXPECT_EQ(Values(action), kFreshValues);
        }
    }
}

TEST(Action, PacketProcessReadAnsweringABadValueRejectsTheProfile) {
    // These two answers mean that the attribute is there but its value can't be used, so the whole
    // import is refused. That differs from an unknown keyword, which is read successfully and
    // stored as -1.
    for (int32_t failure : {DM_E_WRONG_TYPE, DM_E_EMPTY_VALUE}) {
        TestProfile profile(kFilledAction);
        CFailingProfile failing(&profile.store);
        failing.FailCall(DmCall::GetAttribute, "PacketProcess", failure, 0);
        CAction action;
        EXPECT_EQ(ReasonOf([&] { action.Import(&failing, profile.Element("IdsSignatureLib/Action")); }),
                  "import action faild due to bad action type value in the profile");
        EXPECT_EQ(Values(action), kFreshValues);
    }
    // any other failure means the attribute is absent
    TestProfile profile(kFilledAction);
    CFailingProfile failing(&profile.store);
    failing.FailCall(DmCall::GetAttribute, "PacketProcess", DM_E_NOT_FOUND, 2);
    CAction action;
    action.Import(&failing, profile.Element("IdsSignatureLib/Action"));
    // Only the fifth pair falls back to unset; the attributes around it are still imported.
    EXPECT_EQ(Values(action), "0:0 0:1 0:1 0:1 -2:0 0:1 0:1 0:1 ");
}

TEST(Action, ExportFailuresOfTheStore) {
    struct Case {
        DmCall call;
        const char* name;
        const char* message;
    } cases[] = {
        {DmCall::CreateElement, "Action", "create action element failed"},
        {DmCall::SetAttribute, "Enable", "set action attribute failed"},
        {DmCall::SetAttribute, "EnableNotificationOnceButton", "set action attribute failed"},
        {DmCall::SetAttribute, "PacketProcess", "set action type attribute failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAction action;
        ImportFrom(action, kFilledAction);
        // The export goes to a new, empty profile, separate from the one used by the import, so
        // the handle count covers only what the failed export opened.
        TestProfile profile;
        CFailingProfile failing(&profile.store);
        failing.FailCall(c.call, c.name, -1);
        Thrown thrown = CatchWex([&] { action.Export(&failing, profile.Root()); });
        EXPECT_EQ(thrown.reason, c.message);
        EXPECT_EQ(thrown.file, "Action");
        EXPECT_EQ(profile.ExtraHandles(), 0u);
    }
}

TEST(Action, NullProfileAndInvalidParent) {
    CAction action;
    EXPECT_EQ(ReasonOf([&] { action.Export(nullptr, 1); }), "create action element failed");
    TestProfile profile;
    EXPECT_EQ(ReasonOf([&] { action.Export(&profile.store, DM_INVALID_HANDLE); }),
              "create action element failed");
    // Alert is marked first, so the fresh values below prove that an import drops old values even
    // when it can't read new ones.
    action.SetAlert(1);
    action.Import(nullptr, 1);  // nothing can be read: every value absent
    EXPECT_EQ(Values(action), kFreshValues);
}

TEST(Action, GettersRejectANullPointer) {
    // The action is fresh, so the null check has to come before the answer for an unset value: a
    // null pointer throws instead of giving -2. Each getter has its own text, which tells the
    // caller which read failed.
    CAction action;
    EXPECT_EQ(ReasonOf([&] { action.GetEnable(nullptr); }), "get enalbe failed");
    EXPECT_EQ(ReasonOf([&] { action.GetAlert(nullptr); }), "get alert failed");
    EXPECT_EQ(ReasonOf([&] { action.GetEnableConfirmOnceButton(nullptr); }),
              "get enableconfirmoncebutton failed");
    EXPECT_EQ(ReasonOf([&] { action.GetEnableNotificationOnceButton(nullptr); }),
              "get enablenotificationoncebutton failed");
    EXPECT_EQ(ReasonOf([&] { action.GetLogEvent(nullptr); }), "get logevent failed");
    EXPECT_EQ(ReasonOf([&] { action.GetLogRawTraffic(nullptr); }), "get lograwtraffic failed");
    EXPECT_EQ(ReasonOf([&] { action.GetNotification(nullptr); }), "get notification failed");
    EXPECT_EQ(ReasonOf([&] { action.GetPacketProcess(nullptr); }), "get packet processing failed");
}

TEST(Action, SetPacketProcessAcceptsMinusOneToThree) {
    CAction action;
    // -1 is accepted as well, the same code that an unknown keyword leaves after an import.
    for (int32_t code : {-1, 0, 1, 2, 3}) {
        action.SetPacketProcess(code);
        int32_t value = 99;
        EXPECT_EQ(action.GetPacketProcess(&value), 0);
        EXPECT_EQ(value, code);
    }
    // These are the nearest codes outside the range. The loop above ended with 3, so 3 is what a
    // refused call must leave in place.
    for (int32_t code : {-2, 4}) {
        EXPECT_EQ(ReasonOf([&] { action.SetPacketProcess(code); }), "Action set packet processing failed");
        int32_t value = 99;
        action.GetPacketProcess(&value);
        EXPECT_EQ(value, 3);  // unchanged
    }
}

TEST(Action, CopyKeepsUnsetValuesUnset) {
    CAction source;
    CAction copy;
    // A mark already in the target has to vanish, because a copy replaces the whole state and does
    // not merge into it.
    copy.SetAlert(1);
    copy.CopyFrom(&source);
    EXPECT_EQ(Values(copy), kFreshValues);

    ImportFrom(source, kFilledAction);
    copy.CopyFrom(&source);
    EXPECT_EQ(Values(copy), Values(source));
    EXPECT_STREQ(copy.Dump().c_str(), source.Dump().c_str());

    // The target still holds the filled action here. After the copy only LogEvent, the third pair,
    // is set, and Enable is back at its default of 1.
    CAction partial;
    partial.SetLogEvent(1);
    copy.CopyFrom(&partial);
    EXPECT_EQ(Values(copy), "-2:1 -2:0 0:1 -2:0 -2:0 -2:0 -2:0 -2:0 ");

    // A copy that reset its target before reading the source would lose LogEvent here.
    copy.CopyFrom(&copy);  // from itself: unchanged
    EXPECT_EQ(Values(copy), "-2:1 -2:0 0:1 -2:0 -2:0 -2:0 -2:0 -2:0 ");
    EXPECT_EQ(ReasonOf([&] { copy.CopyFrom(nullptr); }), "import failed due to bad point");
}

TEST(Action, CreateNewGivesAFreshAction) {
    CAction action;
    // Alert is set to show that the new object takes nothing over from the action that creates it.
    action.SetAlert(1);
    IAction* created = action.CreateNew();
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(Values(*created), kFreshValues);
    // The caller owns the object and deletes it through the interface pointer.
    delete created;
}
