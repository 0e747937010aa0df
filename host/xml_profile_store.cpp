// CXmlProfileStore: the XML profile store. Handles map to document nodes; typed values are kept as the
// plain text of attributes and elements and converted on every read and write (see the header).
#include "vorlane/xml_profile_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <new>
#include <ostream>
#include <sstream>
#include <utility>

namespace {

// Every text piece is kept, blanks too: an element's text is all of its character data. The blanks
// between child elements (indentation) are dropped after the load.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_comments | pugi::parse_ws_pcdata;
// The same tree with texts and attribute values exactly as written, for the reference checks.
constexpr unsigned kRawParseOptions =
    kParseOptions &
    ~(pugi::parse_escapes | pugi::parse_eol | pugi::parse_wconv_attribute | pugi::parse_wnorm_attribute);

bool IsNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool IsNameChar(unsigned char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// name -> start { char }: what can be written as an element or attribute name and read back.
bool IsXmlName(const char* name) {
    if (name == nullptr || !IsNameStart(static_cast<unsigned char>(name[0]))) return false;
    for (const char* c = name + 1; *c != '\0'; ++c) {
        if (!IsNameChar(static_cast<unsigned char>(*c))) return false;
    }
    return true;
}

// integer -> [ '-' | '+' ] digit { digit }, within the signed 32-bit range.
int32_t ParseInteger(const char* text, int32_t* value) {
    if (*text == '\0') return DM_E_EMPTY_VALUE;
    const char* c = text;
    bool negative = *c == '-';
    if (*c == '-' || *c == '+') ++c;
    if (*c == '\0') return DM_E_WRONG_TYPE;
    int64_t magnitude = 0;
    for (; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return DM_E_WRONG_TYPE;
        magnitude = magnitude * 10 + (*c - '0');
        if (magnitude > int64_t{std::numeric_limits<int32_t>::max()} + 1) return DM_E_WRONG_TYPE;
    }
    int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > std::numeric_limits<int32_t>::max()) return DM_E_WRONG_TYPE;
    *value = static_cast<int32_t>(signedValue);
    return DM_OK;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// bytes -> { hex hex }: the byte count, or a negative result.
int64_t CountHexBytes(const char* text) {
    size_t length = std::strlen(text);
    if (length == 0) return DM_E_EMPTY_VALUE;
    if (length % 2 != 0) return DM_E_WRONG_TYPE;
    for (size_t i = 0; i < length; ++i) {
        if (HexDigit(text[i]) < 0) return DM_E_WRONG_TYPE;
    }
    return static_cast<int64_t>(length / 2);
}

std::string FormatHex(const uint8_t* bytes, uint32_t size) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 2);
    for (uint32_t i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

// Copies text with its terminating zero into buffer when *size allows; *size receives the need.
int32_t DeliverText(const char* text, uint32_t* size, char* buffer) {
    size_t need = std::strlen(text) + 1;
    if (need > std::numeric_limits<uint32_t>::max()) return DM_E_BAD_ARGUMENT;
    uint32_t capacity = *size;
    *size = static_cast<uint32_t>(need);
    if (buffer == nullptr || capacity == 0) return DM_OK;
    if (capacity < need) return DM_E_BUFFER_TOO_SMALL;
    std::memcpy(buffer, text, need);
    return DM_OK;
}

int32_t ReadInteger(const char* text, uint32_t* size, void* buffer) {
    if (buffer == nullptr) return DM_E_BAD_ARGUMENT;
    int32_t value = 0;
    int32_t result = ParseInteger(text, &value);
    if (result != DM_OK) return result;
    if (*size < sizeof(value)) {
        *size = sizeof(value);
        return DM_E_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, &value, sizeof(value));
    *size = sizeof(value);
    return DM_OK;
}

int32_t ReadBytes(const char* text, uint32_t* size, void* buffer) {
    int64_t count = CountHexBytes(text);
    if (count < 0) return static_cast<int32_t>(count);
    if (buffer == nullptr) {
        *size = static_cast<uint32_t>(count);
        return DM_OK;
    }
    if (count != *size) return DM_E_WRONG_TYPE;
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (int64_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(HexDigit(text[2 * i]) * 16 + HexDigit(text[2 * i + 1]));
    }
    return DM_OK;
}

// The text a typed value is stored as; false for a value that cannot be written.
bool FormatValue(int32_t type, uint32_t size, const void* buffer, std::string* text) {
    if (buffer == nullptr && size != 0) return false;
    switch (type) {
        case DM_TYPE_INT: {
            if (size != sizeof(int32_t)) return false;
            int32_t value = 0;
            std::memcpy(&value, buffer, sizeof(value));
            *text = std::to_string(value);
            return true;
        }
        case DM_TYPE_BYTES:
            *text = FormatHex(static_cast<const uint8_t*>(buffer), size);
            return true;
        case DM_TYPE_TEXT:
            if (size != 0 && std::memchr(buffer, '\0', size) != nullptr) return false;
            text->assign(static_cast<const char*>(buffer), size);
            return true;
        default:
            return false;
    }
}

bool IsTextNode(pugi::xml_node node) {
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

void RemoveText(pugi::xml_node element) {
    for (pugi::xml_node child = element.first_child(); child;) {
        pugi::xml_node next = child.next_sibling();
        if (IsTextNode(child)) element.remove_child(child);
        child = next;
    }
}

// Writes the document as indented UTF-8. The parser turns a raw carriage return into a line feed, so
// the writer escapes the ones that element texts hold (attribute values are escaped already; after a
// load no other raw carriage return is left in the tree).
class CCarriageReturnEscaper : public pugi::xml_writer {
  public:
    explicit CCarriageReturnEscaper(std::ostream& output) : m_output(output) {}
    void write(const void* data, size_t size) override {
        const char* bytes = static_cast<const char*>(data);
        for (size_t i = 0; i < size; ++i) {
            if (bytes[i] == '\r') {
                m_output << "&#13;";
            } else {
                m_output.put(bytes[i]);
            }
        }
    }

  private:
    std::ostream& m_output;
};

void Save(const pugi::xml_document& document, std::ostream& output) {
    CCarriageReturnEscaper writer(output);
    document.save(writer, "  ", pugi::format_default, pugi::encoding_utf8);
}

// 1-based line and byte column of offset in data.
std::pair<int, int> PositionOf(const char* data, size_t size, ptrdiff_t offset) {
    size_t end = offset < 0 ? 0 : std::min(static_cast<size_t>(offset), size);
    int line = 1;
    int column = 1;
    for (size_t i = 0; i < end; ++i) {
        if (data[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

// A place in the document that the store refuses to load, and why.
struct MarkupFault {
    ptrdiff_t offset = -1;  // byte offset in the document; -1: none
    std::string reason;
};

bool IsBlankText(const char* text) {
    return text[std::strspn(text, " \t\r\n")] == '\0';
}

// A name from the document as a message shows it: cut after 64 bytes.
std::string Shown(const std::string& name) {
    constexpr size_t kShownName = 64;
    return name.size() <= kShownName ? name : name.substr(0, kShownName) + "...";
}

// Char ::= #x9 | #xA | #xD | [#x20-#xD7FF] | [#xE000-#xFFFD] | [#x10000-#x10FFFF]
bool IsXmlCharacter(uint32_t code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// Why a character reference ("#65", "#x41") names no character the document may hold, or null (also
// for a name that is no reference at all).
const char* CharacterReferenceProblem(const std::string& name) {
    const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    const std::string digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return nullptr;  // "&#;" is no reference: the parser keeps it as written
    uint32_t code = 0;
    for (char digit : digits) {
        const int value = hex ? HexDigit(digit) : (digit >= '0' && digit <= '9' ? digit - '0' : -1);
        if (value < 0) return nullptr;  // nor is "&#12a;"
        code = code * (hex ? 16 : 10) + static_cast<uint32_t>(value);
        if (code > 0x10FFFF) return "character reference beyond U+10FFFF, the last character";
    }
    if (code == 0) return "zero character";
    return IsXmlCharacter(code) ? nullptr : "character reference to no XML character";
}

// The first reference in raw (unexpanded) text that the parser would not expand into what the author
// means: a character reference to zero or to no XML character (a surrogate, a code beyond U+10FFFF, a
// control character), or an entity other than the five predefined ones (declared
// entities are never expanded and external ones never fetched). Position: offset into text.
MarkupFault FirstBadReference(const char* text) {
    static const char* const kPredefined[] = {"lt", "gt", "amp", "apos", "quot"};
    for (const char* at = std::strchr(text, '&'); at != nullptr; at = std::strchr(at + 1, '&')) {
        // a reference is '&', an optional '#', name characters and ';'; any other '&' is a literal
        const char* end = at + 1;
        if (*end == '#') ++end;
        while (IsNameChar(static_cast<unsigned char>(*end))) ++end;
        if (*end != ';' || end == at + 1) continue;
        std::string name(at + 1, end);
        if (name[0] == '#') {
            if (const char* problem = CharacterReferenceProblem(name); problem != nullptr)
                return {at - text, problem + (" (&" + Shown(name) + ";)")};
            continue;
        }
        bool predefined = false;
        for (const char* known : kPredefined) predefined = predefined || name == known;
        if (!predefined) {
            return {at - text, "entity &" + Shown(name) +
                                   "; is not expanded (only &lt; &gt; &amp; &apos; &quot; and "
                                   "character references are)"};
        }
    }
    return {};
}

// Checks the raw tree: references in texts and attribute values.
MarkupFault FirstBadReferenceInTree(const pugi::xml_document& raw) {
    std::vector<pugi::xml_node> pending{raw};
    while (!pending.empty()) {
        pugi::xml_node node = pending.back();
        pending.pop_back();
        if (node.type() == pugi::node_pcdata) {
            MarkupFault fault = FirstBadReference(node.value());
            if (fault.offset >= 0) return {node.offset_debug() + fault.offset, fault.reason};
        }
        for (pugi::xml_attribute attribute : node.attributes()) {
            MarkupFault fault = FirstBadReference(attribute.value());
            // the value lies in the parse buffer behind the element's name
            if (fault.offset >= 0) {
                return {node.offset_debug() + (attribute.value() - node.name()) + fault.offset, fault.reason};
            }
        }
        for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
            pending.push_back(child);
        }
    }
    return {};
}

// The document parsed once more with texts and attribute values as written, and checked for references.
MarkupFault FirstBadReference(const char* data, size_t size) {
    pugi::xml_document raw;
    pugi::xml_parse_result result = raw.load_buffer(data, size, kRawParseOptions, pugi::encoding_auto);
    if (result.status == pugi::status_out_of_memory) throw std::bad_alloc();
    // the same bytes parsed without conversions: only memory can make this parse fail
    if (!result)
        return {static_cast<ptrdiff_t>(result.offset), std::string("malformed XML: ") + result.description()};
    return FirstBadReferenceInTree(raw);
}

// The name of a UTF-16 or UTF-32 encoding that the data starts in (by its byte-order mark, or by a
// "<" of that width), or null.
const char* WideEncoding(const char* data, size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    auto startsWith = [&](std::initializer_list<unsigned char> prefix) {
        return size >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes);
    };
    if (startsWith({0xFF, 0xFE, 0x00, 0x00}) || startsWith({0x3C, 0x00, 0x00, 0x00})) return "UTF-32LE";
    if (startsWith({0x00, 0x00, 0xFE, 0xFF}) || startsWith({0x00, 0x00, 0x00, 0x3C})) return "UTF-32BE";
    if (startsWith({0xFF, 0xFE}) || startsWith({0x3C, 0x00})) return "UTF-16LE";
    if (startsWith({0xFE, 0xFF}) || startsWith({0x00, 0x3C})) return "UTF-16BE";
    return nullptr;
}

bool HasChildElement(pugi::xml_node node) {
    return node.find_child([](pugi::xml_node child) { return child.type() == pugi::node_element; });
}

bool IsTextPiece(pugi::xml_node node) {  // CDATA, or text that is more than blanks
    return node.type() == pugi::node_cdata ||
           (node.type() == pugi::node_pcdata && !IsBlankText(node.value()));
}

// Drops the blanks that are no part of an element's text: those around child elements outside the
// text (indentation), and those of an element whose children are blanks and comments only (as saving
// indents them). A single blank child is the text.
void DropIndentation(pugi::xml_node node, pugi::xml_node first, pugi::xml_node last) {
    if (!first && !HasChildElement(node) && node.first_child() == node.last_child()) return;
    bool inside = false;  // between the first and the last text piece
    for (pugi::xml_node child = node.first_child(); child;) {
        pugi::xml_node next = child.next_sibling();
        if (child == first) inside = true;
        if (!inside && child.type() == pugi::node_pcdata) node.remove_child(child);
        if (child == last) inside = false;
        child = next;
    }
}

// Checks the structure of the parsed tree: one document element, and no child element between two
// pieces of an element's text (it would cut the text short; a child before or after the whole text
// is part of the profile's form).
MarkupFault CheckStructure(pugi::xml_document& document) {
    pugi::xml_node other = document.document_element().next_sibling();
    while (other && other.type() != pugi::node_element) other = other.next_sibling();
    if (other)
        return {other.offset_debug() - 1, "second document element <" + std::string(other.name()) + ">"};
    std::vector<pugi::xml_node> pending{document};
    while (!pending.empty()) {
        pugi::xml_node node = pending.back();
        pending.pop_back();
        pugi::xml_node first = node.find_child(IsTextPiece);
        pugi::xml_node last = node.last_child();
        while (last && !IsTextPiece(last)) last = last.previous_sibling();
        for (pugi::xml_node child = first; child && child != last; child = child.next_sibling()) {
            if (child.type() == pugi::node_element) {
                return {child.offset_debug() - 1, "child element <" + std::string(child.name()) +
                                                      "> inside the text of <" + node.name() + ">"};
            }
        }
        DropIndentation(node, first, last);
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element) pending.push_back(child);
        }
    }
    return {};
}

// All character data of an element, texts and CDATA sections in order.
std::string ElementText(pugi::xml_node node) {
    std::string text;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (IsTextNode(child)) text += child.value();
    }
    return text;
}

}  // namespace

XmlProfileError::XmlProfileError(const std::string& message, std::string file, int line, int column)
    : std::runtime_error(message), m_file(std::move(file)), m_line(line), m_column(column) {}

CXmlProfileStore::CXmlProfileStore() = default;

void CXmlProfileStore::LoadFile(const std::string& path) {
    std::ifstream input(path, std::ios::binary);
    if (!input) {
        int error = errno;
        throw XmlProfileError("cannot read profile file '" + path + "': " + std::strerror(error), path, 0, 0);
    }
    std::string data;
    char chunk[65536];
    // a directory opens, but its reading fails (the stream turns bad)
    while (input.read(chunk, sizeof chunk) || input.gcount() > 0) {
        data.append(chunk, static_cast<size_t>(input.gcount()));
    }
    if (input.bad()) {
        const char* reason = std::filesystem::is_directory(path) ? ": is a directory" : "";
        throw XmlProfileError("cannot read profile file '" + path + "'" + reason, path, 0, 0);
    }
    Parse(data.data(), data.size(), path);
}

void CXmlProfileStore::LoadString(const std::string& xml, const std::string& sourceName) {
    Parse(xml.data(), xml.size(), sourceName);
}

void CXmlProfileStore::Parse(const char* data, size_t size, const std::string& sourceName) {
    auto fail = [&](ptrdiff_t offset, const std::string& reason) {
        auto [line, column] = PositionOf(data, size, offset);
        std::ostringstream message;
        message << sourceName << ":" << line << ":" << column << ": " << reason;
        throw XmlProfileError(message.str(), sourceName, line, column);
    };
    if (const char* encoding = WideEncoding(data, size); encoding != nullptr) {
        throw XmlProfileError(
            sourceName + ": the profile is " + encoding + "; the store reads UTF-8 only: save it as UTF-8",
            sourceName, 0, 0);
    }
    if (const void* zero = std::memchr(data, '\0', size))
        fail(static_cast<const char*>(zero) - data, "zero character");
    pugi::xml_document parsed;
    pugi::xml_parse_result result = parsed.load_buffer(data, size, kParseOptions, pugi::encoding_auto);
    if (result.status == pugi::status_out_of_memory) throw std::bad_alloc();
    if (!result) fail(result.offset, std::string("malformed XML: ") + result.description());
    MarkupFault fault = FirstBadReference(data, size);
    if (fault.offset < 0) fault = CheckStructure(parsed);
    if (fault.offset >= 0) fail(fault.offset, fault.reason);
    // a move keeps every node (a copy would allocate again, and may fail half-way) and the parse
    // buffer that element positions point into
    m_document = std::move(parsed);
    m_handles.clear();
    ForgetChildElements();
    m_outOfMemory = false;
}

void CXmlProfileStore::SaveFile(const std::string& path) const {
    std::ofstream output(path, std::ios::binary | std::ios::trunc);
    if (output) {
        Save(m_document, output);
        output.flush();
    }
    if (!output) {
        int error = errno;
        throw XmlProfileError("cannot write profile file '" + path + "': " + std::strerror(error), path, 0,
                              0);
    }
}

std::string CXmlProfileStore::ToString() const {
    std::ostringstream output;
    Save(m_document, output);
    return output.str();
}

DmHandle CXmlProfileStore::OpenRootElement() {
    pugi::xml_node root = m_document.document_element();
    return root ? Open(root) : DM_INVALID_HANDLE;
}

pugi::xml_node CXmlProfileStore::Node(DmHandle handle) const {
    if (handle == kDocumentHandle) return m_document;
    auto found = m_handles.find(handle);
    return found == m_handles.end() ? pugi::xml_node() : found->second;
}

DmHandle CXmlProfileStore::Open(pugi::xml_node node) {
    // handles count up from 2 and wrap around past those still open; -6 never comes up
    while (m_nextHandle <= kDocumentHandle || m_handles.count(m_nextHandle) != 0) {
        m_nextHandle =
            m_nextHandle == std::numeric_limits<DmHandle>::max() ? kDocumentHandle + 1 : m_nextHandle + 1;
    }
    DmHandle handle = m_nextHandle;
    m_nextHandle = handle == std::numeric_limits<DmHandle>::max() ? kDocumentHandle + 1 : handle + 1;
    m_handles.emplace(handle, node);
    return handle;
}

int32_t CXmlProfileStore::CloseElement(DmHandle handle) {
    if (handle == kDocumentHandle) return DM_OK;
    return m_handles.erase(handle) != 0 ? DM_OK : DM_E_BAD_HANDLE;
}

int32_t CXmlProfileStore::CreateElement(DmHandle parent, const char* name, DmHandle* handle) {
    return Guarded([&]() -> int32_t {
        pugi::xml_node node = Node(parent);
        if (!node) return DM_E_BAD_HANDLE;
        if (handle == nullptr || !IsXmlName(name)) return DM_E_BAD_ARGUMENT;
        if (node.type() == pugi::node_document && m_document.document_element()) return DM_E_BAD_ARGUMENT;
        ForgetChildElements();
        pugi::xml_node child = node.append_child(name);
        if (!child) return OutOfMemoryResult();
        try {
            *handle = Open(child);
        } catch (const std::bad_alloc&) {
            node.remove_child(child);  // no element without a handle
            throw;
        }
        return DM_OK;
    });
}

int32_t CXmlProfileStore::GetElementName(DmHandle handle, char* buffer, uint32_t* size) {
    pugi::xml_node node = Node(handle);
    if (!node) return DM_E_BAD_HANDLE;
    if (buffer == nullptr || size == nullptr) return DM_E_BAD_ARGUMENT;
    uint32_t capacity = *size;
    int32_t result = DeliverText(node.name(), size, nullptr);
    if (result != DM_OK) return result;
    if (capacity < *size) return DM_E_BUFFER_TOO_SMALL;
    std::memcpy(buffer, node.name(), *size);
    return DM_OK;
}

int32_t CXmlProfileStore::GetElementText(DmHandle handle, int32_t reserved, int32_t type, uint32_t* size,
                                         char* buffer) {
    return Guarded([&]() -> int32_t {
        pugi::xml_node node = Node(handle);
        if (!node) return DM_E_BAD_HANDLE;
        if (reserved != 0 || type != DM_TYPE_TEXT || size == nullptr) return DM_E_BAD_ARGUMENT;
        const std::string text = ElementText(node);
        if (text.empty()) {
            *size = 0;
            return DM_E_EMPTY_VALUE;
        }
        return DeliverText(text.c_str(), size, buffer);
    });
}

int32_t CXmlProfileStore::SetElementText(DmHandle handle, int32_t reserved, int32_t type, uint32_t length,
                                         const char* text) {
    return Guarded([&]() -> int32_t {
        pugi::xml_node node = Node(handle);
        if (!node) return DM_E_BAD_HANDLE;
        std::string value;
        if (reserved != 0 || type != DM_TYPE_TEXT || node.type() != pugi::node_element ||
            !FormatValue(DM_TYPE_TEXT, length, text, &value)) {
            return DM_E_BAD_ARGUMENT;
        }
        // the new text replaces every text child, CDATA included, so that saving can escape it (see Save)
        ForgetChildElements();
        RemoveText(node);
        if (value.empty()) return DM_OK;
        pugi::xml_node textNode = node.append_child(pugi::node_pcdata);
        return textNode && textNode.set_value(value.c_str()) ? DM_OK : OutOfMemoryResult();
    });
}

int32_t CXmlProfileStore::GetAttribute(DmHandle handle, int32_t reserved, const char* name, int32_t type,
                                       uint32_t* size, void* buffer) {
    pugi::xml_node node = Node(handle);
    if (!node) return DM_E_BAD_HANDLE;
    if (reserved != 0 || size == nullptr || !IsXmlName(name)) return DM_E_BAD_ARGUMENT;
    pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) return DM_E_NOT_FOUND;
    switch (type) {
        case DM_TYPE_INT:
            return ReadInteger(attribute.value(), size, buffer);
        case DM_TYPE_BYTES:
            return ReadBytes(attribute.value(), size, buffer);
        case DM_TYPE_TEXT:
            return DeliverText(attribute.value(), size, static_cast<char*>(buffer));
        default:
            return DM_E_BAD_ARGUMENT;
    }
}

int32_t CXmlProfileStore::SetAttribute(DmHandle handle, int32_t reserved, const char* name, int32_t type,
                                       uint32_t size, const void* buffer) {
    return Guarded([&]() -> int32_t {
        pugi::xml_node node = Node(handle);
        if (!node) return DM_E_BAD_HANDLE;
        std::string value;
        if (reserved != 0 || node.type() != pugi::node_element || !IsXmlName(name) ||
            !FormatValue(type, size, buffer, &value)) {
            return DM_E_BAD_ARGUMENT;
        }
        pugi::xml_attribute attribute = node.attribute(name);
        if (!attribute) attribute = node.append_attribute(name);
        return attribute && attribute.set_value(value.c_str()) ? DM_OK : OutOfMemoryResult();
    });
}

int32_t CXmlProfileStore::GetChildCount(DmHandle handle, int32_t reserved, uint32_t* count,
                                        int32_t reserved2) {
    return Guarded([&]() -> int32_t {
        pugi::xml_node node = Node(handle);
        if (!node) return DM_E_BAD_HANDLE;
        if (reserved != 0 || reserved2 != 0 || count == nullptr) return DM_E_BAD_ARGUMENT;
        *count = static_cast<uint32_t>(ChildElements(node).size());
        return DM_CHILD_COUNT_OK;
    });
}

int32_t CXmlProfileStore::FindChildElement(DmHandle handle, int32_t reserved, const char* name,
                                           uint32_t* position, DmHandle* child) {
    return Guarded([&]() -> int32_t {
        pugi::xml_node node = Node(handle);
        if (!node) return DM_E_BAD_HANDLE;
        if (reserved != 0 || child == nullptr || !IsXmlName(name)) return DM_E_BAD_ARGUMENT;
        const std::vector<pugi::xml_node>& elements = ChildElements(node);
        for (size_t index = position != nullptr ? *position : 0; index < elements.size(); ++index) {
            if (std::strcmp(elements[index].name(), name) != 0) continue;
            if (position != nullptr) *position = static_cast<uint32_t>(index);
            *child = Open(elements[index]);
            return DM_OK;
        }
        return DM_E_NOT_FOUND;
    });
}

int32_t CXmlProfileStore::GetChildAt(DmHandle handle, uint32_t index, DmHandle* child) {
    return Guarded([&]() -> int32_t {
        pugi::xml_node node = Node(handle);
        if (!node) return DM_E_BAD_HANDLE;
        if (child == nullptr) return DM_E_BAD_ARGUMENT;
        const std::vector<pugi::xml_node>& elements = ChildElements(node);
        if (index >= elements.size()) return DM_E_BAD_INDEX;
        *child = Open(elements[index]);
        return DM_OK;
    });
}

int32_t CXmlProfileStore::OutOfMemoryResult() {
    m_outOfMemory = true;
    return DM_E_BAD_ARGUMENT;
}

const std::vector<pugi::xml_node>& CXmlProfileStore::ChildElements(pugi::xml_node node) {
    CHILD_LIST* oldest = &m_childLists[0];
    for (CHILD_LIST& list : m_childLists) {
        if (list.parent == node) {
            list.lastUse = ++m_useClock;
            return list.elements;
        }
        if (list.lastUse < oldest->lastUse) oldest = &list;
    }
    oldest->elements.clear();
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) oldest->elements.push_back(child);
    }
    oldest->parent = node;
    oldest->lastUse = ++m_useClock;
    return oldest->elements;
}

void CXmlProfileStore::ForgetChildElements() {
    for (CHILD_LIST& list : m_childLists) {
        list.parent = pugi::xml_node();
        list.elements.clear();
        list.lastUse = 0;
    }
}
