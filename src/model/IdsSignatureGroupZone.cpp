// CIdsSignatureGroupZone: import (replacing or appending) and export of an "IdsSignatureGroupZone"
// element with its "IdsSignatureGroup" children, deep copies of groups, list operations and dump.
#include "model/IdsSignatureGroupZone.h"

#include <memory>
#include <new>

#include "core/wex_throw.h"
#include "model/IdsSignatureGroup.h"
#include "model/model_io.h"

static const CInlineString s_empty("");

#define ZONE_THROW(reason) VORLANE_THROW("IdsSignatureGroupZone", s_empty + (reason))

namespace {

// A new group filled from source; a failed copy deletes it and lets the exception pass.
std::unique_ptr<CIdsSignatureGroup> CopyOf(IIdsSignatureGroup* source) {
    auto copy = std::make_unique<CIdsSignatureGroup>();
    copy->CopyFrom(source);
    return copy;
}

}  // namespace

void CIdsSignatureGroupZone::Reset() {
    m_groups.RemoveAll();
}

void CIdsSignatureGroupZone::Export(IProfileDM* profile, DmHandle parent) {
    if (profile == nullptr || parent == DM_INVALID_HANDLE) {
        ZONE_THROW("fail to export to IDS profile due to bad parameter");
    }
    model_io::CElement own(profile);
    if (own.Create(parent, "IdsSignatureGroupZone") != DM_OK) {
        ZONE_THROW("fail to export to IDS signature group because can't open element");
    }
    for (uint32_t index = 0; index < m_groups.Count(); ++index) {
        IIdsSignatureGroup* group = m_groups.At(index);
        if (!model_io::RunReported([&] { group->Export(profile, own.Handle()); })) {
            own.Close();
            Reset();
            ZONE_THROW("Fail to export to profile");
        }
    }
}

// Children named otherwise than "IdsSignatureGroup" are skipped.
void CIdsSignatureGroupZone::Import(IProfileDM* profile, DmHandle element, int32_t append) {
    profile = model_io::StoreOrNone(profile);
    if (append == 0) Reset();
    uint32_t children = model_io::ChildCount(profile, element);
    for (uint32_t index = 0; index < children; ++index) {
        auto group = std::make_unique<CIdsSignatureGroup>();
        model_io::CElement child(profile);
        if (child.ChildAt(element, index) != DM_OK) {
            group.reset();
            Reset();
            ZONE_THROW("get signature group handle failed");
        }
        if (!child.NameIs("IdsSignatureGroup", 18)) continue;
        if (!model_io::RunReported([&] { group->Import(profile, child.Handle()); })) {
            Reset();
            group.reset();
            child.Close();
            ZONE_THROW("Fail to import from profile");
        }
        child.Close();
        m_groups.Append(group.get());
        group.release();
    }
}

IIdsSignatureGroupZone* CIdsSignatureGroupZone::CreateNew() {
    return new (std::nothrow) CIdsSignatureGroupZone();
}

void CIdsSignatureGroupZone::CopyFrom(IIdsSignatureGroupZone* other) {
    if (other == nullptr) ZONE_THROW("fail to import Ids signature from another config due to bad point");
    if (other == this) return;
    Reset();
    uint32_t count = other->GetSignatureGroupCount();
    for (uint32_t index = 0; index < count; ++index) {
        std::unique_ptr<CIdsSignatureGroup> copy;
        if (!model_io::RunReported([&] { copy = CopyOf(other->GetSignatureGroupAt(index)); })) {
            Reset();
            ZONE_THROW("Fail to import from another config");
        }
        m_groups.Append(copy.get());
        copy.release();
    }
}

CInlineString CIdsSignatureGroupZone::Dump() {
    CInlineString text;
    text.Append("====== IDS SignatureGroupZone Dump ======\n");
    for (uint32_t index = 0; index < m_groups.Count(); ++index) {
        text.Append(m_groups.At(index)->Dump().c_str()).Append("\n");
    }
    return text;
}

uint32_t CIdsSignatureGroupZone::GetSignatureGroupCount() {
    return m_groups.Count();
}

IIdsSignatureGroup* CIdsSignatureGroupZone::GetSignatureGroupAt(uint32_t index) {
    return m_groups.At(index);
}

void CIdsSignatureGroupZone::AddSignatureGroup(IIdsSignatureGroup* source) {
    auto copy = CopyOf(source);
    m_groups.Append(copy.get());
    copy.release();
}

void CIdsSignatureGroupZone::InsertSignatureGroupAt(uint32_t index, IIdsSignatureGroup* source) {
    auto copy = CopyOf(source);
    m_groups.InsertAt(index, copy.get());
    copy.release();
}

void CIdsSignatureGroupZone::RemoveSignatureGroupAt(uint32_t index) {
    m_groups.RemoveAt(index);
}

void CIdsSignatureGroupZone::RemoveAllSignatureGroups() {
    m_groups.RemoveAll();
}
