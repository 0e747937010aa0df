// CIdsSignatureGroup: import and export of an "IdsSignatureGroup" element with its attributes and its
// "IdsSignature" children, deep copies of signatures, accessors, the linked-signature count and dump.
#include "model/IdsSignatureGroup.h"

#include <memory>
#include <new>
#include <string>

#include "core/wex_throw.h"
#include "model/IdsSignature.h"
#include "model/model_io.h"

// Models a signature group: a handful of attributes plus an ordered list of signatures. Enable,
// Id, Description and ApplicationGroupLink each pair a value with a set mark, so that "not given"
// survives import, copy and export; Name and Severity have no mark and are written on every
// export. Import and CopyFrom start with Reset, take the attributes and then the signatures. The
// marked getters return 0 when a value is set, and CopyFrom turns any other result into a null for
// the matching setter.
static const CInlineString s_empty("");

namespace {

const char kFile[] = "IdsSignatureGroup";
// Shared by GetId and SetId, since an identifier can be refused on its way in or on its way out.
const char kBadIdMessage[] = "Invalid GUID: 128 bit in 32 Hex Chars expected in SignatureGroupId";

// The value Enable holds while its mark is 0. GetEnable hands it out together with -2.
constexpr int32_t kEnableDefault = 1;

}  // namespace

CIdsSignatureGroup::CIdsSignatureGroup() = default;

// Value and mark are cleared together for each marked attribute. Clearing only the mark would
// leave the old value visible through GetEnable, which writes the value even when it is unset.
void CIdsSignatureGroup::Reset() {
    m_enable.value = kEnableDefault;
    m_enable.set = 0;
    m_id.value.Empty();
    m_id.set = 0;
    m_name.Empty();
    m_description.value.Empty();
    m_description.set = 0;
    m_severity = 0;
    m_applicationGroupLink.value.Empty();
    m_applicationGroupLink.set = 0;
    m_signatures.RemoveAll();
}

// ---- export ------------------------------------------------------------------------------------

void CIdsSignatureGroup::Export(IProfileDM* profile, DmHandle parent) {
    // A null store or invalid parent is rejected here, before an element is created; Import
    // instead passes its store through model_io::StoreOrNone.
    if (profile == nullptr || parent == DM_INVALID_HANDLE) {
        VORLANE_THROW(kFile, s_empty + "fail to export to IDS profile due to bad parameter");
    }
    model_io::CElement own(profile);
    if (own.Create(parent, "IdsSignatureGroup") != DM_OK) {
        VORLANE_THROW(kFile, s_empty + "fail to export to IDS signature group because can't open element");
    }
    // An attribute failure leaves this method directly, without a Reset, so the group keeps its
    // contents.
    ExportAttributes(profile, own.Handle());
    for (uint32_t index = 0; index < m_signatures.Count(); ++index) {
        IIdsSignature* signature = m_signatures.At(index);
        if (!model_io::RunReported([&] { signature->Export(profile, own.Handle()); })) {
            // The element is closed first, then the group is emptied, and the exception comes
            // last. After a failed signature the group therefore holds neither attributes nor
            // signatures.
            own.Close();
            Reset();
            VORLANE_THROW(kFile, s_empty + "Failed to export IdsSignature class to profile");
        }
    }
}

void CIdsSignatureGroup::ExportAttributes(IProfileDM* profile, DmHandle own) {
    using namespace model_io;
    // The mark is tested first, so an unset attribute is skipped and does not count as a failure.
    // An Enable set to 0 is written as 0, while an unset one writes nothing. A group fresh from
    // Reset exports just an empty Name and a Severity of 0.
    if (m_enable.set && WriteIntAttribute(profile, own, "Enable", m_enable.value) != DM_OK) {
        VORLANE_THROW(kFile, s_empty + "set Signature group Enable attribute failed");
    }
    if (m_id.set && WriteTextAttribute(profile, own, "Id", m_id.value.c_str()) != DM_OK) {
        VORLANE_THROW(kFile, s_empty + "set Signature group ID attribute failed");
    }
    if (WriteTextAttribute(profile, own, "Name", m_name.c_str()) != DM_OK) {
        VORLANE_THROW(kFile, s_empty + "set Signature group  Name attribute failed");
    }
    if (m_description.set &&
        WriteTextAttribute(profile, own, "Description", m_description.value.c_str()) != DM_OK) {
        VORLANE_THROW(kFile, s_empty + "set Signature group Description attribute failed");
    }
    if (WriteIntAttribute(profile, own, "Severity", m_severity) != DM_OK) {
        VORLANE_THROW(kFile, s_empty + "set Signature group Severity attribute failed");
    }
    if (m_applicationGroupLink.set && WriteTextAttribute(profile, own, "ApplicationGroupLink",
                                                         m_applicationGroupLink.value.c_str()) != DM_OK) {
        VORLANE_THROW(kFile, s_empty + "set Signature group Applicationlink attribute failed");
    }
}

// ---- import ------------------------------------------------------------------------------------

void CIdsSignatureGroup::Import(IProfileDM* profile, DmHandle element) {
    profile = model_io::StoreOrNone(profile);
    // Needed because the marks are only ever raised during the import: a mark left from earlier
    // contents would make a missing attribute look present.
    Reset();
    ImportAttributes(profile, element);
    ImportSignatures(profile, element);
}

// A failed text read keeps what was read before it; a bad integer value resets the group.
void CIdsSignatureGroup::ImportAttributes(IProfileDM* profile, DmHandle element) {
    // Handed to ImportInt as the action for a bad value. It resets before throwing, so the caller
    // does not go on with a half-filled group.
    auto badEnable = [&] {
        Reset();
        VORLANE_THROW(kFile,
                      s_empty + "import action faild due to bad enable value in the ids signaturegroup.");
    };
    // The mark goes up only when ImportInt reports that it delivered a value.
    if (model_io::ImportInt(profile, element, "Enable", &m_enable.value, badEnable)) m_enable.set = 1;
    using model_io::ImportText;
    // The identifier is stored as plain text here, without passing through SetMarkedId as SetId
    // does, so its form is not checked in this step.
    if (ImportText(profile, element, "Id", &m_id.value, kFile,
                   "get id attribute Subject failed in the ids signaturegroup"))
        m_id.set = 1;
    // The result is dropped because Name has no mark. An import without a name leaves it empty,
    // and GetName then throws.
    ImportText(profile, element, "Name", &m_name, kFile,
               "get name attribute Subject failed in the ids signaturegroup");
    // ImportText receives the file tag and the reason instead of a callback, so no Reset goes with
    // its failure. If Description cannot be read, Enable, Id and Name stay loaded, Severity is
    // still 0 and the signature list is still empty.
    if (ImportText(profile, element, "Description", &m_description.value, kFile,
                   "get desc attribute Subject failed in the ids signaturegroup"))
        m_description.set = 1;
    auto badSeverity = [&] {
        Reset();
        VORLANE_THROW(kFile, s_empty + "import severity value faild in the ids in the ids signaturegroup");
    };
    // Severity has no mark either, so an imported 0 and a group that was just reset look the same
    // afterwards.
    model_io::ImportInt(profile, element, "Severity", &m_severity, badSeverity);
    if (ImportText(profile, element, "ApplicationGroupLink", &m_applicationGroupLink.value, kFile,
                   "get appgrouplink attribute Subject failed in the ids signaturegroup"))
        m_applicationGroupLink.set = 1;
}

// Children named otherwise than "IdsSignature" are skipped.
void CIdsSignatureGroup::ImportSignatures(IProfileDM* profile, DmHandle element) {
    auto unreachable = [&] {
        Reset();
        VORLANE_THROW(kFile, s_empty + "get signature handle failed in the ids signaturegroup");
    };
    // The attributes were loaded before the signatures, so this Reset discards them too.
    auto failed = [&] {
        Reset();
        VORLANE_THROW(kFile, s_empty + "Fail to import from profile in the ids signaturegroup");
    };
    // The 13 counts the twelve letters of the name and its terminating zero; it has to change
    // along with the name.
    model_io::ImportChildren<CIdsSignature>(profile, element, model_io::ChildCount(profile, element),
                                            {"IdsSignature", 13}, &m_signatures, unreachable, failed);
}

// ---- copy and dump -----------------------------------------------------------------------------

IIdsSignatureGroup* CIdsSignatureGroup::CreateNew() {
    return new (std::nothrow) CIdsSignatureGroup();
}

void CIdsSignatureGroup::CopyFrom(IIdsSignatureGroup* other) {
    if (other == nullptr)
        VORLANE_THROW(kFile, s_empty + "fail to import Ids signature from another config due to bad point");
    // Without this test the Reset below would empty the source before it is read. Copying a group
    // onto itself leaves it unchanged.
    if (other == this) return;
    Reset();
    int32_t enable = 0;
    // For an unset source GetEnable writes 1 and returns -2. Passing null in that case keeps the
    // default from being copied as an explicit setting, which a later export would write out.
    SetEnable(other->GetEnable(&enable) == 0 ? &enable : nullptr);
    // One byte more than the identifier length for the terminating zero. GetId fills it; when that
    // does not return 0, the buffer is ignored and null is passed on.
    char id[model_io::kIdLength + 1] = {};
    SetId(other->GetId(id) == 0 ? id : nullptr);
    // GetName of this class throws for an empty name. A source without a name therefore ends the
    // copy here, with enable and identifier already taken over and no signatures.
    SetName(other->GetName());
    CInlineString description;
    SetDescription(other->GetDescription(&description) == 0 ? &description : nullptr);
    SetSeverity(other->GetSeverity());
    CInlineString link;
    SetApplicationGroupLink(other->GetApplicationGroupLink(&link) == 0 ? &link : nullptr);
    auto signatureAt = [other](uint32_t index) { return other->GetIdsSignatureAt(index); };
    // A signature that cannot be copied discards the attributes copied above as well, so no
    // shortened group remains.
    if (!model_io::AppendCopies<CIdsSignature>(&m_signatures, other->GetIdsSignatureCount(), signatureAt)) {
        Reset();
        VORLANE_THROW(kFile, s_empty + "Fail to import from another config");
    }
}

CInlineString CIdsSignatureGroup::Dump() {
    std::string text = "====== IDS SignatureGroup Dump ======\n";
    // The signatures are listed before the attributes of the group that holds them.
    for (uint32_t index = 0; index < m_signatures.Count(); ++index) {
        text.append(m_signatures.At(index)->Dump().c_str()).append("\n");
    }
    // An unset Enable prints nothing, whereas the other marked attributes print "None".
    if (m_enable.set) text.append(model_io::FlagText(m_enable.value));
    text.append("\nID:   ").append(m_id.set ? m_id.value.c_str() : "None");
    text.append("\nName:   ").append(m_name.c_str());
    text.append("\nDescription:   ").append(m_description.set ? m_description.value.c_str() : "None");
    text.append("\nSeverity:   ").append(std::to_string(m_severity));
    text.append("\nAppGroupLink:   ")
        .append(m_applicationGroupLink.set ? m_applicationGroupLink.value.c_str() : "None");
    return CInlineString(text.c_str());
}

// ---- signatures --------------------------------------------------------------------------------

uint32_t CIdsSignatureGroup::GetIdsSignatureCount() {
    return m_signatures.Count();
}

// Gives access to the group's own entry, not a copy, so changes made through the pointer change
// the group. The index goes to the array as it is, with no exception thrown at this level.
IIdsSignature* CIdsSignatureGroup::GetIdsSignatureAt(uint32_t index) {
    return m_signatures.At(index);
}

// Appends a copy, so later changes to source do not reach the group. An exception raised by the
// copy passes to the caller without being reworded here.
void CIdsSignatureGroup::AddIdsSignature(IIdsSignature* source) {
    model_io::InsertCopy<CIdsSignature>(&m_signatures, m_signatures.Count(), source);
}

void CIdsSignatureGroup::InsertIdsSignatureAt(uint32_t index, IIdsSignature* source) {
    model_io::InsertCopy<CIdsSignature>(&m_signatures, index, source);
}

void CIdsSignatureGroup::RemoveIdsSignatureAt(uint32_t index) {
    m_signatures.RemoveAt(index);
}

void CIdsSignatureGroup::RemoveAllIdsSignatures() {
    m_signatures.RemoveAll();
}

// Counts signatures that have links, not the links themselves: results of 2, 0 and 5 from
// GetSignatureLinks give 2. Go by the test, not the parameter name: a clearEnable of 0 passes null
// to SetEnable of each signature, and any other value leaves the signatures untouched.
int32_t CIdsSignatureGroup::CountLinkedSignatures(int32_t clearEnable) {
    int32_t linked = 0;
    for (uint32_t index = 0; index < m_signatures.Count(); ++index) {
        IIdsSignature* signature = m_signatures.At(index);
        if (signature == nullptr) continue;
        if (signature->GetSignatureLinks(nullptr) != 0) ++linked;
        if (clearEnable == 0) signature->SetEnable(nullptr);
    }
    return linked;
}

// ---- accessors ---------------------------------------------------------------------------------

int32_t CIdsSignatureGroup::GetEnable(int32_t* value) {
    if (value == nullptr)
        VORLANE_THROW(kFile, s_empty + "Invalid paramter (NULL) in Ids SignatureGroup enable");
    *value = m_enable.value;
    // The value has been written by now whether or not it is set, so a caller must look at the
    // result to tell a default 1 from an explicit one.
    return m_enable.set ? 0 : -2;
}

// Null is accepted and stands for "not set"; CopyFrom relies on this.
void CIdsSignatureGroup::SetEnable(const int32_t* value) {
    model_io::SetMarkedValue(&m_enable, value, kEnableDefault);
}

// The buffer holds 32 characters and the zero; a longer imported identifier cannot be delivered.
int32_t CIdsSignatureGroup::GetId(char* buffer) {
    return model_io::GetMarkedId(m_id, buffer, kFile, "Id pointer is NULL in SignatureGroupId!",
                                 kBadIdMessage);
}

void CIdsSignatureGroup::SetId(const char* id) {
    model_io::SetMarkedId(&m_id, id, kFile, kBadIdMessage);
}

const char* CIdsSignatureGroup::GetName() {
    // An empty name marks the group as not yet valid, which is its state after Reset. The pointer
    // returned below refers to m_name and must not be kept across a SetName, Reset or Import.
    if (m_name.IsEmpty())
        VORLANE_THROW(kFile, s_empty + "fail to get Ids Signature Name, this is not a valid object");
    return m_name.c_str();
}

// An empty name is accepted here without complaint; GetName is where it is refused.
void CIdsSignatureGroup::SetName(const char* name) {
    m_name = CInlineString(name);
}

// Returns 0 only for a set description, the result CopyFrom tests before it uses the text.
int32_t CIdsSignatureGroup::GetDescription(CInlineString* out) {
    return model_io::GetMarkedText(m_description, out, kFile,
                                   "Description pointer is NULL in SignatureGroupDesc!");
}

void CIdsSignatureGroup::SetDescription(const CInlineString* description) {
    model_io::SetMarkedText(&m_description, description);
}

int32_t CIdsSignatureGroup::GetSeverity() {
    return m_severity;
}
// Stores the number as given, with no range check and no mark; the next export writes it
// unchanged.
void CIdsSignatureGroup::SetSeverity(int32_t severity) {
    m_severity = severity;
}

int32_t CIdsSignatureGroup::GetApplicationGroupLink(CInlineString* out) {
    return model_io::GetMarkedText(m_applicationGroupLink, out, kFile,
                                   "applink pointer is NULL in ids ApplicationGroupLink!");
}

// The link is kept as text only; nothing here checks that a group of that name exists.
void CIdsSignatureGroup::SetApplicationGroupLink(const CInlineString* link) {
    model_io::SetMarkedText(&m_applicationGroupLink, link);
}
