// CIdsGlobal: the global settings of a library: the signature-group zone (always present) and the
// optional application-group and macro zones.
#pragma once

#include <cstdint>
#include <memory>

#include "vorlane/model.h"

// Owns three zones and treats them as one unit: a failed import or copy resets the settings before
// the exception leaves. Import clears the old content, then reads the signature groups, the
// application groups and the macros in that order. The zone setters store copies, while the
// getters lend pointers that stay owned here.
class CIdsGlobal : public IIdsGlobal {
  public:
    CIdsGlobal();
    ~CIdsGlobal() override;

    void Reset() override;
    void Export(IProfileDM* profile, DmHandle parent) override;
    void Import(IProfileDM* profile, DmHandle element) override;
    IIdsGlobal* CreateNew() override;
    void CopyFrom(IIdsGlobal* other) override;
    CInlineString Dump() override;

    int32_t GetApplicationGroupZone(IApplicationGroupZone** zone) override;
    void SetApplicationGroupZone(IApplicationGroupZone* source) override;
    IIdsSignatureGroupZone* GetIdsSignatureGroupZone() override { return m_signatureGroupZone.get(); }
    int32_t GetMacroZone(IMacroZone** zone) override;
    void SetMacroZone(IMacroZone* source) override;

  private:
    void ExportZones(IProfileDM* profile, DmHandle own);
    bool ImportSignatureGroupExZone(IProfileDM* profile, DmHandle element);
    // append is 1 only when the extra zone was imported just before.
    void ImportSignatureGroupZone(IProfileDM* profile, DmHandle element, int32_t append);
    void ImportApplicationGroupZone(IProfileDM* profile, DmHandle element);
    void ImportMacroZone(IProfileDM* profile, DmHandle element);

    std::unique_ptr<IApplicationGroupZone> m_applicationGroupZone;
    // Created in the constructor and afterwards refilled in place, not replaced.
    std::unique_ptr<IIdsSignatureGroupZone> m_signatureGroupZone;
    std::unique_ptr<IMacroZone> m_macroZone;
};
