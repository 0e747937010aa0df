// CIdsSignatureGroupZone: import (replacing or appending) and export of an "IdsSignatureGroupZone"
// element with its "IdsSignatureGroup" children, deep copies of groups, list operations and dump.
#include "model/IdsSignatureGroupZone.h"

#include <memory>
#include <new>
#include <string>

#include "core/wex_throw.h"
#include "model/IdsSignatureGroup.h"
#include "model/model_io.h"

// Moves a list of signature groups between the profile store, another zone and plain text. Import
// and CopyFrom fill each group as a separate object and append it to m_groups only once it is
// complete. When a group fails, its own exception is reported and dropped, the list is emptied and
// an exception naming this zone is thrown. A caller that catches it therefore finds an empty list,
// not a partial one.
static const CInlineString s_empty("");

namespace {
const char kFile[] = "IdsSignatureGroupZone";
}  // namespace

void CIdsSignatureGroupZone::Reset() {
    m_groups.RemoveAll();
}

void CIdsSignatureGroupZone::Export(IProfileDM* profile, DmHandle parent) {
    if (profile == nullptr || parent == DM_INVALID_HANDLE) {
        VORLANE_THROW(kFile, s_empty + "fail to export to IDS profile due to bad parameter");
    }
    model_io::CElement own(profile);
    if (own.Create(parent, "IdsSignatureGroupZone") != DM_OK) {
        VORLANE_THROW(kFile, s_empty + "fail to export to IDS signature group because can't open element");
    }
    for (uint32_t index = 0; index < m_groups.Count(); ++index) {
        IIdsSignatureGroup* group = m_groups.At(index);
        if (!model_io::RunReported([&] { group->Export(profile, own.Handle()); })) {
            own.Close();
            // The failed export also costs the zone its groups in memory; they must be imported or
            // copied again before another try.
            Reset();
            VORLANE_THROW(kFile, s_empty + "Fail to export to profile");
        }
    }
}

// Children named otherwise than "IdsSignatureGroup" are skipped.
void CIdsSignatureGroupZone::Import(IProfileDM* profile, DmHandle element, int32_t append) {
    profile = model_io::StoreOrNone(profile);
    // Non-zero append keeps the present groups and adds after them, but a failure still clears
    // both: with 2 groups held and 3 matching children, success gives 5 and a failing third child
    // gives 0.
    if (append == 0) Reset();
    auto unreachable = [&] {
        Reset();
        VORLANE_THROW(kFile, s_empty + "get signature group handle failed");
    };
    auto failed = [&] {
        Reset();
        VORLANE_THROW(kFile, s_empty + "Fail to import from profile");
    };
    // 18 bytes hold the 17 characters of the name and its terminating zero.
    model_io::ImportChildren<CIdsSignatureGroup>(profile, element, model_io::ChildCount(profile, element),
                                                 {"IdsSignatureGroup", 18}, &m_groups, unreachable, failed);
}

IIdsSignatureGroupZone* CIdsSignatureGroupZone::CreateNew() {
    return new (std::nothrow) CIdsSignatureGroupZone();
}

void CIdsSignatureGroupZone::CopyFrom(IIdsSignatureGroupZone* other) {
    if (other == nullptr)
        VORLANE_THROW(kFile, s_empty + "fail to import Ids signature from another config due to bad point");
    // Without this check the Reset below would empty the source before it is read.
    if (other == this) return;
    Reset();
    auto groupAt = [other](uint32_t index) { return other->GetSignatureGroupAt(index); };
    if (!model_io::AppendCopies<CIdsSignatureGroup>(&m_groups, other->GetSignatureGroupCount(), groupAt)) {
        // AppendCopies leaves the copies made before the failing one in the list, so they are
        // removed here.
        Reset();
        VORLANE_THROW(kFile, s_empty + "Fail to import from another config");
    }
}

CInlineString CIdsSignatureGroupZone::Dump() {
    std::string text = "====== IDS SignatureGroupZone Dump ======\n";
    for (uint32_t index = 0; index < m_groups.Count(); ++index) {
        text.append(m_groups.At(index)->Dump().c_str()).append("\n");
    }
    return CInlineString(text.c_str());
}

uint32_t CIdsSignatureGroupZone::GetSignatureGroupCount() {
    return m_groups.Count();
}

IIdsSignatureGroup* CIdsSignatureGroupZone::GetSignatureGroupAt(uint32_t index) {
    return m_groups.At(index);
}

void CIdsSignatureGroupZone::AddSignatureGroup(IIdsSignatureGroup* source) {
    model_io::InsertCopy<CIdsSignatureGroup>(&m_groups, m_groups.Count(), source);
}

void CIdsSignatureGroupZone::InsertSignatureGroupAt(uint32_t index, IIdsSignatureGroup* source) {
    // An index at or past the count appends: 9 in a list of 3 puts the copy at 3.
    model_io::InsertCopy<CIdsSignatureGroup>(&m_groups, index, source);
}

void CIdsSignatureGroupZone::RemoveSignatureGroupAt(uint32_t index) {
    m_groups.RemoveAt(index);
}

void CIdsSignatureGroupZone::RemoveAllSignatureGroups() {
    m_groups.RemoveAll();
}
