// CIdsSignatureGroup: a named group of signatures with the settings they share and the application
// group they are limited to; profile element "IdsSignatureGroup" holding "IdsSignature" elements.
#pragma once

#include <cstdint>

#include "core/item_array.h"
#include "model/marked.h"
#include "vorlane/ids_signature.h"

// Keeps a group's settings beside an ordered list of signatures and exposes both through the
// interface. Optional settings use one convention: the setter takes a pointer, with null for
// unset, and the getter answers 0 when set and -2 when not. Import and CopyFrom replace the whole
// content, while the list methods change single entries and store copies of what they are given.
class CIdsSignatureGroup : public IIdsSignatureGroup {
  public:
    CIdsSignatureGroup();
    ~CIdsSignatureGroup() override = default;

    void Reset() override;
    void Export(IProfileDM* profile, DmHandle parent) override;
    // Replaces the present content; there is no append argument here, unlike the import of the
    // zone that holds the groups.
    void Import(IProfileDM* profile, DmHandle element) override;
    IIdsSignatureGroup* CreateNew() override;
    void CopyFrom(IIdsSignatureGroup* other) override;
    CInlineString Dump() override;

    uint32_t GetIdsSignatureCount() override;
    IIdsSignature* GetIdsSignatureAt(uint32_t index) override;
    void AddIdsSignature(IIdsSignature* source) override;
    void InsertIdsSignatureAt(uint32_t index, IIdsSignature* source) override;
    void RemoveIdsSignatureAt(uint32_t index) override;
    void RemoveAllIdsSignatures() override;
    int32_t GetEnable(int32_t* value) override;
    void SetEnable(const int32_t* value) override;
    int32_t GetId(char* buffer) override;
    void SetId(const char* id) override;
    const char* GetName() override;
    void SetName(const char* name) override;
    int32_t GetDescription(CInlineString* out) override;
    void SetDescription(const CInlineString* description) override;
    int32_t GetSeverity() override;
    void SetSeverity(int32_t severity) override;
    int32_t GetApplicationGroupLink(CInlineString* out) override;
    void SetApplicationGroupLink(const CInlineString* link) override;
    // Besides counting, this changes the signatures when the argument is 0.
    int32_t CountLinkedSignatures(int32_t clearEnable) override;

  private:
    void ExportAttributes(IProfileDM* profile, DmHandle own);
    void ImportAttributes(IProfileDM* profile, DmHandle element);
    void ImportSignatures(IProfileDM* profile, DmHandle element);

    // Value 1 with flag 0 means enabled by default but not explicitly set.
    Marked<int32_t> m_enable{1, 0};
    Marked<CInlineString> m_id;
    CInlineString m_name;
    Marked<CInlineString> m_description;
    int32_t m_severity = 0;
    Marked<CInlineString> m_applicationGroupLink;
    // Elements are held by interface, yet the group's own methods fill the list with CIdsSignature
    // objects only.
    CItemArray<IIdsSignature> m_signatures;
};
