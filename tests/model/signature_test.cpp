// CIdsSignature: import of an "IdsSignature" element with its action, traffic condition, host type,
// links and trigger expiration; export, bad values and failing stores, accessors, copy and dump.
#include <gtest/gtest.h>

#include "doubles/failing_profile.h"
#include "model/IdsSignature.h"
#include "model/model_test_support.h"

namespace {

// Exactly 32 characters, the length SetId insists on, so with the terminator each fits the 33-byte
// buffers passed to GetId. The long-link and long-Id cases append one digit to reach 33.
const char* const kId = "0123456789ABCDEF0123456789ABCDEF";
// The digits of kId in reverse: same length, different text, so a test that expects both links
// also notices when their order is swapped.
const char* const kOtherId = "FEDCBA9876543210FEDCBA9876543210";

// Doubles as the yardstick for "was reset": failure tests compare a signature's whole dump with
// this text. The signature's own enable state leaves no trace here, because the title line gains
// "FALSE" when it is 0; the "Enable: TRUE" further down belongs to the action. The comparison is
// exact, so spelling, blanks and line breaks all count.
const char* const kFreshDump =
    "\n====== Ids Signature Dump ======\nID:   None\nName:   \nDescription:   None\nSeverity:   0"
    "\nThis is not a vaild object\nType:   No Type exist"
    "\nAction attribute dump:\nEnable: TRUE\nAlert: FALSE\nEnableConfirmOnceButton: FALSE"
    "\nEnableNotificationOnceButton: FALSE\nlogEvent: FALSE\nLogRawTraffic: FALSE\nNotification: FALSE"
    "\nPacket Processing: PASS\n";

// A signature with every attribute, wrapped in the document element.
std::string Profile(const std::string& attributes, const std::string& children) {
    // Both arguments go into the markup as they are, without escaping, so callers must pass
    // well-formed XML. The two element names have to match the path "IdsSignatureLib/IdsSignature"
    // under which the tests look the signature up.
    return "<IdsSignatureLib><IdsSignature " + attributes + ">" + children +
           "</IdsSignature></IdsSignatureLib>";
}

// The explicit std::string makes the first operand an object, since two character pointers cannot
// be added. Every attribute is present here, and several tests depend on that: each attribute
// needs a value before its read or write can be made to fail.
const std::string kFullAttributes = std::string("Enable=\"0\" Id=\"") + kId +
                                    "\" Name=\"Ping sweep\" Description=\"ICMP echo\" Severity=\"7\""
                                    " HostType=\"ACTIVE\"";
// Action stands before the condition here, while the export writes the condition first, so the
// expected exports also show that the output order does not follow the input. Later strings are
// built from this one, so it must stay defined above them.
const std::string kChildren =
    "<Action PacketProcess=\"DROP\" LogRawTraffic=\"1\"/>"
    "<IdsTrafficCondition>rule icmp (itype = 8)</IdsTrafficCondition>";

// Two links as long as the signature's own identifier, a trigger expiration, and a stranger.
const std::string kLinkChildren = kChildren + "<SignatureLink>" + kOtherId + "</SignatureLink><Other/>" +
                                  "<SignatureLink>" + kId + "</SignatureLink>" +
                                  "<TriggerExpiration Time=\"30\" PacketNumber=\"5\"/>";

// Imports the first signature of xml; returns the reason of a CWexException ("" when none).
std::string ImportFrom(CIdsSignature& signature, const std::string& xml, size_t* leftOpen = nullptr) {
    // The profile lives only for this call. Whatever a test reads from the signature afterwards
    // must therefore be held by the signature itself, not by the store.
    TestProfile profile(xml);
    // The exception is caught here rather than passed on, so that the handle count below is also
    // taken after a failed import.
    Thrown thrown =
        CatchWex([&] { signature.Import(&profile.store, profile.Element("IdsSignatureLib/IdsSignature")); });
    // Taken while the profile still exists; 0 means the import closed what it opened, on the error
    // path as well as on success.
    if (leftOpen != nullptr) *leftOpen = profile.ExtraHandles();
    // Checked for each import that goes through this helper: a failure has to name IdsSignature as
    // its source, even when the cause lies in the action. The individual cases then need to
    // compare only the reason.
    EXPECT_TRUE(!thrown.thrown || thrown.file == "IdsSignature") << thrown.file;
    return thrown.reason;
}

// Copies the texts into strings of its own, so the result can still be compared after the
// signature changes or is destroyed. With a count of 0 the array is never touched, so it may stay
// null.
std::vector<std::string> Links(IIdsSignature& signature) {
    char** links = nullptr;
    int32_t count = signature.GetSignatureLinks(&links);
    std::vector<std::string> texts;
    for (int32_t i = 0; i < count; ++i) texts.push_back(links[i]);
    return texts;
}

}  // namespace

// Pins down how "unset" is told apart from a value: GetEnable answers -1 and the text getters -2,
// and all of them still overwrite the output. The outputs start as 99 or "x" so that an untouched
// one would show.
TEST(IdsSignature, FreshSignature) {
    CIdsSignature signature;
    EXPECT_STREQ(signature.Dump().c_str(), kFreshDump);
    int32_t value = 99;
    EXPECT_EQ(signature.GetEnable(&value), -1);
    // An unset enable state reads as 1, so a caller who ignores the return value treats the
    // signature as enabled.
    EXPECT_EQ(value, 1);
    char id[33] = "x";
    EXPECT_EQ(signature.GetId(id), -2);
    EXPECT_STREQ(id, "");
    CInlineString description("x");
    EXPECT_EQ(signature.GetDescription(&description), -2);
    EXPECT_TRUE(description.IsEmpty());
    // Unlike the enable state, an unset host type is answered with 0 and UNKNOWN, just as an
    // explicit UNKNOWN would be. The dump tells the two apart: "No Type exist" against "UNKNOWN".
    EXPECT_EQ(signature.GetHostType(&value), 0);
    EXPECT_EQ(value, SIGNATURE_HOST_UNKNOWN);
    // A null output is allowed here and asks for the count alone, unlike the other getters, which
    // throw on null.
    EXPECT_EQ(signature.GetSignatureLinks(nullptr), 0);
    // Name and traffic condition are mandatory, so their getters throw where the optional values
    // answer with a code. The dump and the export still work on such a signature.
    EXPECT_EQ(ReasonOf([&] { signature.GetName(); }),
              "fail to get Ids Signature Name, this is a invalid object");
    EXPECT_EQ(ReasonOf([&] { signature.GetTrafficCondition(); }),
              "fail to get Ids TrafficCondition, this is a invalid object");
    // without a traffic condition the export writes an empty condition element
    EXPECT_EQ(ExportedXml(&signature, "IdsSignature"),
              "<IdsSignature Name=\"\" Severity=\"0\"><IdsTrafficCondition/><Action/></IdsSignature>");
}

// Follows one signature through import, getters, dump and export. The expected texts are written
// out in full, so a change in the order or wording of any part shows up here.
TEST(IdsSignature, ImportOfAFullSignatureDumpAndExport) {
    CIdsSignature signature;
    ASSERT_EQ(ImportFrom(signature, Profile(kFullAttributes, kChildren)), "");
    int32_t value = 99;
    EXPECT_EQ(signature.GetEnable(&value), 0);
    EXPECT_EQ(value, 0);
    char id[33];
    EXPECT_EQ(signature.GetId(id), 0);
    EXPECT_STREQ(id, kId);
    EXPECT_STREQ(signature.GetName(), "Ping sweep");
    EXPECT_EQ(signature.GetSeverity(), 7);
    EXPECT_EQ(signature.GetHostType(&value), 0);
    EXPECT_EQ(value, SIGNATURE_HOST_ACTIVE);
    // The import extends the condition by the host type: "rule icmp (itype = 8)" plus
    // ",host_type=" plus the keyword. From then on the longer text is what the getter, the dump
    // and the export give.
    EXPECT_STREQ(signature.GetTrafficCondition(), "rule icmp (itype = 8),host_type=ACTIVE");
    EXPECT_EQ(signature.GetAction()->GetPacketProcess(&value), 0);
    EXPECT_EQ(value, ACTION_PACKET_DROP);

    // Compared with the fresh dump, "FALSE" joins the title line, the line about the object gives
    // way to the condition, and the action shows LogRawTraffic TRUE and DROP. The action's Enable
    // stays TRUE, because the signature's Enable=0 is a separate value.
    EXPECT_STREQ(
        signature.Dump().c_str(),
        (std::string("\n====== Ids Signature Dump ======FALSE\nID:   ") + kId +
         "\nName:   Ping sweep\nDescription:   ICMP echo\nSeverity:   7"
         "\nTrafficConditionrule icmp (itype = 8),host_type=ACTIVE\nType:   ACTIVE"
         "\nAction attribute dump:\nEnable: TRUE\nAlert: FALSE\nEnableConfirmOnceButton: FALSE"
         "\nEnableNotificationOnceButton: FALSE\nlogEvent: FALSE\nLogRawTraffic: TRUE\nNotification: FALSE"
         "\nPacket Processing: DROP\n")
            .c_str());
    // HostType is written as an attribute and also remains inside the condition text. Of the
    // action's attributes only the two that were imported appear, with LogRawTraffic now first
    // although the input had it second.
    EXPECT_EQ(ExportedXml(&signature, "IdsSignature"),
              std::string("<IdsSignature Enable=\"0\" Id=\"") + kId +
                  "\" Name=\"Ping sweep\" Description=\"ICMP echo\" Severity=\"7\" HostType=\"ACTIVE\">"
                  "<IdsTrafficCondition>rule icmp (itype = 8),host_type=ACTIVE</IdsTrafficCondition>"
                  "<Action LogRawTraffic=\"1\" PacketProcess=\"DROP\"/></IdsSignature>");
}

// Each accepted keyword must come back unchanged in the condition suffix and in the dump. The
// match depends on letter case: "active" is refused in BadValuesAndStructure.
TEST(IdsSignature, HostTypeKeywords) {
    struct Case {
        const char* keyword;
        const char* dumpLine;
    } cases[] = {
        {"UNKNOWN", "\nType:   UNKNOWN"}, {"ACTIVE", "\nType:   ACTIVE"}, {"PASSIVE", "\nType:   PASSIVE"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword);
        CIdsSignature signature;
        ASSERT_EQ(ImportFrom(signature,
                             Profile(std::string("Name=\"n\" HostType=\"") + c.keyword + "\"", kChildren)),
                  "");
        // UNKNOWN gets a suffix like the other keywords. The attribute's presence decides about
        // the suffix, not whether the type says anything useful.
        EXPECT_EQ(std::string(signature.GetTrafficCondition()),
                  std::string("rule icmp (itype = 8),host_type=") + c.keyword);
        EXPECT_NE(std::string(signature.Dump().c_str()).find(c.dumpLine), std::string::npos);
    }
}

// Absent attributes must not turn into defaults on the way out: reading gives the "unset" codes
// and the export omits them. Severity is the exception; it has no unset state here and is written
// as 0.
TEST(IdsSignature, MissingOptionalAttributesStayUnsetAndAreNotExported) {
    CIdsSignature signature;
    ASSERT_EQ(ImportFrom(signature, Profile("Name=\"n\"", kChildren)), "");
    int32_t value = 99;
    EXPECT_EQ(signature.GetEnable(&value), -1);
    char id[33];
    EXPECT_EQ(signature.GetId(id), -2);
    // Without a HostType attribute the condition stays exactly as imported, with no suffix.
    EXPECT_STREQ(signature.GetTrafficCondition(), "rule icmp (itype = 8)");
    EXPECT_NE(std::string(signature.Dump().c_str()).find("\nType:   No Type exist"), std::string::npos);
    EXPECT_EQ(ExportedXml(&signature, "IdsSignature"),
              "<IdsSignature Name=\"n\" Severity=\"0\"><IdsTrafficCondition>rule icmp (itype = 8)"
              "</IdsTrafficCondition><Action LogRawTraffic=\"1\" PacketProcess=\"DROP\"/></IdsSignature>");

    // A missing Name does not stop the import; the error surfaces when GetName is called. Code
    // that imports and then needs the name must be ready for that later exception.
    CIdsSignature nameless;
    ASSERT_EQ(ImportFrom(nameless, Profile("Severity=\"1\"", kChildren)), "");
    EXPECT_EQ(ReasonOf([&] { nameless.GetName(); }),
              "fail to get Ids Signature Name, this is a invalid object");
}

// Links and expiration are read under this profile version and passed over under the older one, so
// the version has to be set before the import. The linked rule count is global, hence the explicit
// 0 before it is measured.
TEST(IdsSignature, LinksAndExpirationFromVersion110On) {
    ScopedProfileVersion version(kProfileVersion11);
    g_idsLinkedRuleCount = 0;
    CIdsSignature signature;
    size_t leftOpen = 99;
    ASSERT_EQ(ImportFrom(signature, Profile(kFullAttributes, kLinkChildren), &leftOpen), "");
    EXPECT_EQ(leftOpen, 0u);
    // Links keep document order, and the unrelated element between them neither ends the scan nor
    // leaves a gap.
    EXPECT_EQ(Links(signature), (std::vector<std::string>{kOtherId, kId}));
    EXPECT_EQ(signature.GetExpirationTime(), 30);
    EXPECT_EQ(signature.GetExpirationPacketNumber(), 5);
    // The count rises once per signature with links, not once per link: this signature has two and
    // adds 1.
    EXPECT_EQ(g_idsLinkedRuleCount, 1u);

    // links and expiration are not exported
    std::string exported = ExportedXml(&signature, "IdsSignature");
    EXPECT_EQ(exported.find("SignatureLink"), std::string::npos);
    EXPECT_EQ(exported.find("TriggerExpiration"), std::string::npos);

    // without links the count stays; a missing TriggerExpiration is no error
    CIdsSignature plain;
    ASSERT_EQ(ImportFrom(plain, Profile(kFullAttributes, kChildren)), "");
    EXPECT_EQ(plain.GetSignatureLinks(nullptr), 0);
    EXPECT_EQ(plain.GetExpirationTime(), 0);
    EXPECT_EQ(g_idsLinkedRuleCount, 1u);

    // the children are counted once: a second count (answered with nothing) would lose the links
    TestProfile profile(Profile(kFullAttributes, kLinkChildren));
    CFailingProfile failing(&profile.store);
    // The double is told to fail the second GetChildCount call. The import must fetch the count
    // once and use it for both passes over the children, so the planted failure is never reached
    // and FailureCount stays 0.
    failing.FailCall(DmCall::GetChildCount, nullptr, -1, 2);
    CIdsSignature counted;
    counted.Import(&failing, profile.Element("IdsSignatureLib/IdsSignature"));
    EXPECT_EQ(Links(counted), (std::vector<std::string>{kOtherId, kId}));
    EXPECT_EQ(failing.FailureCount(), 0u);
}

// The extra link "short" would abort the import under the newer version with a length error. That
// it passes here shows that links are not even validated, rather than read and then dropped.
TEST(IdsSignature, LinksAreIgnoredBeforeVersion110) {
    ScopedProfileVersion version(kProfileVersion10);
    g_idsLinkedRuleCount = 0;
    CIdsSignature signature;
    ASSERT_EQ(ImportFrom(signature,
                         Profile(kFullAttributes, kLinkChildren + "<SignatureLink>short</SignatureLink>")),
              "");
    EXPECT_EQ(signature.GetSignatureLinks(nullptr), 0);
    EXPECT_EQ(signature.GetExpirationTime(), 0);
    EXPECT_EQ(g_idsLinkedRuleCount, 0u);
}

// Bad values and structure: the message, and whether the signature was reset (its dump is then that of
// a fresh signature) or kept what it had read.
TEST(IdsSignature, BadValuesAndStructure) {
    // Needed for the link and expiration rows, which the older version would let through without
    // an error.
    ScopedProfileVersion version(kProfileVersion11);
    const std::string link = std::string("<SignatureLink>") + kOtherId + "</SignatureLink>";
    // The reset column records a real difference in behaviour. An unknown HostType leaves the new
    // values in place, while the other rows clear the signature completely. Worked limits:
    // 4294967296 is 2^32, one more than 32 unsigned bits can hold, and the long link is 33
    // characters where 32 are required.
    struct Case {
        const char* what;
        std::string xml;
        const char* message;
        bool reset;
    } cases[] = {
        {"Enable as text", Profile("Enable=\"yes\" Name=\"n\"", kChildren),
         "import action faild due to bad enable value in the ids", true},
        {"Enable empty", Profile("Enable=\"\" Name=\"n\"", kChildren),
         "import action faild due to bad enable value in the ids", true},
        {"Severity as text", Profile("Name=\"n\" Severity=\"high\"", kChildren),
         "import severity value faild in the ids", true},
        {"Severity out of range", Profile("Name=\"n\" Severity=\"4294967296\"", kChildren),
         "import severity value faild in the ids", true},
        {"unknown HostType", Profile("Name=\"n\" HostType=\"active\"", kChildren),
         "get Signature HostType attribute failed", false},
        {"no Action", Profile("Name=\"n\"", "<IdsTrafficCondition>x</IdsTrafficCondition>"),
         "fail to import from profile due to no Action", true},
        {"bad Action",
         Profile("Name=\"n\"", "<Action Alert=\"on\"/><IdsTrafficCondition>x</IdsTrafficCondition>"),
         "fail to import Action group from profile", true},
        {"no IdsTrafficCondition", Profile("Name=\"n\"", "<Action/>"),
         "fail to import from profile due to no defaultlocation", true},
        {"empty IdsTrafficCondition", Profile("Name=\"n\"", "<Action/><IdsTrafficCondition/>"),
         "fail to import from profile due to no ids TrafficCondition", true},
        {"short link",
         Profile(std::string("Name=\"n\" Id=\"") + kId + "\"",
                 kChildren + "<SignatureLink>ABC</SignatureLink>"),
         "fail to import from profile due to linked signature ID length error.", true},
        {"long link",
         Profile(std::string("Name=\"n\" Id=\"") + kId + "\"",
                 kChildren + "<SignatureLink>" + kId + "0</SignatureLink>"),
         "fail to import from profile due to linked signature ID length error.", true},
        {"links without Id", Profile("Name=\"n\"", kChildren + link), "get signature ID length of zero",
         true},
        {"expiration Time as text",
         Profile(std::string("Name=\"n\" Id=\"") + kId + "\"",
                 kChildren + "<TriggerExpiration Time=\"soon\"/>"),
         "import faild due to bad expiration value in the profile", true},
        {"expiration PacketNumber empty",
         Profile(std::string("Name=\"n\" Id=\"") + kId + "\"",
                 kChildren + "<TriggerExpiration PacketNumber=\"\"/>"),
         "import faild due to bad expiration value in the profile", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CIdsSignature signature;
        // Fills the signature first. On an empty one, "was reset" and "was never filled" would
        // give the same dump and the check below would prove nothing.
        ImportFrom(signature, Profile(kFullAttributes, kChildren));  // something to lose
        size_t leftOpen = 99;
        EXPECT_EQ(ImportFrom(signature, c.xml, &leftOpen), c.message);
        EXPECT_EQ(leftOpen, 0u);
        // The link count is checked separately because the fresh dump has no line for links. In
        // the other branch the name "n" comes from the failing document and not from the first
        // import, which shows that the partial new state is kept.
        if (c.reset) {
            EXPECT_STREQ(signature.Dump().c_str(), kFreshDump);
            EXPECT_EQ(signature.GetSignatureLinks(nullptr), 0);
        } else {
            EXPECT_STREQ(signature.GetName(), "n");
        }
    }
}

// An action failure travels two ways: the caller gets the signature's general message, while the
// detailed cause goes to the debug output. The comparison covers the whole list, so exactly one
// line may be reported.
TEST(IdsSignature, ActionFailureIsReportedToTheDebugOutput) {
    DebugCapture debug;
    CIdsSignature signature;
    EXPECT_EQ(
        ImportFrom(signature, Profile("Name=\"n\"",
                                      "<Action Enable=\"x\"/><IdsTrafficCondition>x</IdsTrafficCondition>")),
        "fail to import Action group from profile");
    EXPECT_EQ(debug.lines, std::vector<std::string>{
                               ReportedLine("import action faild due to bad enable value in the profile")});
}

// Reads that fail after a successful size query keep what was read before them.
TEST(IdsSignature, FailedTextReadsKeepWhatWasRead) {
    // Each text attribute is fetched in two calls, one with a null buffer for the size and one for
    // the text. The rows fail the second call, except the last, which makes the size query itself
    // return an error. For HostType that difference decides between silence and an exception.
    struct Case {
        const char* attribute;
        int32_t queryFailure;  // 0: the size query succeeds
        const char* message;   // "" when the import goes through
    } cases[] = {
        {"Id", 0, "get id attribute Subject failed"},
        {"Name", 0, "get name attribute Subject failed"},
        {"Description", 0, "get desc attribute Subject failed"},
        {"HostType", 0, ""},  // a failed read leaves the host type unset
        {"HostType", DM_E_WRONG_TYPE, "get Signature HostType attribute failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attribute);
        TestProfile profile(Profile(kFullAttributes, kChildren));
        // the size query is answered by a wrapper around the real store that lies about the result
        struct QueryLies : CFailingProfile {
            using CFailingProfile::CFailingProfile;
            // Set after construction, because the inherited constructor takes just the store. Both
            // fields must be filled before the import starts.
            const char* attribute = nullptr;
            int32_t queryResult = 0;
            int32_t GetAttribute(DmHandle handle, int32_t reserved, const char* name, int32_t type,
                                 uint32_t* size, void* buffer) override {
                // The base call runs first even when its result is about to be replaced, so the
                // size is still written and the call still counts towards the planned failure on
                // the second occurrence.
                int32_t result = CFailingProfile::GetAttribute(handle, reserved, name, type, size, buffer);
                // A null buffer marks the size query. Testing queryResult before the name keeps
                // the rows with 0 on the base class's own answer.
                if (buffer == nullptr && queryResult != 0 && std::string(name) == attribute)
                    return queryResult;
                return result;
            }
        } failing(&profile.store);
        failing.attribute = c.attribute;
        failing.queryResult = c.queryFailure;
        // Occurrence 2 of this attribute is the read that follows its size query, which is
        // occurrence 1.
        failing.FailCall(DmCall::GetAttribute, c.attribute, -1, 2);
        CIdsSignature signature;
        // ReasonOf answers "(nothing thrown)" when the import goes through, so the empty message
        // in the table is translated before comparing.
        EXPECT_EQ(
            ReasonOf([&] { signature.Import(&failing, profile.Element("IdsSignatureLib/IdsSignature")); }),
            *c.message != '\0' ? c.message : "(nothing thrown)");
        EXPECT_EQ(profile.ExtraHandles(), 0u);
        // The condition being present shows that it is read before these attributes and survives
        // their failure. The missing ",host_type=ACTIVE" shows that HostType had not been applied
        // in any of the rows.
        EXPECT_STREQ(signature.GetTrafficCondition(), "rule icmp (itype = 8)");  // not reset
        int32_t hostType = 99;
        signature.GetHostType(&hostType);
        EXPECT_EQ(hostType, SIGNATURE_HOST_UNKNOWN);
    }
}

// Links are gathered in two passes over the children. kLinkChildren holds six: action, condition,
// link, stranger, link, expiration. GetChildAt calls 1 to 6 are therefore the first pass, and call
// 7 opens the second. A failure in either pass must clear the signature, not leave part of the
// links.
TEST(IdsSignature, StoreFailuresWhileReadingLinksResetTheSignature) {
    ScopedProfileVersion version(kProfileVersion11);
    struct Case {
        DmCall call;
        uint32_t occurrence;
        const char* message;
    } cases[] = {
        {DmCall::GetChildAt, 1, "get signature link failed in the ids signature group"},  // first pass
        {DmCall::GetChildAt, 7, "get signature link failed in the ids signature group"},  // second pass
        {DmCall::GetElementText, 0, "fail to import from profile due to linked signature ID length error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.occurrence);
        TestProfile profile(Profile(kFullAttributes, kLinkChildren));
        CFailingProfile failing(&profile.store);
        failing.FailCall(c.call, nullptr, -1, c.occurrence);
        CIdsSignature signature;
        Thrown thrown;
        // This row's occurrence 0 is a placeholder. The failure planted from it is cleared and
        // replaced by one on the third read, so that the condition can still be imported.
        if (c.call == DmCall::GetElementText) {
            // the traffic condition's two reads pass, the first link's size query fails
            failing.Clear();
            failing.FailCall(DmCall::GetElementText, nullptr, -1, 3);
        }
        thrown =
            CatchWex([&] { signature.Import(&failing, profile.Element("IdsSignatureLib/IdsSignature")); });
        EXPECT_EQ(thrown.reason, c.message);
        EXPECT_EQ(profile.ExtraHandles(), 0u);
        EXPECT_STREQ(signature.Dump().c_str(), kFreshDump);
    }
    // a link text that cannot be read after its size query
    TestProfile profile(Profile(kFullAttributes, kLinkChildren));
    // Element texts are read in pairs of size and content: calls 1 and 2 serve the condition, 3
    // and 4 the first link. Failing call 4 gives "ID error", where failing call 3 gave "ID length
    // error".
    CFailingProfile failing(&profile.store);
    failing.FailCall(DmCall::GetElementText, nullptr, -1, 4);
    CIdsSignature signature;
    EXPECT_EQ(ReasonOf([&] { signature.Import(&failing, profile.Element("IdsSignatureLib/IdsSignature")); }),
              "fail to import from profile due to linked signature ID error.");
    EXPECT_EQ(profile.ExtraHandles(), 0u);
}

// Each row breaks one step of the export and expects that step's own message. The full signature
// is needed because unset attributes are not written, so their failures could not occur.
TEST(IdsSignature, ExportFailuresOfTheStore) {
    DebugCapture debug;
    struct Case {
        DmCall call;
        const char* name;
        const char* message;
    } cases[] = {
        {DmCall::CreateElement, "IdsSignature", "fail to export to IDS signature because can't open element"},
        {DmCall::SetAttribute, "Enable", "set Signature Enable attribute failed"},
        {DmCall::SetAttribute, "Id", "set Signature ID attribute failed"},
        {DmCall::SetAttribute, "Name", "set Signature Name attribute failed"},
        {DmCall::SetAttribute, "Description", "set Signature Description attribute failed"},
        {DmCall::SetAttribute, "Severity", "set Signature Severity attribute failed"},
        {DmCall::CreateElement, "IdsTrafficCondition", "create TrafficCondition element failed"},
        {DmCall::SetElementText, nullptr, "set TrafficCondition failed"},
        {DmCall::SetAttribute, "HostType", "set signature host type attribute failed"},
        {DmCall::CreateElement, "Action", "failed to export ids pAction"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CIdsSignature signature;
        ASSERT_EQ(ImportFrom(signature, Profile(kFullAttributes, kChildren)), "");
        TestProfile profile;
        CFailingProfile failing(&profile.store);
        // Without an occurrence number the failure is tied to the call and the name. The null name
        // in the SetElementText row goes with a call that has no attribute or element name to
        // match.
        failing.FailCall(c.call, c.name, -1);
        EXPECT_EQ(ReasonOf([&] { signature.Export(&failing, profile.Root()); }), c.message);
        EXPECT_EQ(profile.ExtraHandles(), 0u);
        EXPECT_STREQ(signature.GetName(), "Ping sweep");  // export failures do not reset
    }
    // Ten exports have failed by now, yet the list must hold a single line: the action alone
    // reports its failure to the debug output, and the signature's own steps just throw.
    EXPECT_EQ(debug.lines, std::vector<std::string>{ReportedLine("create action element failed")});

    CIdsSignature signature;
    TestProfile profile;
    EXPECT_EQ(ReasonOf([&] { signature.Export(nullptr, profile.Root()); }),
              "fail to export to IDS profile due to bad parameter");
    EXPECT_EQ(ReasonOf([&] { signature.Export(&profile.store, DM_INVALID_HANDLE); }),
              "fail to export to IDS profile due to bad parameter");
    // Import has no message of its own for a null store; the lookup of the action fails first and
    // gives the reason. Export, by contrast, checks both of its arguments up front.
    EXPECT_EQ(ReasonOf([&] { signature.Import(nullptr, 1); }),
              "fail to import from profile due to no Action");
}

// The setters accept null as "make it unset", apart from the traffic condition, which is mandatory
// and throws. The getters throw on a null output, each with its own message, except for the links.
TEST(IdsSignature, Accessors) {
    CIdsSignature signature;
    // 31 characters here and 33 in the next call, one on either side of the required 32.
    EXPECT_EQ(ReasonOf([&] { signature.SetId("0123456789ABCDEF0123456789ABCDE"); }),
              "Invalid GUID: 128 bit in 32 Hex Chars expected");
    EXPECT_EQ(ReasonOf([&] { signature.SetId("0123456789ABCDEF0123456789ABCDEF0"); }),
              "Invalid GUID: 128 bit in 32 Hex Chars expected");
    // Length is the whole check: 32 characters that are not hex digits are stored and returned
    // unchanged, despite the wording of the error message.
    signature.SetId("not hex but thirty-two chars....");
    char id[33];
    EXPECT_EQ(signature.GetId(id), 0);
    EXPECT_STREQ(id, "not hex but thirty-two chars....");
    signature.SetId(nullptr);
    EXPECT_EQ(signature.GetId(id), -2);

    int32_t code = 3;
    EXPECT_EQ(ReasonOf([&] { signature.SetHostType(&code); }), "set Signature type failed");
    code = SIGNATURE_HOST_PASSIVE;
    signature.SetHostType(&code);
    EXPECT_NE(std::string(signature.Dump().c_str()).find("\nType:   PASSIVE"), std::string::npos);
    signature.SetHostType(nullptr);
    EXPECT_NE(std::string(signature.Dump().c_str()).find("\nType:   No Type exist"), std::string::npos);

    int32_t enable = 0;
    signature.SetEnable(&enable);
    EXPECT_NE(std::string(signature.Dump().c_str()).find("Dump ======FALSE\n"), std::string::npos);
    // Back to unset, not to 0: the variable still holds 0 from above, and the getter overwrites it
    // with the default 1.
    signature.SetEnable(nullptr);
    EXPECT_EQ(signature.GetEnable(&enable), -1);
    EXPECT_EQ(enable, 1);

    EXPECT_EQ(ReasonOf([&] { signature.SetTrafficCondition(nullptr); }),
              "fail to set ids traffic condition due to bad point");
    signature.SetTrafficCondition("rule tcp (dport = 80)");
    // The argument points into the signature's own storage. The setter has to copy the text before
    // it releases the old one, or it would read freed memory.
    signature.SetTrafficCondition(signature.GetTrafficCondition());  // its own text
    EXPECT_STREQ(signature.GetTrafficCondition(), "rule tcp (dport = 80)");

    const char* links[] = {kId, kOtherId};
    signature.SetSignatureLinks(links, 2);
    char** own = nullptr;
    signature.GetSignatureLinks(&own);
    // The same hazard for the link array and every text in it: the new copy must be complete
    // before the old array goes.
    signature.SetSignatureLinks(own, 2);  // its own array
    EXPECT_EQ(Links(signature), (std::vector<std::string>{kId, kOtherId}));
    // A null array clears the links whatever the count says, so the 2 is not used to read
    // anything.
    signature.SetSignatureLinks(nullptr, 2);
    EXPECT_EQ(signature.GetSignatureLinks(&own), 0);

    EXPECT_EQ(ReasonOf([&] { signature.GetEnable(nullptr); }), "Invalid paramter (NULL)");
    EXPECT_EQ(ReasonOf([&] { signature.GetId(nullptr); }), "Id pointer is NULL!");
    EXPECT_EQ(ReasonOf([&] { signature.GetDescription(nullptr); }), "Description pointer is NULL!");
    EXPECT_EQ(ReasonOf([&] { signature.GetHostType(nullptr); }),
              "get Signature type pointer processing failed");
}

// An imported identifier of another length is stored as read; one too long for the caller's 33 bytes is
// refused by GetId rather than written past the buffer.
TEST(IdsSignature, ImportedIdentifierOfAnotherLength) {
    // The import does not apply SetId's length rule, so a three-character identifier is stored and
    // can be read back. Code that works on imported signatures cannot assume 32 characters.
    CIdsSignature shortId;
    ASSERT_EQ(ImportFrom(shortId, Profile("Name=\"n\" Id=\"ABC\"", kChildren)), "");
    char id[33];
    EXPECT_EQ(shortId.GetId(id), 0);
    EXPECT_STREQ(id, "ABC");

    // 33 characters plus the terminator need 34 bytes, one more than the caller's buffer holds.
    // GetId takes no buffer size, so it must throw before copying; the dump still shows the whole
    // text.
    CIdsSignature longId;
    ASSERT_EQ(ImportFrom(longId, Profile(std::string("Name=\"n\" Id=\"") + kId + "0\"", kChildren)), "");
    EXPECT_EQ(ReasonOf([&] { longId.GetId(id); }), "Invalid GUID: 128 bit in 32 Hex Chars expected");
    EXPECT_NE(std::string(longId.Dump().c_str()).find(std::string("\nID:   ") + kId + "0\n"),
              std::string::npos);
}

// Covers three uses of CopyFrom: into an empty target, over a filled one, and from itself.
TEST(IdsSignature, CopyIsDeepAndKeepsUnsetValuesUnset) {
    ScopedProfileVersion version(kProfileVersion11);
    auto source = std::make_unique<CIdsSignature>();
    ASSERT_EQ(ImportFrom(*source, Profile(kFullAttributes, kLinkChildren)), "");
    CIdsSignature copy;
    copy.CopyFrom(source.get());
    EXPECT_STREQ(copy.Dump().c_str(), source->Dump().c_str());
    EXPECT_EQ(ExportedXml(&copy, "IdsSignature"), ExportedXml(source.get(), "IdsSignature"));
    EXPECT_EQ(copy.GetExpirationTime(), 30);
    EXPECT_EQ(copy.GetExpirationPacketNumber(), 5);
    char** sourceLinks = nullptr;
    char** copyLinks = nullptr;
    source->GetSignatureLinks(&sourceLinks);
    copy.GetSignatureLinks(&copyLinks);
    // Different addresses show that the link texts were duplicated. Destroying the source and then
    // reading the copy's links confirms that nothing is shared.
    EXPECT_NE(sourceLinks[0], copyLinks[0]);
    source.reset();  // the copy owns its own texts
    EXPECT_EQ(Links(copy), (std::vector<std::string>{kOtherId, kId}));

    // unset values stay unset, except the host type, which a copy always marks
    CIdsSignature sparse;
    sparse.SetName("n");
    sparse.SetTrafficCondition("rule udp");
    // The target still holds everything from the first copy, so this also checks that old values
    // are cleared and not merged with the sparse source.
    copy.CopyFrom(&sparse);
    int32_t value = 99;
    EXPECT_EQ(copy.GetEnable(&value), -1);
    char id[33];
    EXPECT_EQ(copy.GetId(id), -2);
    CInlineString description;
    EXPECT_EQ(copy.GetDescription(&description), -2);
    EXPECT_EQ(copy.GetSignatureLinks(nullptr), 0);
    // HostType="UNKNOWN" appears although the source never had one: GetHostType reports success
    // for an unset type, and the copy stores that answer as a value. The condition gets no suffix,
    // since the import adds that and the copy does not.
    EXPECT_EQ(ExportedXml(&copy, "IdsSignature"),
              "<IdsSignature Name=\"n\" Severity=\"0\" HostType=\"UNKNOWN\"><IdsTrafficCondition>rule udp"
              "</IdsTrafficCondition><Action/></IdsSignature>");

    // Clearing the target before reading the source would wipe both, so copying from itself has to
    // be recognised first.
    copy.CopyFrom(&copy);  // from itself: unchanged
    EXPECT_STREQ(copy.GetName(), "n");
}

// The copy relays the errors of the accessors it goes through. A missing name or condition gives
// the getter's message; the three-character identifier is readable but breaks the 32-character
// rule for setting one.
TEST(IdsSignature, CopyFailuresLeaveTheTargetReset) {
    CIdsSignature nameless;
    nameless.SetTrafficCondition("rule udp");
    CIdsSignature conditionless;
    conditionless.SetName("n");
    CIdsSignature shortId;
    ASSERT_EQ(ImportFrom(shortId, Profile("Name=\"n\" Id=\"ABC\"", kChildren)), "");
    struct Case {
        IIdsSignature* source;
        const char* message;
    } cases[] = {
        {nullptr, "fail to import Ids signature from another config due to bad point"},
        {&nameless, "fail to get Ids Signature Name, this is a invalid object"},
        {&conditionless, "fail to get Ids TrafficCondition, this is a invalid object"},
        {&shortId, "Invalid GUID: 128 bit in 32 Hex Chars expected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CIdsSignature target;
        ASSERT_EQ(ImportFrom(target, Profile(kFullAttributes, kChildren)), "");
        EXPECT_EQ(ReasonOf([&] { target.CopyFrom(c.source); }), c.message);
        // For a null source just the message is checked. In the other rows the target was full
        // before, so the throwing getter and the action's return from DROP to PASS show that its
        // old contents are gone.
        if (c.source != nullptr) {
            EXPECT_EQ(ReasonOf([&] { target.GetTrafficCondition(); }),
                      "fail to get Ids TrafficCondition, this is a invalid object");
            int32_t value = 99;
            target.GetAction()->GetPacketProcess(&value);
            EXPECT_EQ(value, ACTION_PACKET_PASS);
        }
    }
}

// Reset clears the action in place rather than replacing it, so a pointer obtained from GetAction
// stays usable across a reset.
TEST(IdsSignature, CreateNewAndResetKeepTheAction) {
    CIdsSignature signature;
    ASSERT_EQ(ImportFrom(signature, Profile(kFullAttributes, kChildren)), "");
    IAction* action = signature.GetAction();
    signature.Reset();
    EXPECT_EQ(signature.GetAction(), action);
    EXPECT_STREQ(signature.Dump().c_str(), kFreshDump);
    // The caller owns what CreateNew returns. The new signature starts empty whatever the original
    // holds, and has an action of its own.
    std::unique_ptr<IIdsSignature> created(signature.CreateNew());
    ASSERT_NE(created, nullptr);
    EXPECT_STREQ(created->Dump().c_str(), kFreshDump);
    EXPECT_NE(created->GetAction(), action);
}
