// CIdsSignature: one detection rule of the library with its action, traffic condition, identity, host
// type and (from profile version 1.1.0 on) links to other signatures; profile element "IdsSignature".
#pragma once

#include <cstdint>

#include "model/Action.h"
#include "model/marked.h"
#include "vorlane/ids_signature.h"

// Holds one rule as raw character storage, an action object and values that carry a separate set
// flag, so an absent setting can be told from one that equals its default. Import and export each
// run through private steps that take the same profile store and one element handle, so they fill
// or write a single element. Copy construction and assignment are deleted because a member-wise
// copy would leave two objects holding the same raw pointers; duplicates go through CreateNew and
// CopyFrom instead.
class CIdsSignature : public IIdsSignature {
  public:
    CIdsSignature();
    ~CIdsSignature() override;
    CIdsSignature(const CIdsSignature&) = delete;
    CIdsSignature& operator=(const CIdsSignature&) = delete;

    void Reset() override;
    void Export(IProfileDM* profile, DmHandle parent) override;
    void Import(IProfileDM* profile, DmHandle element) override;
    IIdsSignature* CreateNew() override;
    void CopyFrom(IIdsSignature* other) override;
    CInlineString Dump() override;

    IAction* GetAction() override;
    const char* GetTrafficCondition() override;
    void SetTrafficCondition(const char* condition) override;
    int32_t GetExpirationTime() override;
    void SetExpirationTime(int32_t time) override;
    int32_t GetExpirationPacketNumber() override;
    void SetExpirationPacketNumber(int32_t packets) override;
    int32_t GetSignatureLinks(char*** links) override;
    void SetSignatureLinks(const char* const* links, int32_t count) override;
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
    int32_t GetHostType(int32_t* code) override;
    void SetHostType(const int32_t* code) override;

  private:
    void FreeLinks();
    void ExportAttributes(IProfileDM* profile, DmHandle own);
    void ExportTrafficCondition(IProfileDM* profile, DmHandle own);
    void ExportHostType(IProfileDM* profile, DmHandle own);
    void ImportAction(IProfileDM* profile, DmHandle element);
    void ImportTrafficCondition(IProfileDM* profile, DmHandle element);
    void ImportLinks(IProfileDM* profile, DmHandle element);
    uint32_t CountLinkChildren(IProfileDM* profile, DmHandle element, uint32_t children);
    void ReadLinkTexts(IProfileDM* profile, DmHandle element, uint32_t children, uint32_t idSize);
    void ImportExpiration(IProfileDM* profile, DmHandle element);
    void ImportTexts(IProfileDM* profile, DmHandle element);
    void ImportHostType(IProfileDM* profile, DmHandle element);

    // Null in a new object, as are the action and the link array, so code that reads these
    // pointers must allow for a rule nothing has been stored in yet.
    char* m_trafficCondition = nullptr;
    CAction* m_action = nullptr;
    // The pair is value and set flag: a new rule has the value 1 but counts as not set.
    Marked<int32_t> m_enable{1, 0};
    Marked<CInlineString> m_id;
    CInlineString m_name;
    Marked<CInlineString> m_description;
    int32_t m_severity = 0;
    Marked<int32_t> m_hostType{SIGNATURE_HOST_UNKNOWN, 0};
    int32_t m_expirationTime = 0;
    int32_t m_expirationPacketNumber = 0;
    // Count and array form one state and must change together, because a char** carries no length
    // of its own; a new rule has count 0 and a null array.
    int32_t m_linkCount = 0;
    char** m_links = nullptr;
};
