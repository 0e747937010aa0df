// The XML lines of a profile's elements, so that a finding about a signature, group, macro or
// application group can point at the line where its element starts. Elements are matched to the
// model by their order among the elements of the same name, as the import reads them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct ProfileLines {
    std::vector<int> groups;                   // IdsSignatureGroup elements of the zone
    std::vector<std::vector<int>> signatures;  // per group: its IdsSignature elements
    std::vector<int> macros;                   // Macro elements of the MacroZone
    std::vector<int> applicationGroups;        // ApplicationGroup elements of the ApplicationGroupZone

    // The line, or 0 when the element is not known.
    static int At(const std::vector<int>& lines, size_t index) {
        return index < lines.size() ? lines[index] : 0;
    }
    int Signature(size_t group, size_t index) const {
        return group < signatures.size() ? At(signatures[group], index) : 0;
    }
};

// The lines of the elements in a profile's XML text (nothing for text that is not well-formed).
ProfileLines FindProfileLines(const std::string& xml);

// The 1-based line of a byte offset in text; 0 for a negative offset.
int LineOfOffset(const std::string& text, ptrdiff_t offset);
