// CIdsSignatureGroup and CIdsSignatureGroupZone: import and export with their children, bad values and
// failing stores, list operations, linked-signature count, copies and dumps.
#include <gtest/gtest.h>

#include "doubles/failing_profile.h"
#include "model/IdsSignature.h"
#include "model/IdsSignatureGroup.h"
#include "model/IdsSignatureGroupZone.h"
#include "model/model_test_support.h"

namespace {

// 32 hex digits, the length that SetId accepts. A buffer that receives the id needs 33 bytes, one
// more for the terminating zero.
const char* const kGroupId = "00112233445566778899AABBCCDDEEFF";
const char* const kLinkId = "0123456789ABCDEF0123456789ABCDEF";

// Dump text of an Action element without attributes. Both sample signatures carry an empty Action,
// so their expected dumps end with this text.
const char* const kFreshActionDump =
    "\nAction attribute dump:\nEnable: TRUE\nAlert: FALSE\nEnableConfirmOnceButton: FALSE"
    "\nEnableNotificationOnceButton: FALSE\nlogEvent: FALSE\nLogRawTraffic: FALSE\nNotification: FALSE"
    "\nPacket Processing: PASS\n";

// The empty line after the header is where the Enable value goes: an unset Enable prints nothing
// there, while a cleared one prints FALSE, as in kGroupDump. Failure tests compare against this
// text to show that a group lost its whole content.
const char* const kFreshGroupDump =
    "====== IDS SignatureGroup Dump ======\n\nID:   None\nName:   \nDescription:   None\nSeverity:   0"
    "\nAppGroupLink:   None";

// A leaves Enable out and B sets it to 0, so the tests can tell a value that was not given from
// one that was given as false.
const std::string kSignatureA =
    "<IdsSignature Name=\"A\"><Action/><IdsTrafficCondition>rule tcp (dport = 80)</IdsTrafficCondition>"
    "</IdsSignature>";
const std::string kSignatureB =
    "<IdsSignature Name=\"B\" Enable=\"0\"><Action/><IdsTrafficCondition>rule udp</IdsTrafficCondition>"
    "</IdsSignature>";
const std::string kDumpA =
    std::string(
        "\n====== Ids Signature Dump ======\nID:   None\nName:   A\nDescription:   None"
        "\nSeverity:   0\nTrafficConditionrule tcp (dport = 80)\nType:   No Type exist") +
    kFreshActionDump;
// Differs from kDumpA in the header line too: B has Enable="0", so FALSE follows the header
// directly, where A has just the line break.
const std::string kDumpB =
    std::string(
        "\n====== Ids Signature Dump ======FALSE\nID:   None\nName:   B\nDescription:   None"
        "\nSeverity:   0\nTrafficConditionrule udp\nType:   No Type exist") +
    kFreshActionDump;

// The attributes stand in the order in which Export writes them, so the expected export in
// ImportDumpAndExport lists them the same way.
const std::string kGroupAttributes = std::string("Enable=\"0\" Id=\"") + kGroupId +
                                     "\" Name=\"Web\" Description=\"web attacks\" Severity=\"3\""
                                     " ApplicationGroupLink=\"Browsers\"";
// Two signatures with children of other names around them.
const std::string kGroup = "<IdsSignatureGroup " + kGroupAttributes + "><Note/>" + kSignatureA +
                           "<IdsSignatures/>" + kSignatureB + "</IdsSignatureGroup>";
// The dumps of the signatures come between the group's header and the group's own values, each
// followed by one line break. The FALSE after them is therefore the Enable of the group and not of
// B.
const std::string kGroupDump =
    "====== IDS SignatureGroup Dump ======\n" + kDumpA + "\n" + kDumpB + "\n" + "FALSE\nID:   " + kGroupId +
    "\nName:   Web\nDescription:   web attacks\nSeverity:   3\nAppGroupLink:   Browsers";

// Supplies the IdsSignatureLib root that the element paths in the import helpers start from. It
// also wraps exported text, which comes back without that root.
std::string InLibrary(const std::string& xml) {
    return "<IdsSignatureLib>" + xml + "</IdsSignatureLib>";
}
std::string GroupProfile(const std::string& attributes, const std::string& children) {
    return InLibrary("<IdsSignatureGroup " + attributes + ">" + children + "</IdsSignatureGroup>");
}

// Returns the reason of the exception, or an empty string when the import succeeds. The profile is
// gone when the helper returns, so whatever a test reads from the group afterwards must be held by
// the group itself.
std::string ImportGroup(CIdsSignatureGroup& group, const std::string& xml, size_t* leftOpen = nullptr) {
    TestProfile profile(xml);
    Thrown thrown =
        CatchWex([&] { group.Import(&profile.store, profile.Element("IdsSignatureLib/IdsSignatureGroup")); });
    // Has to be read while the profile is alive. The handles that Element() opened are already
    // subtracted, so 0 means that the import closed what it opened.
    if (leftOpen != nullptr) *leftOpen = profile.ExtraHandles();
    // The exception must name the group as its file even when the cause lies in a signature,
    // because the group reports the child's exception and throws its own.
    EXPECT_TRUE(!thrown.thrown || thrown.file == "IdsSignatureGroup") << thrown.file;
    return thrown.reason;
}

// Works like ImportGroup. With append 0 the zone's earlier groups are replaced; with 1 the new
// ones are added behind them.
std::string ImportZone(CIdsSignatureGroupZone& zone, const std::string& xml, int32_t append = 0,
                       size_t* leftOpen = nullptr) {
    TestProfile profile(xml);
    Thrown thrown = CatchWex([&] {
        zone.Import(&profile.store, profile.Element("IdsSignatureLib/IdsSignatureGroupZone"), append);
    });
    if (leftOpen != nullptr) *leftOpen = profile.ExtraHandles();
    EXPECT_TRUE(!thrown.thrown || thrown.file == "IdsSignatureGroupZone") << thrown.file;
    return thrown.reason;
}

// Joins the names without a separator, so the order in a result such as "CABD" is readable only
// with one-letter names. GroupNames puts a semicolon after each name because group names are
// longer.
std::string SignatureNames(IIdsSignatureGroup& group) {
    std::string names;
    for (uint32_t i = 0; i < group.GetIdsSignatureCount(); ++i)
        names += group.GetIdsSignatureAt(i)->GetName();
    return names;
}

std::string GroupNames(IIdsSignatureGroupZone& zone) {
    std::string names;
    for (uint32_t i = 0; i < zone.GetSignatureGroupCount(); ++i) {
        names += std::string(zone.GetSignatureGroupAt(i)->GetName()) + ";";
    }
    return names;
}

// The caller owns the result. Tests often pass .get() of this temporary straight to an Add or
// Insert call; it is destroyed at the end of that statement, which works because the containers
// store a copy.
std::unique_ptr<CIdsSignature> Signature(const char* name, const char* condition = "rule udp") {
    auto signature = std::make_unique<CIdsSignature>();
    signature->SetName(name);
    if (condition != nullptr) signature->SetTrafficCondition(condition);
    return signature;
}

// An empty name is allowed here and gives a group that cannot be a copy source, as CopyFailures
// uses it.
std::unique_ptr<CIdsSignatureGroup> Group(const char* name) {
    auto group = std::make_unique<CIdsSignatureGroup>();
    group->SetName(name);
    return group;
}

}  // namespace

// ---- group -------------------------------------------------------------------------------------

TEST(IdsSignatureGroup, FreshGroup) {
    CIdsSignatureGroup group;
    EXPECT_STREQ(group.Dump().c_str(), kFreshGroupDump);
    // Name and Severity are written even when nothing was set, while Enable, Id, Description and
    // ApplicationGroupLink are left out.
    EXPECT_EQ(ExportedXml(&group, "IdsSignatureGroup"), "<IdsSignatureGroup Name=\"\" Severity=\"0\"/>");
    // The 99 and the "x" values below are start values that the getters must overwrite. For an
    // unset value a getter returns -2 and still fills the output: 1 for Enable, empty text for the
    // others.
    int32_t value = 99;
    EXPECT_EQ(group.GetEnable(&value), -2);
    EXPECT_EQ(value, 1);
    char id[33] = "x";
    EXPECT_EQ(group.GetId(id), -2);
    EXPECT_STREQ(id, "");
    CInlineString text("x");
    EXPECT_EQ(group.GetDescription(&text), -2);
    EXPECT_TRUE(text.IsEmpty());
    text = "x";
    EXPECT_EQ(group.GetApplicationGroupLink(&text), -2);
    EXPECT_TRUE(text.IsEmpty());
    // Unlike the optional values, a missing name is an error for the getter, although Export
    // accepts it and writes an empty Name.
    EXPECT_EQ(ReasonOf([&] { group.GetName(); }),
              "fail to get Ids Signature Name, this is not a valid object");
    EXPECT_EQ(group.GetIdsSignatureAt(0), nullptr);
}

TEST(IdsSignatureGroup, ImportDumpAndExport) {
    CIdsSignatureGroup group;
    size_t leftOpen = 99;
    ASSERT_EQ(ImportGroup(group, InLibrary(kGroup), &leftOpen), "");
    EXPECT_EQ(leftOpen, 0u);
    // Note and IdsSignatures are skipped. The second shows that a child's name must match in full,
    // since it merely begins with IdsSignature.
    EXPECT_EQ(SignatureNames(group), "AB");
    int32_t value = 99;
    EXPECT_EQ(group.GetEnable(&value), 0);
    EXPECT_EQ(value, 0);
    char id[33];
    EXPECT_EQ(group.GetId(id), 0);
    EXPECT_STREQ(id, kGroupId);
    CInlineString link;
    EXPECT_EQ(group.GetApplicationGroupLink(&link), 0);
    EXPECT_STREQ(link.c_str(), "Browsers");
    EXPECT_EQ(group.GetSeverity(), 3);
    EXPECT_STREQ(group.Dump().c_str(), kGroupDump.c_str());

    std::string exported = ExportedXml(&group, "IdsSignatureGroup");
    // The text differs from the input: the foreign children are gone, Severity="0" is spelled out
    // and the condition comes before the Action. The second import below must nevertheless give
    // the same dump.
    EXPECT_EQ(
        exported,
        std::string("<IdsSignatureGroup Enable=\"0\" Id=\"") + kGroupId +
            "\" Name=\"Web\" Description=\"web attacks\" Severity=\"3\" ApplicationGroupLink=\"Browsers\">"
            "<IdsSignature Name=\"A\" Severity=\"0\"><IdsTrafficCondition>rule tcp (dport = 80)"
            "</IdsTrafficCondition><Action/></IdsSignature>"
            "<IdsSignature Enable=\"0\" Name=\"B\" Severity=\"0\"><IdsTrafficCondition>rule udp"
            "</IdsTrafficCondition><Action/></IdsSignature></IdsSignatureGroup>");
    CIdsSignatureGroup again;
    ASSERT_EQ(ImportGroup(again, InLibrary(exported)), "");
    EXPECT_STREQ(again.Dump().c_str(), kGroupDump.c_str());
}

TEST(IdsSignatureGroup, BadValuesAndStructure) {
    // Keep to one capture at a time: its destructor sets the debug output to null and does not
    // bring back an earlier receiver. This one spans all four cases.
    DebugCapture debug;
    struct Case {
        const char* what;
        std::string xml;
        const char* message;
    } cases[] = {
        {"Enable as text", GroupProfile("Enable=\"on\" Name=\"n\"", kSignatureA),
         "import action faild due to bad enable value in the ids signaturegroup."},
        {"Enable empty", GroupProfile("Enable=\"\" Name=\"n\"", ""),
         "import action faild due to bad enable value in the ids signaturegroup."},
        {"Severity as text", GroupProfile("Name=\"n\" Severity=\"3x\"", ""),
         "import severity value faild in the ids in the ids signaturegroup"},
        {"signature without Action", GroupProfile("Name=\"n\"", kSignatureA + "<IdsSignature Name=\"C\"/>"),
         "Fail to import from profile in the ids signaturegroup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CIdsSignatureGroup group;
        // Without this first import the final check would prove little, since a new group has the
        // fresh dump anyway. With it, the check shows that a bad value also discards the content
        // from before.
        ImportGroup(group, InLibrary(kGroup));  // something to lose
        size_t leftOpen = 99;
        EXPECT_EQ(ImportGroup(group, c.xml, &leftOpen), c.message);
        EXPECT_EQ(leftOpen, 0u);
        EXPECT_STREQ(group.Dump().c_str(), kFreshGroupDump);
    }
    // One line for four failures: the three bad attributes are thrown by the group directly,
    // whereas the missing Action is thrown by the signature, reported by the group and replaced by
    // the group's own exception.
    EXPECT_EQ(debug.lines,
              std::vector<std::string>{ReportedLine("fail to import from profile due to no Action")});
}

// Occurrence 2 lets the first matching call succeed and fails the next one. The reset column says
// whether the group ends up empty: a failed attribute read keeps what was read so far, a failed
// child handle discards it.
TEST(IdsSignatureGroup, StoreFailuresOnImport) {
    struct Case {
        DmCall call;
        const char* name;
        uint32_t occurrence;
        const char* message;
        bool reset;
    } cases[] = {
        {DmCall::GetAttribute, "Id", 2, "get id attribute Subject failed in the ids signaturegroup", false},
        {DmCall::GetAttribute, "Name", 2, "get name attribute Subject failed in the ids signaturegroup",
         false},
        {DmCall::GetAttribute, "Description", 2,
         "get desc attribute Subject failed in the ids signaturegroup", false},
        {DmCall::GetAttribute, "ApplicationGroupLink", 2,
         "get appgrouplink attribute Subject failed in the ids signaturegroup", false},
        {DmCall::GetChildAt, nullptr, 2, "get signature handle failed in the ids signaturegroup", true},
        {DmCall::GetElementName, nullptr, 2, "(nothing thrown)", false},  // that child is skipped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The path is looked up through profile.store and not through the failing wrapper, so the
        // lookup uses up none of the counted calls. The second GetChildAt is then the one for
        // signature A, after Note.
        TestProfile profile(InLibrary(kGroup));
        CFailingProfile failing(&profile.store);
        failing.FailCall(c.call, c.name, -1, c.occurrence);
        CIdsSignatureGroup group;
        EXPECT_EQ(
            ReasonOf([&] { group.Import(&failing, profile.Element("IdsSignatureLib/IdsSignatureGroup")); }),
            c.message);
        EXPECT_EQ(profile.ExtraHandles(), 0u);
        int32_t enable = 99;
        // A result of 0 means the Enable from the profile is still there; -2 is the answer of a
        // group that was reset.
        EXPECT_EQ(group.GetEnable(&enable), c.reset ? -2 : 0);  // Enable is read first
    }
}

TEST(IdsSignatureGroup, ExportFailuresOfTheStore) {
    struct Case {
        DmCall call;
        const char* name;
        const char* message;
    } cases[] = {
        {DmCall::CreateElement, "IdsSignatureGroup",
         "fail to export to IDS signature group because can't open element"},
        {DmCall::SetAttribute, "Enable", "set Signature group Enable attribute failed"},
        {DmCall::SetAttribute, "Id", "set Signature group ID attribute failed"},
        {DmCall::SetAttribute, "Name", "set Signature group  Name attribute failed"},
        {DmCall::SetAttribute, "Description", "set Signature group Description attribute failed"},
        {DmCall::SetAttribute, "Severity", "set Signature group Severity attribute failed"},
        {DmCall::SetAttribute, "ApplicationGroupLink",
         "set Signature group Applicationlink attribute failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CIdsSignatureGroup group;
        // A full group is needed in each round, because Export skips unset values and a call that
        // is not made cannot fail.
        ASSERT_EQ(ImportGroup(group, InLibrary(kGroup)), "");
        TestProfile profile;
        CFailingProfile failing(&profile.store);
        failing.FailCall(c.call, c.name, -1);
        EXPECT_EQ(ReasonOf([&] { group.Export(&failing, profile.Root()); }), c.message);
        // For the attribute cases the element already exists when the call fails, so this checks
        // that its handle is closed on the error path too.
        EXPECT_EQ(profile.ExtraHandles(), 0u);
        EXPECT_EQ(group.GetIdsSignatureCount(), 2u);  // attribute failures keep the group
    }

    // a signature that fails to export empties the group
    DebugCapture debug;
    CIdsSignatureGroup group;
    ASSERT_EQ(ImportGroup(group, InLibrary(kGroup)), "");
    TestProfile profile;
    CFailingProfile failing(&profile.store);
    // The first signature is written and the creation of the second fails, so the group is emptied
    // although part of it was exported without error.
    failing.FailCall(DmCall::CreateElement, "IdsSignature", -1, 2);
    EXPECT_EQ(ReasonOf([&] { group.Export(&failing, profile.Root()); }),
              "Failed to export IdsSignature class to profile");
    EXPECT_EQ(profile.ExtraHandles(), 0u);
    EXPECT_STREQ(group.Dump().c_str(), kFreshGroupDump);
    // The signature's own reason goes to the debug output, and the caller sees the group's more
    // general one.
    EXPECT_EQ(debug.lines, std::vector<std::string>{
                               ReportedLine("fail to export to IDS signature because can't open element")});

    EXPECT_EQ(ReasonOf([&] { group.Export(nullptr, profile.Root()); }),
              "fail to export to IDS profile due to bad parameter");
    EXPECT_EQ(ReasonOf([&] { group.Export(&profile.store, DM_INVALID_HANDLE); }),
              "fail to export to IDS profile due to bad parameter");
}

TEST(IdsSignatureGroup, ListOperationsHoldDeepCopies) {
    CIdsSignatureGroup group;
    auto a = Signature("A");
    group.AddIdsSignature(a.get());
    // Renaming and then destroying the source must not show in the group, which holds its own
    // copy.
    a->SetName("changed");
    a.reset();
    auto b = Signature("B");
    group.InsertIdsSignatureAt(1, b.get());  // index equal to the count appends
    group.InsertIdsSignatureAt(0, Signature("C").get());
    // An index beyond the count appends as well. The steps give A, AB, CAB and then CABD.
    group.InsertIdsSignatureAt(9, Signature("D").get());
    EXPECT_EQ(SignatureNames(group), "CABD");
    EXPECT_NE(group.GetIdsSignatureAt(2), b.get());
    EXPECT_EQ(group.GetIdsSignatureAt(4), nullptr);
    group.RemoveIdsSignatureAt(4);  // nothing
    group.RemoveIdsSignatureAt(1);
    EXPECT_EQ(SignatureNames(group), "CBD");
    // The source is an element of the list being extended, so its content has to survive the
    // growth of the list. The result is CBD followed by a second C.
    group.AddIdsSignature(group.GetIdsSignatureAt(0));  // a copy of its own signature
    EXPECT_EQ(SignatureNames(group), "CBDC");
    group.RemoveAllIdsSignatures();
    EXPECT_EQ(group.GetIdsSignatureCount(), 0u);

    // a source that cannot be copied adds nothing
    EXPECT_EQ(ReasonOf([&] { group.AddIdsSignature(Signature("", "rule udp").get()); }),
              "fail to get Ids Signature Name, this is a invalid object");
    EXPECT_EQ(ReasonOf([&] { group.InsertIdsSignatureAt(0, nullptr); }),
              "fail to import Ids signature from another config due to bad point");
    EXPECT_EQ(group.GetIdsSignatureCount(), 0u);
}

TEST(IdsSignatureGroup, CountLinkedSignaturesAndClearingEnables) {
    CIdsSignatureGroup group;
    ASSERT_EQ(ImportGroup(group, InLibrary(kGroup)), "");
    const char* links[] = {kLinkId};
    group.GetIdsSignatureAt(0)->SetSignatureLinks(links, 1);
    // The argument decides about the Enable values: with 1 they stay as they are, with 0 they are
    // cleared in each signature, linked or not. The count is 1 both times because only A has a
    // link.
    EXPECT_EQ(group.CountLinkedSignatures(1), 1);
    int32_t enable = 99;
    EXPECT_EQ(group.GetIdsSignatureAt(1)->GetEnable(&enable), 0);  // untouched
    EXPECT_EQ(enable, 0);
    EXPECT_EQ(group.CountLinkedSignatures(0), 1);
    for (uint32_t i = 0; i < 2; ++i) {
        // A signature answers -1 for an unset Enable where a group answers -2. The output is 1 in
        // both classes, so code that needs to know whether Enable was given must look at the
        // return value.
        EXPECT_EQ(group.GetIdsSignatureAt(i)->GetEnable(&enable), -1);
        EXPECT_EQ(enable, 1);
    }
}

TEST(IdsSignatureGroup, LinkedSignaturesFromAProfile) {
    // Must be in place before the import, which then runs under version 0x01010000. The destructor
    // restores the previous value, so later tests in the same process do not inherit it.
    ScopedProfileVersion version(kProfileVersion11);
    CIdsSignatureGroup group;
    std::string linked = std::string("<IdsSignature Name=\"L\" Id=\"") + kGroupId +
                         "\"><Action/><IdsTrafficCondition>rule udp</IdsTrafficCondition>"
                         "<SignatureLink>" +
                         kLinkId + "</SignatureLink></IdsSignature>";
    ASSERT_EQ(ImportGroup(group, GroupProfile("Name=\"g\" Enable=\"0\"", kSignatureA + linked)), "");
    // Signature A has no link and is not counted, which leaves the one that has a SignatureLink
    // child.
    EXPECT_EQ(group.CountLinkedSignatures(0), 1);
}

TEST(IdsSignatureGroup, CopyIsDeepAndKeepsUnsetValuesUnset) {
    auto source = std::make_unique<CIdsSignatureGroup>();
    ASSERT_EQ(ImportGroup(*source, InLibrary(kGroup)), "");
    CIdsSignatureGroup copy;
    copy.CopyFrom(source.get());
    // a copied signature always has its host type marked
    std::string expected = kGroupDump;
    // 13 is the length of "No Type exist". The loop runs twice, for A and for B, and ends because
    // the replacement does not contain the text searched for.
    for (size_t at; (at = expected.find("No Type exist")) != std::string::npos;)
        expected.replace(at, 13, "UNKNOWN");
    EXPECT_STREQ(copy.Dump().c_str(), expected.c_str());
    EXPECT_NE(copy.GetIdsSignatureAt(0), source->GetIdsSignatureAt(0));
    // The copy is read once more after its source is destroyed, which would fail if the two shared
    // signatures.
    source.reset();
    EXPECT_EQ(SignatureNames(copy), "AB");

    // The target is full at this point. A source with nothing but a name must clear the optional
    // values and the signatures, not leave the old ones standing.
    auto sparse = Group("sparse");
    copy.CopyFrom(sparse.get());
    EXPECT_EQ(ExportedXml(&copy, "IdsSignatureGroup"), "<IdsSignatureGroup Name=\"sparse\" Severity=\"0\"/>");
    // Clearing the target before reading the source would lose the name here, so copying a group
    // onto itself has to be handled separately.
    copy.CopyFrom(&copy);  // from itself: unchanged
    EXPECT_STREQ(copy.GetName(), "sparse");
}

TEST(IdsSignatureGroup, CopyFailures) {
    DebugCapture debug;
    CIdsSignatureGroup target;
    ASSERT_EQ(ImportGroup(target, InLibrary(kGroup)), "");
    EXPECT_EQ(ReasonOf([&] { target.CopyFrom(nullptr); }),
              "fail to import Ids signature from another config due to bad point");

    // a source signature without a name cannot be copied
    CIdsSignatureGroup source;
    // Import accepts a signature without a name, but copying it throws. A group that was read
    // without error can therefore still fail as a copy source.
    ASSERT_EQ(ImportGroup(source, GroupProfile("Name=\"g\"",
                                               kSignatureA + "<IdsSignature><Action/><IdsTrafficCondition>x"
                                                             "</IdsTrafficCondition></IdsSignature>")),
              "");
    Thrown thrown = CatchWex([&] { target.CopyFrom(&source); });
    EXPECT_EQ(thrown.reason, "Fail to import from another config");
    EXPECT_EQ(thrown.file, "IdsSignatureGroup");
    // Neither the previous content of the target nor the copy of A, which came before the nameless
    // signature, is left after the failure.
    EXPECT_STREQ(target.Dump().c_str(), kFreshGroupDump);
    EXPECT_EQ(debug.lines, std::vector<std::string>{
                               ReportedLine("fail to get Ids Signature Name, this is a invalid object")});

    auto nameless = Group("");
    EXPECT_EQ(ReasonOf([&] { target.CopyFrom(nameless.get()); }),
              "fail to get Ids Signature Name, this is not a valid object");
}

TEST(IdsSignatureGroup, Accessors) {
    CIdsSignatureGroup group;
    EXPECT_EQ(ReasonOf([&] { group.SetId("short"); }),
              "Invalid GUID: 128 bit in 32 Hex Chars expected in SignatureGroupId");
    group.SetId(kGroupId);
    int32_t enable = 0;
    group.SetEnable(&enable);
    CInlineString description("about");
    group.SetDescription(&description);
    CInlineString link("Apps");
    group.SetApplicationGroupLink(&link);
    group.SetName("G");
    // Severity has no range check: a negative number is kept, dumped and exported unchanged.
    group.SetSeverity(-4);
    EXPECT_STREQ(group.Dump().c_str(),
                 (std::string("====== IDS SignatureGroup Dump ======\nFALSE\nID:   ") + kGroupId +
                  "\nName:   G\nDescription:   about\nSeverity:   -4\nAppGroupLink:   Apps")
                     .c_str());
    // A null pointer returns a value to the unset state, so the export shrinks to Name and
    // Severity as for a new group.
    group.SetId(nullptr);
    group.SetEnable(nullptr);
    group.SetDescription(nullptr);
    group.SetApplicationGroupLink(nullptr);
    EXPECT_EQ(ExportedXml(&group, "IdsSignatureGroup"), "<IdsSignatureGroup Name=\"G\" Severity=\"-4\"/>");

    // The values are unset here, yet the getters throw and do not return -2, so the check of the
    // output pointer comes before the check for a value.
    EXPECT_EQ(ReasonOf([&] { group.GetEnable(nullptr); }),
              "Invalid paramter (NULL) in Ids SignatureGroup enable");
    EXPECT_EQ(ReasonOf([&] { group.GetId(nullptr); }), "Id pointer is NULL in SignatureGroupId!");
    EXPECT_EQ(ReasonOf([&] { group.GetDescription(nullptr); }),
              "Description pointer is NULL in SignatureGroupDesc!");
    EXPECT_EQ(ReasonOf([&] { group.GetApplicationGroupLink(nullptr); }),
              "applink pointer is NULL in ids ApplicationGroupLink!");

    // The Id has 34 digits, 32 plus "FF". Import stores it without checking the length; GetId
    // rejects it, so the 33-byte buffer is not overrun.
    CIdsSignatureGroup longId;
    ASSERT_EQ(ImportGroup(longId, GroupProfile(std::string("Name=\"g\" Id=\"") + kGroupId + "FF\"", "")), "");
    char id[33];
    EXPECT_EQ(ReasonOf([&] { longId.GetId(id); }),
              "Invalid GUID: 128 bit in 32 Hex Chars expected in SignatureGroupId");
}

// ---- zone --------------------------------------------------------------------------------------

const char* const kFreshZoneDump = "====== IDS SignatureGroupZone Dump ======\n";

// IdsSignatureGroupEx begins with the name of a group element but is not one, so the zone must end
// up with two groups out of three children.
const std::string kZone = InLibrary("<IdsSignatureGroupZone>" + kGroup +
                                    "<IdsSignatureGroupEx Name=\"no\"/><IdsSignatureGroup Name=\"Second\"/>"
                                    "</IdsSignatureGroupZone>");
const std::string kSecondDump =
    "====== IDS SignatureGroup Dump ======\n\nID:   None\nName:   Second\nDescription:   None\nSeverity:   0"
    "\nAppGroupLink:   None";

TEST(IdsSignatureGroupZone, FreshZone) {
    CIdsSignatureGroupZone zone;
    EXPECT_STREQ(zone.Dump().c_str(), kFreshZoneDump);
    EXPECT_EQ(ExportedXml(&zone, "IdsSignatureGroupZone"), "<IdsSignatureGroupZone/>");
    EXPECT_EQ(zone.GetSignatureGroupAt(0), nullptr);
}

TEST(IdsSignatureGroupZone, ImportDumpAndExport) {
    CIdsSignatureGroupZone zone;
    size_t leftOpen = 99;
    ASSERT_EQ(ImportZone(zone, kZone, 0, &leftOpen), "");
    EXPECT_EQ(leftOpen, 0u);
    EXPECT_EQ(GroupNames(zone), "Web;Second;");
    // The zone has no values of its own to print: the dump is its header and then the dump of each
    // group, each closed by a line break.
    EXPECT_STREQ(zone.Dump().c_str(), (kFreshZoneDump + kGroupDump + "\n" + kSecondDump + "\n").c_str());

    std::string exported = ExportedXml(&zone, "IdsSignatureGroupZone");
    CIdsSignatureGroupZone again;
    ASSERT_EQ(ImportZone(again, InLibrary(exported)), "");
    EXPECT_STREQ(again.Dump().c_str(), zone.Dump().c_str());
    EXPECT_EQ(exported.find("IdsSignatureGroupEx"), std::string::npos);
}

TEST(IdsSignatureGroupZone, AppendFlagKeepsTheGroupsHeld) {
    CIdsSignatureGroupZone zone;
    ASSERT_EQ(ImportZone(zone, kZone), "");
    ASSERT_EQ(ImportZone(zone, kZone, 1), "");
    EXPECT_EQ(GroupNames(zone), "Web;Second;Web;Second;");
    ASSERT_EQ(ImportZone(zone, kZone, 0), "");
    EXPECT_EQ(GroupNames(zone), "Web;Second;");
}

TEST(IdsSignatureGroupZone, ImportFailuresEmptyTheZone) {
    DebugCapture debug;
    CIdsSignatureGroupZone zone;
    ASSERT_EQ(ImportZone(zone, kZone), "");
    std::string bad = InLibrary(
        "<IdsSignatureGroupZone><IdsSignatureGroup Name=\"ok\"/>"
        "<IdsSignatureGroup Severity=\"x\"/></IdsSignatureGroupZone>");
    size_t leftOpen = 99;
    // Append is 1, so the zone still held Web and Second when the second new group failed. The
    // failure drops these as well as the new group "ok" that had been read correctly.
    EXPECT_EQ(ImportZone(zone, bad, 1, &leftOpen), "Fail to import from profile");
    EXPECT_EQ(leftOpen, 0u);
    EXPECT_STREQ(zone.Dump().c_str(), kFreshZoneDump);
    EXPECT_EQ(debug.lines, std::vector<std::string>{ReportedLine(
                               "import severity value faild in the ids in the ids signaturegroup")});

    TestProfile profile(kZone);
    CFailingProfile failing(&profile.store);
    // Call 1 fetches Web, calls 2 to 5 fetch Note, A, IdsSignatures and B, and call 6 goes back to
    // the zone. Adding a child to kGroup shifts this number.
    failing.FailCall(DmCall::GetChildAt, nullptr, -1, 6);  // the zone's second child (after Web's four)
    // The failed import above left the zone empty, so it is filled again to make the count of 0
    // below meaningful.
    ASSERT_EQ(ImportZone(zone, kZone), "");
    EXPECT_EQ(
        ReasonOf([&] { zone.Import(&failing, profile.Element("IdsSignatureLib/IdsSignatureGroupZone"), 1); }),
        "get signature group handle failed");
    EXPECT_EQ(profile.ExtraHandles(), 0u);
    EXPECT_EQ(zone.GetSignatureGroupCount(), 0u);

    // A null store is accepted by Import, whereas Export throws for it.
    zone.Import(nullptr, 1, 0);  // nothing to read: an empty zone
    EXPECT_EQ(zone.GetSignatureGroupCount(), 0u);
}

TEST(IdsSignatureGroupZone, ExportFailures) {
    DebugCapture debug;
    CIdsSignatureGroupZone zone;
    ASSERT_EQ(ImportZone(zone, kZone), "");
    TestProfile profile;
    CFailingProfile failing(&profile.store);
    failing.FailCall(DmCall::SetAttribute, "Name", -1, 4);  // Web, its A and B, then Second
    // Web was already written when Second fails, yet the zone throws its own reason and drops both
    // groups.
    EXPECT_EQ(ReasonOf([&] { zone.Export(&failing, profile.Root()); }), "Fail to export to profile");
    EXPECT_EQ(profile.ExtraHandles(), 0u);
    EXPECT_EQ(zone.GetSignatureGroupCount(), 0u);
    EXPECT_EQ(debug.lines,
              std::vector<std::string>{ReportedLine("set Signature group  Name attribute failed")});

    // Removes the rule for the Name attribute, so the next failure can come from creating the
    // zone's element alone.
    failing.Clear();
    failing.FailCall(DmCall::CreateElement, "IdsSignatureGroupZone", -1);
    Thrown thrown = CatchWex([&] { zone.Export(&failing, profile.Root()); });
    EXPECT_EQ(thrown.reason, "fail to export to IDS signature group because can't open element");
    // The reason is the same text that a group uses for its own element, so only the file tells
    // that the zone threw it.
    EXPECT_EQ(thrown.file, "IdsSignatureGroupZone");
    EXPECT_EQ(ReasonOf([&] { zone.Export(nullptr, profile.Root()); }),
              "fail to export to IDS profile due to bad parameter");
    EXPECT_EQ(ReasonOf([&] { zone.Export(&profile.store, DM_INVALID_HANDLE); }),
              "fail to export to IDS profile due to bad parameter");
}

TEST(IdsSignatureGroupZone, ListOperationsAndCopies) {
    CIdsSignatureGroupZone zone;
    zone.AddSignatureGroup(Group("a").get());
    zone.InsertSignatureGroupAt(1, Group("b").get());
    zone.InsertSignatureGroupAt(0, Group("c").get());
    EXPECT_EQ(GroupNames(zone), "c;a;b;");
    // Index 3 equals the count, which Insert treats as append but Remove ignores. Removing index 0
    // then takes out c.
    zone.RemoveSignatureGroupAt(3);
    zone.RemoveSignatureGroupAt(0);
    EXPECT_EQ(GroupNames(zone), "a;b;");
    EXPECT_EQ(zone.GetSignatureGroupAt(2), nullptr);

    auto copy = std::make_unique<CIdsSignatureGroupZone>();
    copy->CopyFrom(&zone);
    EXPECT_EQ(GroupNames(*copy), "a;b;");
    EXPECT_NE(copy->GetSignatureGroupAt(0), zone.GetSignatureGroupAt(0));
    // Emptying the source must leave the copy with its groups, so the two zones cannot share them.
    zone.RemoveAllSignatureGroups();
    EXPECT_EQ(GroupNames(*copy), "a;b;");

    DebugCapture debug;
    zone.AddSignatureGroup(Group("fine").get());
    zone.AddSignatureGroup(Group("x").get());
    // The signature needs a name while it is added, because adding makes a copy and a nameless
    // signature cannot be copied. The name is blanked afterwards on the signature held by the
    // group.
    zone.GetSignatureGroupAt(1)->AddIdsSignature(Signature("s").get());
    zone.GetSignatureGroupAt(1)->GetIdsSignatureAt(0)->SetName("");
    EXPECT_EQ(ReasonOf([&] { copy->CopyFrom(&zone); }), "Fail to import from another config");
    // "fine" could be copied and only "x" fails, but the target keeps neither it nor its earlier
    // groups a and b.
    EXPECT_EQ(copy->GetSignatureGroupCount(), 0u);
    // each container reports what its child threw
    EXPECT_EQ(debug.lines, (std::vector<std::string>{
                               ReportedLine("fail to get Ids Signature Name, this is a invalid object"),
                               ReportedLine("Fail to import from another config")}));
    EXPECT_EQ(ReasonOf([&] { copy->CopyFrom(nullptr); }),
              "fail to import Ids signature from another config due to bad point");

    // The caller owns the new object. It starts empty although the zone it is made from still
    // holds two groups.
    std::unique_ptr<IIdsSignatureGroupZone> created(zone.CreateNew());
    ASSERT_NE(created, nullptr);
    EXPECT_STREQ(created->Dump().c_str(), kFreshZoneDump);
}
