// CMacroZone: the ordered list of macros held by the global settings; it owns its macros and holds
// deep copies of what it is given.
#pragma once

#include <cstdint>

#include "core/item_array.h"
#include "vorlane/ids_library.h"

class CMacroZone : public IMacroZone {
  public:
    CMacroZone() = default;
    ~CMacroZone() override = default;

    void Reset() override { RemoveAllMacros(); }
    void Export(IProfileDM* profile, DmHandle parent) override;
    void Import(IProfileDM* profile, DmHandle element) override;
    IMacroZone* CreateNew() override;
    void CopyFrom(IMacroZone* other) override;
    CInlineString Dump() override;

    uint32_t GetMacroCount() override { return m_macros.Count(); }
    IMacro* GetMacroAt(uint32_t index) override { return m_macros.At(index); }
    void AddMacro(IMacro* source) override { InsertMacroAt(m_macros.Count(), source); }
    void InsertMacroAt(uint32_t index, IMacro* source) override;
    void RemoveMacroAt(uint32_t index) override { m_macros.RemoveAt(index); }
    void RemoveAllMacros() override { m_macros.RemoveAll(); }

  private:
    CItemArray<IMacro> m_macros;
};
