// CApplicationGroup: import, export, copy and dump of an application group with its items. An item
// that fails inside the group is reported to the debug output and leaves the group empty.
#include "model/ApplicationGroup.h"

#include <memory>
#include <new>
#include <string>

#include "core/wex_throw.h"
#include "model/ApplicationItem.h"
#include "model/model_io.h"

// Holds one application group, a name, a description and an ordered list of items, and carries it
// between the profile store, other groups and a text dump. Import and CopyFrom reset the group
// first, then take the two texts, then the items. The texts have no "set" mark, so an empty string
// stands for a missing one. Failures while handling items reset the whole group, texts included,
// before the exception leaves.
static const CInlineString s_empty("");

namespace {
const char kFile[] = "ApplicationGroup";
}  // namespace

void CApplicationGroup::Reset() {
    m_name.Empty();
    m_description.Empty();
    m_applications.RemoveAll();
}

void CApplicationGroup::Export(IProfileDM* profile, DmHandle parent) {
    profile = model_io::StoreOrNone(profile);  // no parameter check: a null store fails its calls
    DmHandle own = DM_INVALID_HANDLE;
    if (profile->CreateElement(parent, "ApplicationGroup", &own) != DM_OK)
        VORLANE_THROW(kFile, s_empty + "create application group element failed");
    // The two attribute failures throw with the element left open.
    if (model_io::WriteTextAttribute(profile, own, "Name", m_name.c_str()) != DM_OK)
        VORLANE_THROW(kFile, s_empty + "set application group name failed");
    if (!m_description.IsEmpty() &&
        model_io::WriteTextAttribute(profile, own, "Description", m_description.c_str()) != DM_OK)
        VORLANE_THROW(kFile, s_empty + "set application group description failed");
    for (uint32_t index = 0; index < m_applications.Count(); ++index) {
        IApplicationItem* application = m_applications.At(index);
        // Unlike the attribute failures above, a failing item closes the element and empties the
        // group before the throw. A caller that wants to retry the export has to fill the group
        // again.
        if (!model_io::RunReported([&] { application->Export(profile, own); })) {
            profile->CloseElement(own);
            Reset();
            VORLANE_THROW(kFile, s_empty + "fail to export to DM");
        }
    }
    profile->CloseElement(own);
}

void CApplicationGroup::Import(IProfileDM* profile, DmHandle element) {
    profile = model_io::StoreOrNone(profile);
    // Has to come before the texts are read: an absent attribute assigns nothing, so the old name
    // or description would otherwise survive the import.
    Reset();
    ImportTexts(profile, element);
    ImportApplications(profile, element);
}

void CApplicationGroup::ImportTexts(IProfileDM* profile, DmHandle element) {
    model_io::TextAttribute name = model_io::ReadTextAttribute(profile, element, "Name");
    // Three outcomes: an absent name stays empty, a name that is present but cannot be read
    // rejects the group, and a readable one is stored.
    if (!name.Absent()) {
        if (!name.Read()) {
            Reset();
            VORLANE_THROW(kFile, s_empty + "get application group name failed");
        }
        m_name = name.text;
    }
    model_io::TextAttribute description = model_io::ReadTextAttribute(profile, element, "Description");
    if (description.Read()) {
        // More lenient than the name: only a bad value rejects the group. When the read fails for
        // another reason, the description stays empty as if it were absent.
        m_description = description.text;
    } else if (!description.Absent() && model_io::IsBadValue(description.readResult)) {
        Reset();
        VORLANE_THROW(kFile, s_empty + "get <ApplicationGroup> description failed due to bad value");
    }
}

// Every child element is an application, whatever its name; the item decides its kind.
void CApplicationGroup::ImportApplications(IProfileDM* profile, DmHandle element) {
    auto unreachable = [&] {
        Reset();
        VORLANE_THROW(kFile, s_empty + "get application handle failed");
    };
    // The Reset also clears the name and description that ImportTexts stored before the items were
    // started.
    auto failed = [&] {
        Reset();
        VORLANE_THROW(kFile, s_empty + "fail to import");
    };
    model_io::ImportChildren<CApplicationItem>(profile, element, model_io::ChildCount(profile, element), {},
                                               &m_applications, unreachable, failed);
}

IApplicationGroup* CApplicationGroup::CreateNew() {
    return new (std::nothrow) CApplicationGroup();
}

void CApplicationGroup::CopyFrom(IApplicationGroup* other) {
    // A null source therefore yields an empty group without an exception, where the zone's
    // CopyFrom throws. The Reset is also needed for the setters below, which ignore null and would
    // keep the old text.
    Reset();
    if (other == nullptr) return;
    SetGroupName(other->GetGroupName());
    SetGroupDescription(other->GetGroupDescription());
    auto applicationAt = [other](uint32_t index) { return other->GetApplicationAt(index); };
    if (!model_io::AppendCopies<CApplicationItem>(&m_applications, other->GetApplicationCount(),
                                                  applicationAt)) {
        Reset();
        VORLANE_THROW(kFile, s_empty + "fail to import from another object");
    }
}

CInlineString CApplicationGroup::Dump() {
    std::string text = "\napplication group dump:\nName: ";
    text.append(m_name.c_str()).append("\nDescription: ").append(m_description.c_str());
    for (uint32_t index = 0; index < m_applications.Count(); ++index) {
        // Nothing is put between the items, so any line break has to come from the item's own
        // dump.
        text.append(m_applications.At(index)->Dump().c_str());
    }
    return CInlineString(text.c_str());
}

// Null means "leave as it is"; to clear the name, pass an empty string.
void CApplicationGroup::SetGroupName(const char* name) {
    if (name != nullptr) m_name = name;
}

void CApplicationGroup::SetGroupDescription(const char* text) {
    if (text != nullptr) m_description = text;
}

void CApplicationGroup::AddApplication(IApplicationItem* source) {
    InsertApplicationAt(m_applications.Count(), source);
}

void CApplicationGroup::InsertApplicationAt(uint32_t index, IApplicationItem* source) {
    model_io::InsertCopy<CApplicationItem>(&m_applications, index, source);  // a failed copy adds nothing
}

void CApplicationGroup::SetApplicationEnableAt(uint32_t index, int32_t enable) {
    // The item receives the address of the local parameter, which is valid only during the call.
    // An enable of 0 still arrives as a value, not as a null pointer. A null entry makes the call
    // do nothing.
    IApplicationItem* application = m_applications.At(index);
    if (application != nullptr) application->SetEnable(&enable);
}
