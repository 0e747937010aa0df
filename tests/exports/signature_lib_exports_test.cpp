// The signature library's factory and deleter as a host reaches them: through libvorlane.so and the
// public headers alone, with a tiny profile store of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vorlane/vorlane.h"

namespace {

// A minimal tree store: texts only (integers as decimal text), handles are node numbers + 1.
class CTinyProfile : public IProfileDM {
  public:
    // Children are indexes into m_nodes, one less than the handles that callers see.
    struct Node {
        std::string name;
        std::string text;
        std::map<std::string, std::string> attributes;
        std::vector<int> children;
    };

    CTinyProfile() { m_nodes.push_back(Node{"", "", {}, {}}); }  // the document, handle 1

    static constexpr DmHandle kDocument = 1;

    // The node is appended before At(parent) is taken, since push_back may move the nodes and
    // leave an earlier reference dangling. The new size is also the new handle: the first Add
    // after the document makes size 2, so index 1 and handle 2.
    DmHandle Add(DmHandle parent, const std::string& name, const std::string& text = "") {
        m_nodes.push_back(Node{name, text, {}, {}});
        At(parent).children.push_back(static_cast<int>(m_nodes.size()) - 1);
        return static_cast<DmHandle>(m_nodes.size());
    }
    // The reference holds only until the next Add. The handle is not range-checked, so a failed
    // lookup's DM_INVALID_HANDLE must not be passed in.
    Node& At(DmHandle handle) { return m_nodes[static_cast<size_t>(handle) - 1]; }
    // The child of parent with that name (first one), or -6.
    DmHandle Child(DmHandle parent, const std::string& name) {
        // Looks at direct children only, in the order they were added, so a later child with the
        // same name is not reachable by name, only through GetChildAt.
        for (int index : At(parent).children)
            if (m_nodes[static_cast<size_t>(index)].name == name) return index + 1;
        return DM_INVALID_HANDLE;
    }

    // Handles are plain numbers, so there is nothing to release.
    int32_t CloseElement(DmHandle) override { return 0; }
    int32_t CreateElement(DmHandle parent, const char* name, DmHandle* handle) override {
        *handle = Add(parent, name);
        return 0;
    }
    int32_t GetElementName(DmHandle handle, char* buffer, uint32_t* size) override {
        return Deliver(At(handle).name, buffer, size);
    }
    int32_t GetElementText(DmHandle handle, int32_t, int32_t, uint32_t* size, char* buffer) override {
        // Tested before the size query, so for an element without text the caller gets this code
        // and *size stays as it was.
        if (At(handle).text.empty()) return DM_E_EMPTY_VALUE;
        return Deliver(At(handle).text, buffer, size);
    }
    // The length decides where the text ends; no terminating zero is needed.
    int32_t SetElementText(DmHandle handle, int32_t, int32_t, uint32_t length, const char* text) override {
        At(handle).text.assign(text, length);
        return 0;
    }
    int32_t GetAttribute(DmHandle handle, int32_t, const char* name, int32_t type, uint32_t* size,
                         void* buffer) override {
        auto found = At(handle).attributes.find(name);
        if (found == At(handle).attributes.end()) return -105;
        // The integer is copied as four bytes without consulting size. The stored text must begin
        // with a number, or std::stoi throws.
        if (type == DM_TYPE_INT) {
            const int32_t value = std::stoi(found->second);
            std::memcpy(buffer, &value, sizeof(value));
            return 0;
        }
        return Deliver(found->second, static_cast<char*>(buffer), size);
    }
    int32_t SetAttribute(DmHandle handle, int32_t, const char* name, int32_t type, uint32_t size,
                         const void* buffer) override {
        int32_t value = 0;
        if (type == DM_TYPE_INT) std::memcpy(&value, buffer, sizeof(value));
        // Integers are kept as decimal text, so an attribute set as the integer 8 can be read back
        // as an integer or as the text "8". For integers, size is ignored.
        At(handle).attributes[name] =
            type == DM_TYPE_INT ? std::to_string(value) : std::string(static_cast<const char*>(buffer), size);
        return 0;
    }
    int32_t GetChildCount(DmHandle handle, int32_t, uint32_t* count, int32_t) override {
        *count = static_cast<uint32_t>(At(handle).children.size());
        // Success has its own code here, where the other methods return a literal 0.
        return DM_CHILD_COUNT_OK;
    }
    int32_t FindChildElement(DmHandle handle, int32_t, const char* name, uint32_t*,
                             DmHandle* child) override {
        *child = Child(handle, name);
        // On a miss, *child has already been overwritten with DM_INVALID_HANDLE.
        return *child == DM_INVALID_HANDLE ? -105 : 0;
    }
    int32_t GetChildAt(DmHandle handle, uint32_t index, DmHandle* child) override {
        // The index counts from 0: with two children, index 2 returns -109 and leaves *child
        // untouched.
        if (index >= At(handle).children.size()) return -109;
        *child = At(handle).children[index] + 1;
        return 0;
    }

  private:
    // Text out with its terminating zero; a size query (no buffer or size 0) learns the need.
    static int32_t Deliver(const std::string& text, char* buffer, uint32_t* size) {
        // The terminating zero counts: "HOST-1" needs 7 bytes, so a size of 6 returns -106 with
        // nothing written. Only a size query changes *size.
        const auto need = static_cast<uint32_t>(text.size() + 1);
        if (buffer == nullptr || *size == 0) {
            *size = need;
            return 0;
        }
        if (*size < need) return -106;
        std::memcpy(buffer, text.c_str(), need);
        return 0;
    }

    std::vector<Node> m_nodes;
};

// The literals join into one string. No line break separates the global heading from the group
// zone heading, and the comparison is exact.
const char kEmptyLibraryDump[] =
    "\n====== Ids Profile Dump ======"
    "\n====== Ids Global Dump ======"
    "====== IDS SignatureGroupZone Dump ======\n";

TEST(SignatureLibExports, CreateDumpAndDelete) {
    IIdsSignatureLib* library = TavCreateIdsSignatureLib();
    ASSERT_NE(library, nullptr);
    EXPECT_STREQ(library->Dump().c_str(), kEmptyLibraryDump);
    uint32_t version = 0;
    // Before an import there is no version to report, which is an error code, while the serial
    // number is an empty string and not null.
    EXPECT_EQ(library->GetVersion(&version), -2);
    EXPECT_STREQ(library->GetSerialNumber(), "");
    TavDeleteIdsSignatureLib(library);
    TavDeleteIdsSignatureLib(nullptr);  // does nothing
}

TEST(SignatureLibExports, ImportAndExportThroughTheHostStore) {
    CTinyProfile profile;
    const DmHandle root = profile.Add(CTinyProfile::kDocument, "IdsSignatureLib");
    profile.Add(root, "SerialNumber", "HOST-1");
    profile.Add(root, "Version", "1.1.0");
    const DmHandle global = profile.Add(root, "IdsGlobal");
    profile.Add(global, "IdsSignatureGroupZone");
    // The inner Add runs first and returns the handle of MacroZone, which becomes the parent of
    // Macro.
    const DmHandle macro = profile.Add(profile.Add(global, "MacroZone"), "Macro");
    profile.At(macro).attributes = {{"Name", "WEB"}, {"Content", "(80)"}};

    IIdsSignatureLib* library = TavCreateIdsSignatureLib();
    ASSERT_NE(library, nullptr);
    try {
        // Import takes the root element itself, whereas Export below takes the parent under which
        // it creates that element.
        library->Import(&profile, root);
    } catch (CWexException* e) {
        // A non-fatal failure, so the checks below still run and show how far the import came.
        ADD_FAILURE() << e->reason.c_str();
    }
    uint32_t version = 0;
    EXPECT_EQ(library->GetVersion(&version), 0);
    // "1.1.0" is packed with the first number in the top byte and the second in the next: 0x01,
    // 0x01, then zeros.
    EXPECT_EQ(version, 0x01010000u);
    EXPECT_STREQ(library->GetSerialNumber(), "HOST-1");
    IMacroZone* macros = nullptr;
    ASSERT_EQ(library->GetIdsGlobal()->GetMacroZone(&macros), 0);
    ASSERT_EQ(macros->GetMacroCount(), 1u);
    EXPECT_STREQ(macros->GetMacroAt(0)->GetMacroName(), "WEB");

    // A separate store, so whatever is found in it was written by Export and is not left from the
    // input.
    CTinyProfile exported;
    library->Export(&exported, CTinyProfile::kDocument);
    const DmHandle exportedRoot = exported.Child(CTinyProfile::kDocument, "IdsSignatureLib");
    ASSERT_NE(exportedRoot, DM_INVALID_HANDLE);
    // Export turns the packed number back into the dotted text that was imported.
    EXPECT_EQ(exported.At(exported.Child(exportedRoot, "Version")).text, "1.1.0");
    EXPECT_EQ(exported.At(exported.Child(exportedRoot, "SerialNumber")).text, "HOST-1");
    TavDeleteIdsSignatureLib(library);
}

TEST(SignatureLibExports, FailuresReachTheHostAsWexExceptions) {
    CTinyProfile profile;
    // The element exists but has the wrong name, so the import fails on the name and not on an
    // invalid handle.
    const DmHandle wrong = profile.Add(CTinyProfile::kDocument, "Profile");
    IIdsSignatureLib* library = TavCreateIdsSignatureLib();
    ASSERT_NE(library, nullptr);
    try {
        library->Import(&profile, wrong);
        ADD_FAILURE() << "no throw";
    } catch (CWexException* caught) {
        ASSERT_NE(caught, nullptr);
        EXPECT_STREQ(caught->reason.c_str(),
                     "fail to import from Ids profile because <IdsSignatureLib> is missing ");
        // The file field carries the profile's name here, not a source path.
        EXPECT_STREQ(caught->file.c_str(), "IdsSignatureLib");
        caught->Delete();
    }
    // A failed import leaves the library with its owner, who still has to delete it.
    TavDeleteIdsSignatureLib(library);
}

}  // namespace
