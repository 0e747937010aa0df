// CApplicationGroup: a named list of application items that a signature group can be limited to.
// It owns its items and holds deep copies of what it is given.
#pragma once

#include <cstdint>

#include "core/item_array.h"
#include "vorlane/ids_library.h"

// Holds a name, a description and an ordered list of items behind the IApplicationGroup interface.
// The short accessors work straight on the members, while loading, copying and inserting are done
// in the source file and put new item objects into m_applications. GetApplicationAt hands out the
// stored item itself, so a change made through that pointer changes the group, and the pointer
// must not be used after the item is removed or the group is reset.
class CApplicationGroup : public IApplicationGroup {
  public:
    CApplicationGroup() = default;
    ~CApplicationGroup() override = default;

    void Reset() override;
    void Export(IProfileDM* profile, DmHandle parent) override;
    void Import(IProfileDM* profile, DmHandle element) override;
    IApplicationGroup* CreateNew() override;
    void CopyFrom(IApplicationGroup* other) override;
    CInlineString Dump() override;

    // The pointer leads into m_name, so read it before the name is changed or the group is reset.
    const char* GetGroupName() override { return m_name.c_str(); }
    void SetGroupName(const char* name) override;
    const char* GetGroupDescription() override { return m_description.c_str(); }
    void SetGroupDescription(const char* text) override;
    uint32_t GetApplicationCount() override { return m_applications.Count(); }
    IApplicationItem* GetApplicationAt(uint32_t index) override { return m_applications.At(index); }
    void AddApplication(IApplicationItem* source) override;
    void InsertApplicationAt(uint32_t index, IApplicationItem* source) override;
    void RemoveApplicationAt(uint32_t index) override { m_applications.RemoveAt(index); }
    void RemoveAllApplications() override { m_applications.RemoveAll(); }
    void SetApplicationEnableAt(uint32_t index, int32_t enable) override;

  private:
    void ImportTexts(IProfileDM* profile, DmHandle element);
    void ImportApplications(IProfileDM* profile, DmHandle element);

    CInlineString m_name;
    CInlineString m_description;
    CItemArray<IApplicationItem> m_applications;
};
