// CXmlProfileStore: load, save and load again gives the same tree; typed values on plain text with
// their result codes; element texts, children and handles; clear errors for unreadable and malformed
// files. Also CFailingProfile, the failure-injecting wrapper around a store.
#include "vorlane/xml_profile_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "doubles/failing_profile.h"

namespace {

// The same tree: node types, names, values, attributes in order and children in order.
::testing::AssertionResult SameTree(pugi::xml_node a, pugi::xml_node b, const std::string& path = "") {
    // The path grows with each level and is used only in messages. The document node has no name,
    // so its child reads "//IdsSignatureLib".
    std::string here = path + "/" + a.name();
    // The names and values are char pointers; turning one side into a std::string compares the
    // characters instead of the addresses.
    if (a.type() != b.type() || std::string(a.name()) != b.name() || std::string(a.value()) != b.value()) {
        return ::testing::AssertionFailure()
               << here << ": node differs ('" << a.value() << "' vs '" << b.value() << "')";
    }
    pugi::xml_attribute x = a.first_attribute(), y = b.first_attribute();
    // Stops at the end of the shorter list; the check after the loop then finds what is left on
    // the other side. The children below are walked in the same way.
    for (; x && y; x = x.next_attribute(), y = y.next_attribute()) {
        if (std::string(x.name()) != y.name() || std::string(x.value()) != y.value()) {
            return ::testing::AssertionFailure() << here << ": attribute " << x.name() << "='" << x.value()
                                                 << "' vs " << y.name() << "='" << y.value() << "'";
        }
    }
    if (x || y) return ::testing::AssertionFailure() << here << ": attribute count differs";
    pugi::xml_node c = a.first_child(), d = b.first_child();
    for (; c && d; c = c.next_sibling(), d = d.next_sibling()) {
        ::testing::AssertionResult same = SameTree(c, d, here);
        // The first difference ends the comparison and is handed up unchanged, so the message
        // carries the path of the node where it lies.
        if (!same) return same;
    }
    if (c || d) return ::testing::AssertionFailure() << here << ": child count differs";
    return ::testing::AssertionSuccess();
}

// A file in the test's temporary directory, removed at the end.
class TempFile {
  public:
    // The process id keeps test programs that run at the same time from sharing a file. Nothing is
    // created here: until Write or SaveFile runs, the path names a missing file.
    explicit TempFile(const std::string& name)
        : path(::testing::TempDir() + name + "." + std::to_string(::getpid())) {}
    // The result is ignored, so a path that was never written does no harm.
    ~TempFile() { std::remove(path.c_str()); }
    // The stream is a temporary and closes at the end of the statement, so the content can be read
    // back as soon as Write returns. Binary mode keeps line ends as given.
    void Write(const std::string& content) const { std::ofstream(path, std::ios::binary) << content; }
    std::string path;
};

// Holds what a careless round trip would lose: references for tab, CR and LF, a name outside
// ASCII, a comment at the top and inside a text, CDATA, a text of blanks only, and text next to a
// child element.
const char* const kSample =
    "<?xml version=\"1.0\"?>\n"
    "<!-- edited by hand -->\n"
    "<IdsSignatureLib>\n"
    "  <SerialNumber>SN-0042</SerialNumber>\n"
    "  <Version>1.1.0</Version>\n"
    "  <IdsGlobal>\n"
    "    <IdsSignatureGroupZone>\n"
    "      <IdsSignatureGroup Name=\"a &amp; b\" Description=\"&quot;q&quot; &lt;lt&gt; "
    "tab&#9;cr&#13;lf&#10;\">\n"
    "        <IdsSignature Name=\"Grüße\" Severity=\"-3\">\n"
    "          <Action PacketProcess=\"DROP\"/>\n"
    "          <IdsTrafficCondition>rule tcp (content = \"&lt;script&gt;\")&#13;\n  and "
    "more</IdsTrafficCondition>\n"
    "        </IdsSignature>\n"
    "      </IdsSignatureGroup>\n"
    "    </IdsSignatureGroupZone>\n"
    "  </IdsGlobal>\n"
    "  <Empty></Empty>\n"
    "  <Spaces>   </Spaces>\n"
    "  <Mixed>lead<b/></Mixed>\n"
    "  <Commented>a<!-- c --> <![CDATA[b]]></Commented>\n"
    "  <Data><![CDATA[a <raw> & text]]></Data>\n"
    "</IdsSignatureLib>\n";

// Searches from the first child and hands over an open handle that the caller may close. It
// returns a value, so it can only use EXPECT; after a failed search the invalid handle goes on to
// the next call.
DmHandle Child(CXmlProfileStore& store, DmHandle parent, const char* name) {
    uint32_t position = 0;
    DmHandle child = DM_INVALID_HANDLE;
    EXPECT_EQ(store.FindChildElement(parent, 0, name, &position, &child), DM_OK) << name;
    return child;
}

}  // namespace

TEST(XmlProfileStore, SaveAndLoadAgainGivesTheSameTree) {
    CXmlProfileStore first;
    first.LoadString(kSample, "sample.xml");
    TempFile file("roundtrip.xml");
    first.SaveFile(file.path);
    CXmlProfileStore second;
    second.LoadFile(file.path);
    EXPECT_TRUE(SameTree(first.Document(), second.Document()));
    // Equal trees could still be written differently; this shows that a second save would give the
    // same text.
    EXPECT_EQ(second.ToString(), first.ToString());

    // texts that the parser would otherwise normalise survive
    pugi::xml_node signatureGroup = second.Document().first_element_by_path(
        "IdsSignatureLib/IdsGlobal/IdsSignatureGroupZone/IdsSignatureGroup");
    // A parser reads a raw tab or line end in an attribute as a blank, so this value survives only
    // if saving writes those characters as references.
    EXPECT_STREQ(signatureGroup.attribute("Description").value(), "\"q\" <lt> tab\tcr\rlf\n");
    // The CR before the line feed needs a reference too, because XML readers turn a raw CR LF into
    // a single LF.
    EXPECT_STREQ(signatureGroup.child("IdsSignature").child("IdsTrafficCondition").text().get(),
                 "rule tcp (content = \"<script>\")\r\n  and more");
    // A parser may drop text made of blanks only; here it has to be kept.
    EXPECT_STREQ(second.Document().first_element_by_path("IdsSignatureLib/Spaces").text().get(), "   ");
}

TEST(XmlProfileStore, ATreeBuiltThroughTheInterfaceSurvivesSaving) {
    CXmlProfileStore store;
    DmHandle root = DM_INVALID_HANDLE;
    ASSERT_EQ(store.CreateElement(store.DocumentHandle(), "IdsSignatureLib", &root), DM_OK);
    DmHandle child = DM_INVALID_HANDLE;
    ASSERT_EQ(store.CreateElement(root, "IdsSignature", &child), DM_OK);
    // The smallest int32_t, written as a difference because 2147483648 does not fit an int and so
    // cannot simply be negated.
    int32_t number = -2147483647 - 1;
    // The values include 0x00 and 0x01, which need a leading zero as hex, and 0x80 and 0xFF, which
    // would turn negative as signed chars.
    const uint8_t bytes[16] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0x10, 0x20, 0x30,
                               0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xB0};
    // Has the characters that markup or normalisation would change. The calls pass sizeof text -
    // 1, as the length given to the setters leaves out the terminator.
    const char text[] = "\"<&>'\t\r\n end";
    EXPECT_EQ(store.SetAttribute(child, 0, "Number", DM_TYPE_INT, 4, &number), DM_OK);
    EXPECT_EQ(store.SetAttribute(child, 0, "Bytes", DM_TYPE_BYTES, 16, bytes), DM_OK);
    EXPECT_EQ(store.SetAttribute(child, 0, "Text", DM_TYPE_TEXT, sizeof text - 1, text), DM_OK);
    EXPECT_EQ(store.SetAttribute(child, 0, "Empty", DM_TYPE_TEXT, 0, ""), DM_OK);
    DmHandle condition = DM_INVALID_HANDLE;
    ASSERT_EQ(store.CreateElement(child, "IdsTrafficCondition", &condition), DM_OK);
    EXPECT_EQ(store.SetElementText(condition, 0, DM_TYPE_TEXT, sizeof text - 1, text), DM_OK);
    // Bytes are stored as two upper-case hex digits each with nothing in between, so 16 bytes give
    // 32 digits.
    EXPECT_STREQ(
        store.Document().first_element_by_path("IdsSignatureLib/IdsSignature").attribute("Bytes").value(),
        "00017F80FF102030405060708090A0B0");
    for (DmHandle handle : {condition, child, root}) EXPECT_EQ(store.CloseElement(handle), DM_OK);
    // The document's handle was used above but is not counted, so closing the three elements
    // brings the count to 0.
    EXPECT_EQ(store.OpenHandleCount(), 0u);

    CXmlProfileStore loaded;
    loaded.LoadString(store.ToString());
    EXPECT_TRUE(SameTree(store.Document(), loaded.Document()));
    DmHandle signature =
        Child(loaded, Child(loaded, loaded.DocumentHandle(), "IdsSignatureLib"), "IdsSignature");
    int32_t readNumber = 0;
    uint32_t size = 4;
    EXPECT_EQ(loaded.GetAttribute(signature, 0, "Number", DM_TYPE_INT, &size, &readNumber), DM_OK);
    EXPECT_EQ(readNumber, number);
    uint8_t readBytes[16] = {};
    // The size is both input and output: it goes in as the room in the buffer and may come back
    // changed, so it is set anew before a read.
    size = 16;
    EXPECT_EQ(loaded.GetAttribute(signature, 0, "Bytes", DM_TYPE_BYTES, &size, readBytes), DM_OK);
    EXPECT_EQ(std::memcmp(readBytes, bytes, 16), 0);
    char readText[64] = {};
    size = sizeof readText;
    EXPECT_EQ(loaded.GetAttribute(signature, 0, "Text", DM_TYPE_TEXT, &size, readText), DM_OK);
    EXPECT_STREQ(readText, text);
    DmHandle readCondition = Child(loaded, signature, "IdsTrafficCondition");
    size = sizeof readText;
    EXPECT_EQ(loaded.GetElementText(readCondition, 0, DM_TYPE_TEXT, &size, readText), DM_OK);
    EXPECT_STREQ(readText, text);
}

TEST(XmlProfileStore, IntegerReads) {
    // The whole text must be an optional sign and decimal digits within 32 bits: "007" is 7 and
    // not octal, and 2147483648, one above the maximum, fails instead of wrapping to a negative
    // number. An empty value has a result code of its own.
    struct Case {
        const char* text;
        int32_t result;
        int32_t value;
    } cases[] = {
        {"12", DM_OK, 12},
        {"-7", DM_OK, -7},
        {"+5", DM_OK, 5},
        {"007", DM_OK, 7},
        {"2147483647", DM_OK, 2147483647},
        {"-2147483648", DM_OK, -2147483647 - 1},
        {"2147483648", DM_E_WRONG_TYPE, 0},
        {"-2147483649", DM_E_WRONG_TYPE, 0},
        {"99999999999999999999", DM_E_WRONG_TYPE, 0},
        {"12a", DM_E_WRONG_TYPE, 0},
        {" 1", DM_E_WRONG_TYPE, 0},
        {"1 ", DM_E_WRONG_TYPE, 0},
        {"0x10", DM_E_WRONG_TYPE, 0},
        {"-", DM_E_WRONG_TYPE, 0},
        {"1.5", DM_E_WRONG_TYPE, 0},
        {"yes", DM_E_WRONG_TYPE, 0},
        {"", DM_E_EMPTY_VALUE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CXmlProfileStore store;
        store.LoadString(std::string("<IdsSignatureLib Value=\"") + c.text + "\"/>");
        DmHandle root = store.OpenRootElement();
        int32_t value = 0;
        uint32_t size = 4;
        EXPECT_EQ(store.GetAttribute(root, 0, "Value", DM_TYPE_INT, &size, &value), c.result);
        // The rows that fail expect 0, the value set before the call, so a number written in spite
        // of the error would show.
        EXPECT_EQ(value, c.value);
    }
    CXmlProfileStore store;
    store.LoadString("<IdsSignatureLib Value=\"1\"/>");
    DmHandle root = store.OpenRootElement();
    int32_t value = 0;
    // An int needs 4 bytes. A smaller size is "buffer too small" when reading but a bad argument
    // when writing, as the last line of this test shows.
    uint32_t size = 2;
    EXPECT_EQ(store.GetAttribute(root, 0, "Value", DM_TYPE_INT, &size, &value), DM_E_BUFFER_TOO_SMALL);
    size = 4;
    EXPECT_EQ(store.GetAttribute(root, 0, "Missing", DM_TYPE_INT, &size, &value), DM_E_NOT_FOUND);
    EXPECT_EQ(store.SetAttribute(root, 0, "Value", DM_TYPE_INT, 2, &value), DM_E_BAD_ARGUMENT);
}

TEST(XmlProfileStore, ByteReads) {
    // The value must hold exactly as many bytes as asked for: 16 bytes are 32 digits, in either
    // case. Shorter and longer values are a wrong type, not a partial read.
    struct Case {
        const char* text;
        int32_t result;
    } cases[] = {
        {"000102030405060708090A0B0C0D0E0F", DM_OK},
        {"000102030405060708090a0b0c0d0e0f", DM_OK},
        {"000102030405060708090A0B0C0D0E0", DM_E_WRONG_TYPE},     // 31 digits
        {"000102030405060708090A0B0C0D0E0F00", DM_E_WRONG_TYPE},  // 17 bytes
        {"0001020304050607", DM_E_WRONG_TYPE},                    // 8 bytes
        {"000102030405060708090A0B0C0D0EXY", DM_E_WRONG_TYPE},
        {"", DM_E_EMPTY_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CXmlProfileStore store;
        store.LoadString(std::string("<IdsSignatureLib Md5=\"") + c.text + "\"/>");
        DmHandle root = store.OpenRootElement();
        uint8_t bytes[16] = {};
        uint32_t size = 16;
        EXPECT_EQ(store.GetAttribute(root, 0, "Md5", DM_TYPE_BYTES, &size, bytes), c.result);
        if (c.result == DM_OK) {
            // The valid texts count from 00 to 0F, so each byte equals its index.
            for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], i);
        }
    }
}

TEST(XmlProfileStore, TextReadsTellTheSizeFirst) {
    CXmlProfileStore store;
    store.LoadString("<IdsSignatureLib Name=\"Ping\" Empty=\"\" Number=\"12\"/>");
    DmHandle root = store.OpenRootElement();
    // A null buffer asks only for the size, which includes the terminator: "Ping" needs 4 + 1 = 5.
    uint32_t size = 0;
    EXPECT_EQ(store.GetAttribute(root, 0, "Name", DM_TYPE_TEXT, &size, nullptr), DM_OK);
    EXPECT_EQ(size, 5u);
    char buffer[8] = "xxxxxxx";
    // Room for the four letters but not for the terminator. The call fails, leaves the buffer as
    // it was and sets the size to 5, which the next call then uses as it is.
    size = 4;
    EXPECT_EQ(store.GetAttribute(root, 0, "Name", DM_TYPE_TEXT, &size, buffer), DM_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 5u);
    EXPECT_STREQ(buffer, "xxxxxxx");
    EXPECT_EQ(store.GetAttribute(root, 0, "Name", DM_TYPE_TEXT, &size, buffer), DM_OK);
    EXPECT_STREQ(buffer, "Ping");
    size = 0;
    EXPECT_EQ(store.GetAttribute(root, 0, "Empty", DM_TYPE_TEXT, &size, nullptr), DM_OK);
    // An empty attribute is a valid text of just the terminator, while the same empty value read
    // as a number or as bytes gives DM_E_EMPTY_VALUE.
    EXPECT_EQ(size, 1u);
    size = sizeof buffer;
    EXPECT_EQ(store.GetAttribute(root, 0, "Number", DM_TYPE_TEXT, &size, buffer),
              DM_OK);  // any value is text
    EXPECT_STREQ(buffer, "12");
    size = 0;
    EXPECT_EQ(store.GetAttribute(root, 0, "Missing", DM_TYPE_TEXT, &size, nullptr), DM_E_NOT_FOUND);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(store.GetAttribute(root, 0, "Name", 7, &size, buffer), DM_E_BAD_ARGUMENT);
    // XML cannot express a zero character, so a text with one inside its stated length of 3 is
    // refused and not cut to "a".
    EXPECT_EQ(store.SetAttribute(root, 0, "Name", DM_TYPE_TEXT, 3, "a\0b"), DM_E_BAD_ARGUMENT);
    // An XML name can neither contain a blank nor begin with a digit; storing such a name would
    // give a file that no longer loads.
    EXPECT_EQ(store.SetAttribute(root, 0, "bad name", DM_TYPE_TEXT, 1, "a"), DM_E_BAD_ARGUMENT);
    EXPECT_EQ(store.SetAttribute(root, 0, "1st", DM_TYPE_TEXT, 1, "a"), DM_E_BAD_ARGUMENT);
}

TEST(XmlProfileStore, ElementTexts) {
    CXmlProfileStore store;
    store.LoadString("<IdsSignatureLib><Version>1.1.0</Version><Empty/><Blank></Blank></IdsSignatureLib>");
    DmHandle root = store.OpenRootElement();
    DmHandle version = Child(store, root, "Version");
    uint32_t size = 0;
    EXPECT_EQ(store.GetElementText(version, 0, DM_TYPE_TEXT, &size, nullptr), DM_OK);
    // "1.1.0" has 5 characters, and the terminator makes 6.
    EXPECT_EQ(size, 6u);
    char buffer[64] = {};
    size = sizeof buffer;
    EXPECT_EQ(store.GetElementText(version, 0, DM_TYPE_TEXT, &size, buffer), DM_OK);
    EXPECT_STREQ(buffer, "1.1.0");
    // Both spellings of an element without text give DM_E_EMPTY_VALUE and size 0. This differs
    // from an empty attribute, which succeeds with size 1.
    for (const char* name : {"Empty", "Blank"}) {
        size = 64;
        EXPECT_EQ(store.GetElementText(Child(store, root, name), 0, DM_TYPE_TEXT, &size, buffer),
                  DM_E_EMPTY_VALUE);
        EXPECT_EQ(size, 0u);
    }
    // Setting an empty text is allowed and leaves the element like one that never had any.
    EXPECT_EQ(store.SetElementText(version, 0, DM_TYPE_TEXT, 0, ""), DM_OK);
    EXPECT_EQ(store.GetElementText(version, 0, DM_TYPE_TEXT, &size, nullptr), DM_E_EMPTY_VALUE);
    // Element texts are written as text only; a number has to be formatted by the caller first.
    EXPECT_EQ(store.SetElementText(version, 0, DM_TYPE_INT, 1, "1"), DM_E_BAD_ARGUMENT);
    EXPECT_EQ(store.SetElementText(store.DocumentHandle(), 0, DM_TYPE_TEXT, 1, "x"), DM_E_BAD_ARGUMENT);
}

TEST(XmlProfileStore, ChildrenAndNames) {
    CXmlProfileStore store;
    store.LoadString("<IdsSignatureLib>text<!-- note --><A/><B/><A Second=\"1\"/></IdsSignatureLib>");
    DmHandle root = store.OpenRootElement();
    uint32_t count = 0;
    // Only elements count: the text and the comment before the first A are passed over, which
    // leaves A, B, A. Success is reported here as DM_CHILD_COUNT_OK, so callers must not compare
    // with DM_OK.
    EXPECT_EQ(store.GetChildCount(root, 0, &count, 0), DM_CHILD_COUNT_OK);
    EXPECT_EQ(count, 3u);
    DmHandle child = DM_INVALID_HANDLE;
    // Indices start at 0, so 3 is the first one past the end.
    EXPECT_EQ(store.GetChildAt(root, 3, &child), DM_E_BAD_INDEX);
    ASSERT_EQ(store.GetChildAt(root, 1, &child), DM_OK);
    // Just fits "B" and its terminator; the root's name has 15 characters and so asks for 16.
    char name[2];
    uint32_t size = sizeof name;
    EXPECT_EQ(store.GetElementName(child, name, &size), DM_OK);
    EXPECT_STREQ(name, "B");
    size = sizeof name;
    EXPECT_EQ(store.GetElementName(root, name, &size), DM_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 16u);
    // The position goes in as the index to start from and comes back as the index found: from 1
    // the search passes B and stops at the second A, index 2.
    uint32_t position = 1;
    ASSERT_EQ(store.FindChildElement(root, 0, "A", &position, &child), DM_OK);
    EXPECT_EQ(position, 2u);
    uint32_t second = 0;
    size = 4;
    // Only the last A has this attribute, so the read proves which of the two was found.
    EXPECT_EQ(store.GetAttribute(child, 0, "Second", DM_TYPE_INT, &size, &second), DM_OK);
    position = 0;
    EXPECT_EQ(store.FindChildElement(root, 0, "C", &position, &child), DM_E_NOT_FOUND);
    size = 16;
    // The document has a handle like an element, but its name is empty.
    char documentName[16];
    EXPECT_EQ(store.GetElementName(store.DocumentHandle(), documentName, &size), DM_OK);
    EXPECT_STREQ(documentName, "");
}

// Names of the child elements as the store walks them ("A B A"), by index or by FindChildElement.
std::string ChildNames(CXmlProfileStore& store, DmHandle parent, bool byFind = false) {
    uint32_t count = 0;
    EXPECT_EQ(store.GetChildCount(parent, 0, &count, 0), DM_CHILD_COUNT_OK);
    std::string names;
    for (uint32_t index = 0; index < count; ++index) {
        DmHandle child = DM_INVALID_HANDLE;
        // A copy, because FindChildElement overwrites it with the index it found.
        uint32_t position = index;
        int32_t found = byFind ? store.FindChildElement(parent, 0, "A", &position, &child)
                               : store.GetChildAt(parent, index, &child);
        // The normal end of a search by name, when no further A follows. In a walk by index it
        // leaves the list short, which the caller's comparison then shows.
        if (found != DM_OK) break;
        // Goes on behind the match: in "A B A" the search from 0 finds 0, the one from 1 finds 2,
        // and the loop then ends at 3.
        if (byFind) index = position;
        char name[16];
        uint32_t size = sizeof name;
        EXPECT_EQ(store.GetElementName(child, name, &size), DM_OK);
        if (!names.empty()) names += ' ';
        names += name;
        store.CloseElement(child);
    }
    return names;
}

TEST(XmlProfileStore, ChildWalksFollowEveryChangeOfTheTree) {
    CXmlProfileStore store;
    // The text and the comment stand between the elements to show that they do not shift the
    // indices of B and the second A.
    store.LoadString("<IdsSignatureLib><A><X/><Y/></A>t<B/><!-- c --><A><Z/></A></IdsSignatureLib>");
    DmHandle root = store.OpenRootElement();
    // a walk of each child's own children in between keeps the outer walk right
    std::string nested;
    uint32_t count = 0;
    ASSERT_EQ(store.GetChildCount(root, 0, &count, 0), DM_CHILD_COUNT_OK);
    for (uint32_t index = 0; index < count; ++index) {
        DmHandle child = DM_INVALID_HANDLE;
        ASSERT_EQ(store.GetChildAt(root, index, &child), DM_OK);
        // The inner walk uses the same store before the outer one goes on, so a place remembered
        // for one parent must not be used for another.
        nested += "(" + ChildNames(store, child) + ")";
        store.CloseElement(child);
    }
    EXPECT_EQ(nested, "(X Y)()(Z)");
    EXPECT_EQ(ChildNames(store, root, true), "A A");
    DmHandle first = DM_INVALID_HANDLE;
    // Index 3 is asked for while there are three children; the fourth, created below, must be seen
    // although this lookup failed before.
    EXPECT_EQ(store.GetChildAt(root, 3, &first), DM_E_BAD_INDEX);
    ASSERT_EQ(store.GetChildAt(root, 0, &first), DM_OK);
    DmHandle created = DM_INVALID_HANDLE;
    // New elements go to the end of the parent's children, after X and Y.
    ASSERT_EQ(store.CreateElement(first, "W", &created), DM_OK);
    EXPECT_EQ(ChildNames(store, first), "X Y W");
    ASSERT_EQ(store.CreateElement(root, "A", &created), DM_OK);
    EXPECT_EQ(ChildNames(store, root), "A B A A");
    EXPECT_EQ(ChildNames(store, root, true), "A A A");

    // Takes B out directly in the pugi document and not through the store's calls. The next walk
    // must still notice, or it would step through a node that no longer exists.
    store.Document().document_element().remove_child("B");
    EXPECT_EQ(ChildNames(store, root), "A A A");
    ASSERT_EQ(store.SetElementText(root, 0, DM_TYPE_TEXT, 1, "u"), DM_OK);  // text children go, elements stay
    EXPECT_EQ(ChildNames(store, root), "A A A");

    store.LoadString("<IdsSignatureLib><C/></IdsSignatureLib>");
    // The old root handle died with the old document, so the root is opened anew.
    EXPECT_EQ(ChildNames(store, store.OpenRootElement()), "C");
}

TEST(XmlProfileStore, Handles) {
    CXmlProfileStore store;
    store.LoadString("<IdsSignatureLib><A/></IdsSignatureLib>");
    EXPECT_NE(store.DocumentHandle(), DM_INVALID_HANDLE);
    DmHandle root = store.OpenRootElement();
    DmHandle first = Child(store, root, "A");
    DmHandle again = Child(store, root, "A");
    // Two lookups of one element give two handles, so handles cannot be compared to tell whether
    // elements are the same, and each has to be closed.
    EXPECT_NE(first, again);
    EXPECT_NE(first, DM_INVALID_HANDLE);
    // The root and the two handles of A; the document's handle is not among them.
    EXPECT_EQ(store.OpenHandleCount(), 3u);
    EXPECT_EQ(store.CloseElement(first), DM_OK);
    // A closed handle stays invalid for closing as well as for reading, while the second handle of
    // the same element is not touched by this.
    EXPECT_EQ(store.CloseElement(first), DM_E_BAD_HANDLE);
    uint32_t count = 0;
    EXPECT_EQ(store.GetChildCount(first, 0, &count, 0), DM_E_BAD_HANDLE);
    EXPECT_EQ(store.GetChildCount(DM_INVALID_HANDLE, 0, &count, 0), DM_E_BAD_HANDLE);
    EXPECT_EQ(store.CloseElement(store.DocumentHandle()), DM_OK);  // stays valid
    EXPECT_EQ(store.GetChildCount(store.DocumentHandle(), 0, &count, 0), DM_CHILD_COUNT_OK);

    // a second document element cannot be created; names must be XML names
    DmHandle created = DM_INVALID_HANDLE;
    EXPECT_EQ(store.CreateElement(store.DocumentHandle(), "Another", &created), DM_E_BAD_ARGUMENT);
    EXPECT_EQ(store.CreateElement(root, "", &created), DM_E_BAD_ARGUMENT);
    EXPECT_EQ(store.CreateElement(root, "a<b", &created), DM_E_BAD_ARGUMENT);
    EXPECT_EQ(store.CreateElement(root, nullptr, &created), DM_E_BAD_ARGUMENT);

    // loading another document invalidates every handle but the document's
    store.LoadString("<IdsSignatureLib/>");
    EXPECT_EQ(store.OpenHandleCount(), 0u);
    // The old root handle must not lead to the root of the new document, although both have an
    // element in that place.
    EXPECT_EQ(store.GetChildCount(root, 0, &count, 0), DM_E_BAD_HANDLE);
    EXPECT_EQ(store.OpenRootElement() != DM_INVALID_HANDLE, true);

    // A store that has loaded nothing has a document but no root element.
    CXmlProfileStore empty;
    EXPECT_EQ(empty.OpenRootElement(), DM_INVALID_HANDLE);
}

TEST(XmlProfileStore, MalformedXmlNamesFileAndPosition) {
    // Lines and columns count from 1 and point at the spot where parsing stopped: in the first row
    // behind the "</" of the wrong end tag, in the second at the first character of the value that
    // is never closed, and in the last one past the nine characters of the text.
    struct Case {
        const char* xml;
        int line;
        int column;
    } cases[] = {
        {"<IdsSignatureLib>\n  <A>\n</IdsSignatureLib>\n", 3, 3},
        {"<IdsSignatureLib Name=\"x/>", 1, 24},
        {"<IdsSignatureLib>\n<A Name=x/>", 2, 9},
        {"", 1, 1},
        {"just text", 1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        CXmlProfileStore store;
        // A good document is loaded first, so that the check after the failure can tell that a
        // failed load leaves the old tree in place.
        store.LoadString("<IdsSignatureLib><Kept/></IdsSignatureLib>");
        try {
            store.LoadString(c.xml, "broken.xml");
            ADD_FAILURE() << "no error";
        } catch (const XmlProfileError& error) {
            EXPECT_EQ(error.File(), "broken.xml");
            EXPECT_EQ(error.Line(), c.line);
            EXPECT_EQ(error.Column(), c.column);
            std::string prefix =
                "broken.xml:" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": malformed XML: ";
            // Only the beginning is compared, since the parser's own wording follows it.
            EXPECT_EQ(std::string(error.what()).substr(0, prefix.size()), prefix) << error.what();
        }
        EXPECT_TRUE(store.Document().first_element_by_path("IdsSignatureLib/Kept"));  // unchanged
    }
}

// The text that GetElementText gives for an element.
std::string ElementText(CXmlProfileStore& store, DmHandle element) {
    uint32_t size = 0;
    if (store.GetElementText(element, 0, DM_TYPE_TEXT, &size, nullptr) != DM_OK) return "<no text>";
    // The size includes the terminator: "ab" gives 3, the string is made that long, and pop_back
    // then removes the zero at its end.
    std::string text(size, '\0');
    EXPECT_EQ(store.GetElementText(element, 0, DM_TYPE_TEXT, &size, text.data()), DM_OK);
    text.pop_back();
    return text;
}

TEST(XmlProfileStore, AnElementsTextIsAllOfItsCharacterData) {
    // The pieces of text and CDATA are joined in order; comments and processing instructions
    // vanish without leaving a blank. So "a", " ", "b" and " &A" become "a b &A". If only blanks
    // are left in total, there is no text. A child element may stand before or after the text, and
    // blanks on its far side are not added.
    struct Case {
        const char* content;  // of <IdsTrafficCondition>
        const char* text;
    } cases[] = {
        {"rule tcp, dest = (80)<!-- reviewed -->, content = \"attack\", msg = \"attack\"",
         "rule tcp, dest = (80), content = \"attack\", msg = \"attack\""},
        {"rule tcp, <![CDATA[content = \"<a&b>\"]]>, msg = x", "rule tcp, content = \"<a&b>\", msg = x"},
        {"a<?note x?>b", "ab"},
        {"a<!-- c --> <![CDATA[b]]> &amp;&#65;", "a b &A"},
        {" <!-- only blanks --> ", "<no text>"},
        {"<!-- c --> <?p?>x ", "x "},
        {"httpd.exe<DllAuthentication Enable=\"1\"/>", "httpd.exe"},  // a child after the text
        {"\n  httpd.exe\n  <DllAuthentication/>\n", "\n  httpd.exe\n  "},
        {"<DllAuthentication/>httpd.exe", "httpd.exe"},  // and before it
        {"<!-- nothing -->", "<no text>"},
        {"a & b; c&&d &#; e", "a & b; c&&d &#; e"},  // an '&' that starts no reference stays itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        CXmlProfileStore store;
        store.LoadString(std::string("<IdsSignatureLib><IdsTrafficCondition>") + c.content +
                         "</IdsTrafficCondition></IdsSignatureLib>");
        DmHandle condition = Child(store, store.OpenRootElement(), "IdsTrafficCondition");
        EXPECT_EQ(ElementText(store, condition), c.text);
        // and saving keeps it
        CXmlProfileStore again;
        again.LoadString(store.ToString());
        EXPECT_EQ(ElementText(again, Child(again, again.OpenRootElement(), "IdsTrafficCondition")), c.text);
    }
}

TEST(XmlProfileStore, MarkupThatWouldChangeATextIsAnErrorWithItsPosition) {
    static const char kRawZero[] = "<IdsSignatureLib><A>a\0b</A></IdsSignatureLib>";
    const std::string passwdEntity =
        "<!DOCTYPE IdsSignatureLib [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>\n";
    struct Case {
        std::string xml;
        int line;
        int column;
        const char* reason;
    } cases[] = {
        {"<IdsSignatureLib><A>rule<b/>more</A></IdsSignatureLib>", 1, 25,
         "child element <b> inside the text of <A>"},
        {"<IdsSignatureLib><A>rule<!-- c --><![CDATA[x]]><b/> more</A></IdsSignatureLib>", 1, 48,
         "child element <b> inside the text of <A>"},
        {"<IdsSignatureLib>\n  <A>a&#0;b</A>\n</IdsSignatureLib>", 2, 7, "zero character (&#0;)"},
        {"<IdsSignatureLib><A>a&#x00;</A></IdsSignatureLib>", 1, 22, "zero character (&#x00;)"},
        {"<IdsSignatureLib Name=\"a&#0;\"/>", 1, 25, "zero character (&#0;)"},
        {std::string(kRawZero, sizeof kRawZero - 1), 1, 22, "zero character"},
        {"<IdsSignatureLib><A>x &e; y</A></IdsSignatureLib>", 1, 23, "entity &e; is not expanded"},
        {"<!DOCTYPE IdsSignatureLib [<!ENTITY e \"v\">]>\n<IdsSignatureLib><A>&e;</A></IdsSignatureLib>", 2,
         21, "entity &e; is not expanded"},
        {passwdEntity + "<IdsSignatureLib>\n<A>&e;</A></IdsSignatureLib>", 3, 4,
         "entity &e; is not expanded"},
        {passwdEntity + "<IdsSignatureLib Name=\"&e;\"/>", 2, 24, "entity &e; is not expanded"},
        {"<IdsSignatureLib/>\n<Second/>", 2, 1, "second document element <Second>"},
        // references to what no XML document holds: a surrogate, beyond U+10FFFF, a control character
        {"<IdsSignatureLib>\n<A>ab&#xD800;</A></IdsSignatureLib>", 2, 6,
         "character reference to no XML character (&#xD800;)"},
        {"<IdsSignatureLib Name=\"&#x110000;\"/>", 1, 24,
         "character reference beyond U+10FFFF, the last character (&#x110000;)"},
        {"<IdsSignatureLib><A>&#18446744073709551617;</A></IdsSignatureLib>", 1, 21,
         "character reference beyond U+10FFFF"},
        {"<IdsSignatureLib><A>&#1;</A></IdsSignatureLib>", 1, 21, "character reference to no XML character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        CXmlProfileStore store;
        store.LoadString("<IdsSignatureLib><Kept/></IdsSignatureLib>");
        try {
            store.LoadString(c.xml, "hostile.xml");
            ADD_FAILURE() << "no error";
        } catch (const XmlProfileError& error) {
            EXPECT_EQ(error.File(), "hostile.xml");
            EXPECT_EQ(error.Line(), c.line);
            EXPECT_EQ(error.Column(), c.column);
            std::string prefix =
                "hostile.xml:" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": ";
            EXPECT_EQ(std::string(error.what()).rfind(prefix + c.reason, 0), 0u) << error.what();
            EXPECT_EQ(std::string(error.what()).find("root:"), std::string::npos);
        }
        EXPECT_TRUE(store.Document().first_element_by_path("IdsSignatureLib/Kept"));  // unchanged
    }
}

TEST(XmlProfileStore, CharacterReferencesToXmlCharactersAreRead) {
    CXmlProfileStore store;
    store.LoadString("<IdsSignatureLib><A>&#9;&#xD7FF;&#xE000;&#x10FFFF;&#65;</A></IdsSignatureLib>");
    EXPECT_EQ(ElementText(store, Child(store, store.OpenRootElement(), "A")),
              "\t\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"
              "A");
}

// A wide profile is refused by its encoding, not as a zero character; the held document stays.
TEST(XmlProfileStore, Utf16AndUtf32ProfilesAreRefusedByName) {
    auto widen = [](const std::string& ascii, int width, bool little, bool mark) {
        std::string out;
        auto put = [&](uint32_t code) {
            for (int i = 0; i < width; ++i) {
                const int shift = 8 * (little ? i : width - 1 - i);
                out += static_cast<char>((code >> shift) & 0xFF);
            }
        };
        if (mark) put(0xFEFF);
        for (char c : ascii) put(static_cast<unsigned char>(c));
        return out;
    };
    const std::string xml = "<?xml version=\"1.0\"?><IdsSignatureLib/>";
    const struct {
        int width;
        bool little, mark;
        const char* name;
    } cases[] = {
        {2, true, true, "UTF-16LE"},  {2, false, true, "UTF-16BE"}, {4, true, true, "UTF-32LE"},
        {4, false, true, "UTF-32BE"}, {2, true, false, "UTF-16LE"}, {4, false, false, "UTF-32BE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CXmlProfileStore store;
        store.LoadString("<IdsSignatureLib><Kept/></IdsSignatureLib>");
        try {
            store.LoadString(widen(xml, c.width, c.little, c.mark), "wide.xml");
            ADD_FAILURE() << "no error";
        } catch (const XmlProfileError& error) {
            EXPECT_EQ(std::string(error.what()), std::string("wide.xml: the profile is ") + c.name +
                                                     "; the store reads UTF-8 only: save it as UTF-8");
        }
        EXPECT_TRUE(store.Document().first_element_by_path("IdsSignatureLib/Kept"));
    }
}

TEST(XmlProfileStore, ExternalEntitiesAreNeverRead) {
    CXmlProfileStore store;
    // The entity is declared but not used: &amp;e; is an escaped ampersand followed by plain
    // characters, so the document loads and the text "&e;" must not be expanded in a second pass.
    store.LoadString(
        "<!DOCTYPE IdsSignatureLib [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
        "<IdsSignatureLib><A>kept &amp;e;</A></IdsSignatureLib>");
    EXPECT_EQ(ElementText(store, Child(store, store.OpenRootElement(), "A")), "kept &e;");
    EXPECT_EQ(store.ToString().find("root:"), std::string::npos) << store.ToString();
}

TEST(XmlProfileStore, UnreadableAndUnwritableFiles) {
    CXmlProfileStore store;
    // Only the path is needed: without a Write the file does not exist.
    TempFile missing("missing.xml");
    try {
        store.LoadFile(missing.path);
        ADD_FAILURE() << "no error";
    } catch (const XmlProfileError& error) {
        EXPECT_EQ(error.File(), missing.path);
        EXPECT_NE(std::string(error.what()).find("cannot read profile file '" + missing.path + "'"),
                  std::string::npos)
            << error.what();
    }
    TempFile broken("broken.xml");
    broken.Write("<IdsSignatureLib>\n<");
    try {
        store.LoadFile(broken.path);
        ADD_FAILURE() << "no error";
    } catch (const XmlProfileError& error) {
        EXPECT_EQ(std::string(error.what()).rfind(broken.path + ":2:", 0), 0u) << error.what();
    }
    // Failures to write use the same exception type as failures to read or parse.
    EXPECT_THROW(store.SaveFile("/nonexistent-directory/profile.xml"), XmlProfileError);
    try {  // a directory opens like a file but cannot be read
        store.LoadFile("/tmp");
        ADD_FAILURE() << "no error";
    } catch (const XmlProfileError& error) {
        EXPECT_EQ(std::string(error.what()), "cannot read profile file '/tmp': is a directory");
    }
}

TEST(FailingProfile, FailsTheChosenCallOnly) {
    CXmlProfileStore store;
    store.LoadString("<IdsSignatureLib A=\"1\" B=\"2\"/>");
    DmHandle root = store.OpenRootElement();
    CFailingProfile failing(&store);
    // The last argument picks which matching call fails, here the second read of "B". The first
    // one passes, the read of "A" does not count, the second "B" gives -7 and the third passes
    // again.
    failing.FailCall(DmCall::GetAttribute, "B", -7, 2);
    int32_t value = 0;
    uint32_t size = 4;
    EXPECT_EQ(failing.GetAttribute(root, 0, "B", DM_TYPE_INT, &size, &value), DM_OK);
    EXPECT_EQ(failing.GetAttribute(root, 0, "A", DM_TYPE_INT, &size, &value), DM_OK);
    // The earlier reads left a number here; it is cleared so that an output written by the failing
    // call would show.
    value = 0;
    EXPECT_EQ(failing.GetAttribute(root, 0, "B", DM_TYPE_INT, &size, &value), -7);
    EXPECT_EQ(value, 0);  // a failed call touches no output
    EXPECT_EQ(failing.GetAttribute(root, 0, "B", DM_TYPE_INT, &size, &value), DM_OK);

    // With no name and a count of 0 the failure is not used up: both calls below fail although
    // they are of different kinds, and this lasts until Clear.
    failing.FailCall(DmCall::Any, nullptr, -9, 0);
    uint32_t count = 0;
    EXPECT_EQ(failing.GetChildCount(root, 0, &count, 0), -9);
    DmHandle child = DM_INVALID_HANDLE;
    EXPECT_EQ(failing.CreateElement(root, "X", &child), -9);
    // Four attribute reads, one child count and one creation make 6 calls, failed ones included;
    // the failures are the one chosen read and the last two calls. Opening the root went straight
    // to the store and is not counted.
    EXPECT_EQ(failing.CallCount(), 6u);
    EXPECT_EQ(failing.FailureCount(), 3u);
    failing.Clear();
    EXPECT_EQ(failing.GetChildCount(root, 0, &count, 0), DM_CHILD_COUNT_OK);
}
