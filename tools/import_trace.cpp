// CImportTrace: the last read of an import, turned into the element it is about.
#include "tools/import_trace.h"

#include <cstring>

namespace {

// Sits between the library's import and the XML store, passes reads on unchanged and keeps a note
// of the latest one. Each noted read overwrites the node, the kind of read and the name, so after
// a failed import they describe where it stopped. LastPlace turns that note into words and climbs
// from the node to the enclosing profile object. The store and its document must still exist at
// that point, since values are looked up again then.
constexpr size_t kShownValue = 80;  // bytes of a value shown in a message

std::string Shown(const char* value) {
    std::string text(value);
    // A value of 80 bytes is shown whole; one of 81 becomes its first 80 bytes and "...".
    if (text.size() > kShownValue) text = text.substr(0, kShownValue) + "...";
    return text;
}

// All character data of an element (its texts and CDATA sections).
std::string TextOf(pugi::xml_node element) {
    // Only direct children count: for a<b>x</b>c the result is "ac".
    std::string text;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) text += child.value();
    }
    return text;
}

// The kind of profile object an element is, or "".
const char* SubjectOf(pugi::xml_node element) {
    const char* name = element.name();
    if (std::strcmp(name, "IdsSignature") == 0) return "signature";
    if (std::strcmp(name, "IdsSignatureGroup") == 0) return "group";
    if (std::strcmp(name, "Macro") == 0) return "macro";
    if (std::strcmp(name, "ApplicationGroup") == 0) return "application group";
    // Tested last, so an element with one of the names above keeps its own kind even inside an
    // ApplicationGroup; other direct children are items whatever they are called.
    if (std::strcmp(element.parent().name(), "ApplicationGroup") == 0) return "application item";
    return "";
}

}  // namespace

void CImportTrace::Remember(DmHandle handle, Read read, const char* name) {
    pugi::xml_node node = m_store.NodeOf(handle);
    // A handle that leads to no node leaves the previous note standing.
    if (!node) return;
    m_node = node;
    m_read = read;
    m_name = name;
}

int32_t CImportTrace::GetElementText(DmHandle handle, int32_t reserved, int32_t type, uint32_t* size,
                                     char* buffer) {
    // Noted whatever the store answers, because the import may also refuse a value that was read
    // successfully.
    Remember(handle, Read::kText, nullptr);
    return m_store.GetElementText(handle, reserved, type, size, buffer);
}

int32_t CImportTrace::GetAttribute(DmHandle handle, int32_t reserved, const char* name, int32_t type,
                                   uint32_t* size, void* buffer) {
    Remember(handle, Read::kAttribute, name);
    return m_store.GetAttribute(handle, reserved, name, type, size, buffer);
}

int32_t CImportTrace::FindChildElement(DmHandle handle, int32_t reserved, const char* name,
                                       uint32_t* position, DmHandle* child) {
    const int32_t result = m_store.FindChildElement(handle, reserved, name, position, child);
    // Noted only after a vain search, on the parent that was searched. A child that was found
    // leaves the earlier note alone.
    if (result == DM_E_NOT_FOUND) Remember(handle, Read::kMissingChild, name);
    return result;
}

ImportPlace CImportTrace::LastPlace() const {
    ImportPlace place;
    if (!m_node) return place;
    place.node = m_node;
    switch (m_read) {
        case Read::kAttribute:
            // An attribute that is absent is reported as missing, so it differs from one that is
            // present but empty.
            if (pugi::xml_attribute attribute = m_node.attribute(m_name))
                place.what = std::string(m_name) + "=\"" + Shown(attribute.value()) + "\"";
            else
                place.what = std::string("no ") + m_name + " attribute";
            break;
        case Read::kText:
            place.what =
                "<" + std::string(m_node.name()) + "> text \"" + Shown(TextOf(m_node).c_str()) + "\"";
            break;
        case Read::kMissingChild:
            place.what = "no <" + std::string(m_name) + "> element";
            break;
        case Read::kNone:
            break;
    }
    // Starts at the node itself, so a signature's own attribute names that signature, and a read
    // deeper inside finds the nearest enclosing object. The climb ends at the document node, which
    // is not an element; then subject, name and id stay empty.
    for (pugi::xml_node element = m_node; element && element.type() == pugi::node_element;
         element = element.parent()) {
        const char* subject = SubjectOf(element);
        if (*subject == '\0') continue;
        place.subject = subject;
        // An application item is named by its text, the other kinds by their Name attribute; a
        // missing attribute gives an empty string.
        place.name =
            place.subject == "application item" ? TextOf(element) : element.attribute("Name").value();
        place.id = element.attribute("Id").value();
        break;
    }
    return place;
}
