// CApplicationGroupZone: the ordered list of application groups held by the global settings, with
// the lookup of a group by name. It owns its groups and holds deep copies of what it is given.
#pragma once

#include <cstdint>

#include "core/item_array.h"
#include "vorlane/ids_library.h"

class CApplicationGroupZone : public IApplicationGroupZone {
  public:
    CApplicationGroupZone() = default;
    ~CApplicationGroupZone() override = default;

    void Reset() override { RemoveAllApplicationGroups(); }
    void Export(IProfileDM* profile, DmHandle parent) override;
    void Import(IProfileDM* profile, DmHandle element) override;
    IApplicationGroupZone* CreateNew() override;
    void CopyFrom(IApplicationGroupZone* other) override;
    CInlineString Dump() override;

    uint32_t GetApplicationGroupCount() override { return m_groups.Count(); }
    IApplicationGroup* GetApplicationGroupAt(uint32_t index) override;
    void AddApplicationGroup(IApplicationGroup* source) override;
    void InsertApplicationGroupAt(uint32_t index, IApplicationGroup* source) override;
    void RemoveApplicationGroupAt(uint32_t index) override;
    void RemoveAllApplicationGroups() override { m_groups.RemoveAll(); }
    int32_t FindApplicationGroupByName(const char* name, uint32_t* index) override;

  private:
    void CopyGroupsFrom(IApplicationGroupZone* other);
    void InsertCopy(uint32_t index, IApplicationGroup* source, const char* failure);

    CItemArray<IApplicationGroup> m_groups;
};
