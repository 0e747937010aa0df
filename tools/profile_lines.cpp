// FindProfileLines: the profile parsed once more with its element offsets, turned into line numbers.
#include "tools/profile_lines.h"

#include <algorithm>
#include <pugixml.hpp>

namespace {

// Holds the offsets of the newlines in ascending order, so each lookup is a binary search instead
// of a rescan of the text.
class CLineIndex {
  public:
    explicit CLineIndex(const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') m_feeds.push_back(i);
        }
    }
    int LineOf(const pugi::xml_node& node) const {
        const ptrdiff_t offset = node.offset_debug();
        if (offset < 0) return 0;
        const auto feeds = std::lower_bound(m_feeds.begin(), m_feeds.end(), static_cast<size_t>(offset));
        return static_cast<int>(feeds - m_feeds.begin()) + 1;
    }

  private:
    std::vector<size_t> m_feeds;
};

std::vector<int> ChildLines(const pugi::xml_node& parent, const char* name, const CLineIndex& index) {
    std::vector<int> lines;
    for (const pugi::xml_node& child : parent.children(name)) lines.push_back(index.LineOf(child));
    return lines;
}

}  // namespace

// On a parse failure the lists stay empty, so At and Signature answer 0.
ProfileLines FindProfileLines(const std::string& xml) {
    ProfileLines lines;
    pugi::xml_document document;
    if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto)) return lines;
    const CLineIndex index(xml);
    const pugi::xml_node settings = document.document_element().child("IdsGlobal");
    // A missing element yields a null node, whose children are an empty range, so absent zones
    // need no check.
    const pugi::xml_node zone = settings.child("IdsSignatureGroupZone");
    for (const pugi::xml_node& group : zone.children("IdsSignatureGroup")) {
        lines.groups.push_back(index.LineOf(group));
        // Pushed even when the group has no signatures, which keeps signatures and groups on the
        // same index.
        lines.signatures.push_back(ChildLines(group, "IdsSignature", index));
    }
    lines.macros = ChildLines(settings.child("MacroZone"), "Macro", index);
    lines.applicationGroups = ChildLines(settings.child("ApplicationGroupZone"), "ApplicationGroup", index);
    return lines;
}

int LineOfOffset(const std::string& text, ptrdiff_t offset) {
    if (offset < 0) return 0;
    // Clamped so that an offset past the end gives the last line; a newline counts as part of the
    // line it ends.
    const size_t end = std::min(static_cast<size_t>(offset), text.size());
    return static_cast<int>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(end), '\n')) + 1;
}
