// CIdsSignatureGroupZone: the ordered list of signature groups that the global settings own; profile
// element "IdsSignatureGroupZone" holding "IdsSignatureGroup" elements.
#pragma once

#include <cstdint>

#include "core/item_array.h"
#include "vorlane/ids_signature.h"

// Holds nothing but the list of groups, so its order and content are the whole state and Reset
// merely empties it. Groups handed in are copied, while the ones handed out are the stored objects
// themselves.
class CIdsSignatureGroupZone : public IIdsSignatureGroupZone {
  public:
    CIdsSignatureGroupZone() = default;
    ~CIdsSignatureGroupZone() override = default;

    void Reset() override;
    void Export(IProfileDM* profile, DmHandle parent) override;
    // With append 0 the list is replaced, otherwise extended; a failed group or unreachable child
    // leaves it empty in both modes.
    void Import(IProfileDM* profile, DmHandle element, int32_t append) override;
    IIdsSignatureGroupZone* CreateNew() override;
    void CopyFrom(IIdsSignatureGroupZone* other) override;
    CInlineString Dump() override;

    uint32_t GetSignatureGroupCount() override;
    IIdsSignatureGroup* GetSignatureGroupAt(uint32_t index) override;
    void AddSignatureGroup(IIdsSignatureGroup* source) override;
    void InsertSignatureGroupAt(uint32_t index, IIdsSignatureGroup* source) override;
    void RemoveSignatureGroupAt(uint32_t index) override;
    void RemoveAllSignatureGroups() override;

  private:
    CItemArray<IIdsSignatureGroup> m_groups;
};
