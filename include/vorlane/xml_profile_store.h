// CXmlProfileStore: the profile store (IProfileDM) that the CLI, the tests and the examples hand to the
// model, kept as an XML document that a user can edit. It ships as its own library beside libvorlane:
// libvorlane-xml (CMake target Vorlane::xml, pkg-config module vorlane-xml; it needs pugixml). A host
// loads a profile with
//     CXmlProfileStore store;
//     store.LoadFile("profile.xml");                      // throws XmlProfileError
//     library->Import(&store, store.OpenRootElement());   // library from TavCreateIdsSignatureLib()
//     if (store.RanOutOfMemory()) ...                      // the import holds a part: discard it
// A profile's elements, attributes and texts are the XML's own; its document element is
// "IdsSignatureLib". Values are typed by the way they are read:
//   integer (type 0): decimal text of a signed 32-bit value; written as decimal text.
//   bytes (type 1):   two hexadecimal digits per byte (either case); written in upper case.
//   text (type 2):    the text itself.
//
// Results (0 on success; the codes are those of vorlane/profile_dm.h):
//   any operation: -102 for an unknown or closed handle, -107 for a null pointer where one is needed, a
//     name that is not an XML name, an unknown value type, or a reserved argument that is not 0.
//   GetAttribute: -105 when the attribute is absent. Integer: -104 for text that is not a 32-bit
//     integer ("12a", " 1", "0x10", "2147483648"), -108 for the empty text, -106 when size is below 4.
//     Bytes: the value must hold exactly size bytes; with no buffer size receives the byte count;
//     -104 for other digits or another count, -108 for the empty text. Text: with size 0 or no buffer,
//     size receives the need (length + 1) and the answer is 0; a smaller size answers -106 and the need;
//     an empty attribute value is the text "" (need 1).
//   GetElementText: text only (type 2). An element without text answers -108 and size 0; otherwise as
//     a text attribute. The text is all of the element's character data, texts and CDATA sections in
//     order (comments and processing instructions are skipped); blanks that only indent child elements
//     or comments are no part of it.
//   SetElementText: text only; length 0 removes the element's text.
//   SetAttribute: integers need size 4; texts with a zero byte inside their length answer -107.
//   CreateElement: -107 for a second document element.
//   GetElementName: -106 (size receives the need) when the name does not fit; the document's name is "".
//   GetChildCount: -110 for a successful count (child elements only; comments and text are not counted).
//   FindChildElement: searches the child elements from index *position on (null position: from 0);
//     on success *position is the index found; -105 when there is none.
//   GetChildAt: -109 for an index not below the count.
//   CloseElement: the document handle stays valid (answer 0).
//   Any operation that runs out of memory answers -107 and changes nothing (RanOutOfMemory tells).
// Loading a document invalidates every handle but the document's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <pugixml.hpp>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "vorlane/profile_dm.h"

#if defined(_WIN32)
#define VORLANE_XML_API
#else
#define VORLANE_XML_API __attribute__((visibility("default")))
#endif

// A profile that cannot be read or written, that is not well-formed XML, that is not UTF-8 (a UTF-16 or
// UTF-32 text is refused by name: save it as UTF-8), or whose markup would change what a text says: a
// child element between two pieces of a text, a zero character (raw or &#0;), a character reference
// to no XML character (&#xD800;, &#x110000;, &#1;), an
// entity other than the five predefined ones (declared entities are never expanded, external ones never
// read), a second document element. The message names the file and the position
// ("profile.xml:3:17: malformed XML: ...", "profile.xml:5:40: entity &e; is not expanded ...").
class VORLANE_XML_API XmlProfileError : public std::runtime_error {
  public:
    XmlProfileError(const std::string& message, std::string file, int line, int column);

    const std::string& File() const { return m_file; }
    int Line() const { return m_line; }      // 1-based; 0 when there is no position
    int Column() const { return m_column; }  // 1-based byte column; 0 when there is no position

  private:
    std::string m_file;
    int m_line;
    int m_column;
};

class VORLANE_XML_API CXmlProfileStore : public IProfileDM {
  public:
    CXmlProfileStore();  // an empty document
    CXmlProfileStore(const CXmlProfileStore&) = delete;
    CXmlProfileStore& operator=(const CXmlProfileStore&) = delete;

    // Replace the document; on failure (XmlProfileError, or std::bad_alloc when memory runs out at any
    // point of the load) the document held stays as it was, whole.
    void LoadFile(const std::string& path);
    void LoadString(const std::string& xml, const std::string& sourceName = "<string>");
    // Throws XmlProfileError when the file cannot be written.
    void SaveFile(const std::string& path) const;
    std::string ToString() const;

    // The handle of the document node, under which the document element sits. Always valid.
    DmHandle DocumentHandle() const { return kDocumentHandle; }
    // A new handle on the document element (the caller closes it), or DM_INVALID_HANDLE when there is none.
    DmHandle OpenRootElement();
    // Handles handed out and not closed yet (the document handle not counted).
    size_t OpenHandleCount() const { return m_handles.size(); }
    // The document itself, for a host that looks up or edits elements directly. Edit through a
    // reference taken after the store's last call: taking it makes the store forget the child lists it
    // remembers.
    pugi::xml_document& Document() {
        ForgetChildElements();
        return m_document;
    }
    const pugi::xml_document& Document() const { return m_document; }
    // The node a handle stands for (empty for an unknown handle); it stays valid after the handle is
    // closed, until the next load. Its offset_debug() is its byte offset in the text loaded last.
    pugi::xml_node NodeOf(DmHandle handle) const { return Node(handle); }
    // Whether an operation of the interface ran out of memory since the last load: its answer (-107)
    // then says nothing about the profile.
    bool RanOutOfMemory() const { return m_outOfMemory; }

    int32_t CloseElement(DmHandle handle) override;
    int32_t CreateElement(DmHandle parent, const char* name, DmHandle* handle) override;
    int32_t GetElementName(DmHandle handle, char* buffer, uint32_t* size) override;
    int32_t GetElementText(DmHandle handle, int32_t reserved, int32_t type, uint32_t* size,
                           char* buffer) override;
    int32_t SetElementText(DmHandle handle, int32_t reserved, int32_t type, uint32_t length,
                           const char* text) override;
    int32_t GetAttribute(DmHandle handle, int32_t reserved, const char* name, int32_t type, uint32_t* size,
                         void* buffer) override;
    int32_t SetAttribute(DmHandle handle, int32_t reserved, const char* name, int32_t type, uint32_t size,
                         const void* buffer) override;
    int32_t GetChildCount(DmHandle handle, int32_t reserved, uint32_t* count, int32_t reserved2) override;
    int32_t FindChildElement(DmHandle handle, int32_t reserved, const char* name, uint32_t* position,
                             DmHandle* child) override;
    int32_t GetChildAt(DmHandle handle, uint32_t index, DmHandle* child) override;

  private:
    static constexpr DmHandle kDocumentHandle = 1;

    void Parse(const char* data, size_t size, const std::string& sourceName);
    // Runs an operation of the interface; running out of memory answers -107 and is remembered.
    template <class Operation>
    int32_t Guarded(Operation&& operation) {
        try {
            return operation();
        } catch (const std::bad_alloc&) {
            return OutOfMemoryResult();
        }
    }
    int32_t OutOfMemoryResult();
    pugi::xml_node Node(DmHandle handle) const;
    DmHandle Open(pugi::xml_node node);
    // The child elements of node. The lists of the few elements asked last are kept, so that a walk by
    // rising index or position costs O(1) per call, also when the walk of each child's own children
    // comes in between; every change of the tree forgets them.
    const std::vector<pugi::xml_node>& ChildElements(pugi::xml_node node);
    void ForgetChildElements();
    struct CHILD_LIST {
        pugi::xml_node parent;  // none: the entry is free
        std::vector<pugi::xml_node> elements;
        uint64_t lastUse = 0;
    };

    pugi::xml_document m_document;
    std::unordered_map<DmHandle, pugi::xml_node> m_handles;
    DmHandle m_nextHandle = kDocumentHandle + 1;
    std::array<CHILD_LIST, 8> m_childLists;  // one per level of a nested walk is enough
    uint64_t m_useClock = 0;
    bool m_outOfMemory = false;
};
