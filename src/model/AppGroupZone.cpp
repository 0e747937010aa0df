// CApplicationGroupZone: import, export, copy and dump of the application-group list, and the
// case-insensitive lookup of a group by name.
#include "model/AppGroupZone.h"

#include <memory>
#include <new>
#include <string>

#include "core/wex_throw.h"
#include "model/ApplicationGroup.h"
#include "model/model_io.h"

// Keeps an ordered list of application groups, moves it to and from a profile store, and copies it
// from another zone. Import and CopyFrom empty the list before they fill it, and a failure on the
// way empties it again, so a caller finds either the complete list or none. Failures inside a
// group are caught by model_io::RunReported or by the list helpers, and the zone then throws its
// own, more general reason. Callers address groups by position, which FindApplicationGroupByName
// supplies for a name.
static const CInlineString s_empty("");

namespace {
const char kFile[] = "AppGroupZone";

CInlineString Decimal(uint32_t value) {
    return CInlineString(std::to_string(value).c_str());
}
}  // namespace

void CApplicationGroupZone::Export(IProfileDM* profile, DmHandle parent) {
    profile = model_io::StoreOrNone(profile);  // no parameter check: a null store fails its calls
    DmHandle zone = DM_INVALID_HANDLE;
    if (profile->CreateElement(parent, "ApplicationGroupZone", &zone) != DM_OK)
        VORLANE_THROW(kFile, s_empty + "create application group element failed");
    for (uint32_t index = 0; index < m_groups.Count(); ++index) {
        // The pointer is borrowed from m_groups for this pass; the list goes on owning the group.
        IApplicationGroup* group = m_groups.At(index);
        // On failure the zone element stays open and the zone keeps its groups.
        if (!model_io::RunReported([&] { group->Export(profile, zone); }))
            VORLANE_THROW(kFile, s_empty + "Fail to export to profile");
    }
    profile->CloseElement(zone);
}

void CApplicationGroupZone::Import(IProfileDM* profile, DmHandle element) {
    profile = model_io::StoreOrNone(profile);
    Reset();
    uint32_t count = 0;
    // Success is tested against DM_CHILD_COUNT_OK here, not against the DM_OK the element calls
    // use. The zone has been reset by now, so a failed count leaves it empty.
    if (profile->GetChildCount(element, 0, &count, 0) != DM_CHILD_COUNT_OK)
        VORLANE_THROW(kFile, s_empty + "failed to enum element");
    auto unreachable = [&] {
        Reset();
        VORLANE_THROW(kFile, s_empty + "failed to enum element");
    };
    // Runs when a child was reached but its group could not be imported. The Reset drops the
    // groups taken in before it: if the third of five fails, the first two go as well.
    auto failed = [&] {
        Reset();
        VORLANE_THROW(kFile, s_empty + "failed to import from DM");
    };
    // Every child element is a group, whatever its name.
    model_io::ImportChildren<CApplicationGroup>(profile, element, count, {}, &m_groups, unreachable, failed);
}

IApplicationGroupZone* CApplicationGroupZone::CreateNew() {
    return new (std::nothrow) CApplicationGroupZone();
}

// A failed group copy is reported twice: once where the group fails, once more by the outer
// handler, which empties the zone again.
void CApplicationGroupZone::CopyFrom(IApplicationGroupZone* other) {
    // A null source is refused before anything is touched, so the zone keeps its groups in this
    // case only.
    if (other == nullptr) VORLANE_THROW(kFile, s_empty + "failed to import due to bad point");
    if (!model_io::RunReported([&] { CopyGroupsFrom(other); })) {
        Reset();
        VORLANE_THROW(kFile, s_empty + "failed to import");
    }
}

void CApplicationGroupZone::CopyGroupsFrom(IApplicationGroupZone* other) {
    // The list is emptied before other is read, so other has to be a different zone.
    Reset();
    auto groupAt = [other](uint32_t index) { return other->GetApplicationGroupAt(index); };
    if (!model_io::AppendCopies<CApplicationGroup>(&m_groups, other->GetApplicationGroupCount(), groupAt)) {
        Reset();
        VORLANE_THROW(kFile, s_empty + "failed to import");
    }
}

CInlineString CApplicationGroupZone::Dump() {
    std::string text = "\nApplication group zone dump:";
    for (uint32_t index = 0; index < m_groups.Count(); ++index) {
        // Each group's dump begins with a line break of its own, so the one added here leaves an
        // empty line between two groups.
        text.append(m_groups.At(index)->Dump().c_str()).append("\n");
    }
    return CInlineString(text.c_str());
}

IApplicationGroup* CApplicationGroupZone::GetApplicationGroupAt(uint32_t index) {
    // Valid positions run from 0 to Count() - 1. The "max" in the message is the count: with three
    // groups, index 3 throws and reports max=3, although 2 is the last position that works.
    if (index >= m_groups.Count())
        VORLANE_THROW(kFile,
                      s_empty + "invalid index= " + Decimal(index) + ", max=" + Decimal(m_groups.Count()));
    return m_groups.At(index);
}

void CApplicationGroupZone::AddApplicationGroup(IApplicationGroup* source) {
    // The count is the position just past the last group, so inserting there appends.
    InsertCopy(m_groups.Count(), source, "failed to add new one");
}

void CApplicationGroupZone::InsertApplicationGroupAt(uint32_t index, IApplicationGroup* source) {
    InsertCopy(index, source, "failed to import");
}

void CApplicationGroupZone::InsertCopy(uint32_t index, IApplicationGroup* source, const char* failure) {
    // The reason thrown while copying goes to the report; the caller sees only the text passed in
    // failure, which tells adding from inserting.
    if (!model_io::RunReported([&] { model_io::InsertCopy<CApplicationGroup>(&m_groups, index, source); }))
        VORLANE_THROW(kFile, s_empty + failure);
}

void CApplicationGroupZone::RemoveApplicationGroupAt(uint32_t index) {
    if (index >= m_groups.Count())
        VORLANE_THROW(kFile,
                      s_empty + "invalid index=" + Decimal(index) + ", max= " + Decimal(m_groups.Count()));
    m_groups.RemoveAt(index);
}

// Returns 0 for a match and -2 for no match or a null name. With duplicate names the lowest
// position wins. On -2 the index is left unwritten, and a null index turns the call into a plain
// test for existence.
int32_t CApplicationGroupZone::FindApplicationGroupByName(const char* name, uint32_t* index) {
    if (name == nullptr) return -2;
    for (uint32_t position = 0; position < m_groups.Count(); ++position) {
        IApplicationGroup* group = m_groups.At(position);
        if (group == nullptr || !model_io::EqualIgnoringCase(group->GetGroupName(), name)) continue;
        if (index != nullptr) *index = position;
        return 0;
    }
    return -2;
}
