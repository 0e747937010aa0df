// CMacro: one named rule-language value (a port list, an address list, ...) that the configuration
// compile writes out as a variable; name, content, description, type and enable flag.
#pragma once

#include <cstdint>

#include "model/marked.h"
#include "vorlane/ids_library.h"

class CMacro : public IMacro {
  public:
    CMacro() = default;
    ~CMacro() override = default;

    void Reset() override;
    void Export(IProfileDM* profile, DmHandle parent) override;
    void Import(IProfileDM* profile, DmHandle element) override;
    IMacro* CreateNew() override;
    void CopyFrom(IMacro* other) override;
    CInlineString Dump() override;

    int32_t GetEnable(int32_t* value) override;
    void SetEnable(const int32_t* value) override;
    const char* GetMacroName() override;
    void SetMacroName(const char* name) override;
    int32_t GetMacroDescription(CInlineString* out) override;
    void SetMacroDescription(const CInlineString* value) override;
    int32_t GetMacroType(int32_t* out) override;
    void SetMacroType(const int32_t* value) override;
    int32_t GetMacroContent(CInlineString* out) override;
    void SetMacroContent(const CInlineString* value) override;

  private:
    void ExportAttributes(IProfileDM* profile, DmHandle own);
    void ImportType(IProfileDM* profile, DmHandle element);

    Marked<int32_t> m_enable{1, 0};
    CInlineString m_name;
    Marked<CInlineString> m_description;
    Marked<int32_t> m_type{MACRO_TYPE_NONE, 0};
    Marked<CInlineString> m_content;
};
