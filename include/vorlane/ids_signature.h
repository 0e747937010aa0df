// The signature side of a configuration: a signature's action (IAction), the signature itself
// (IIdsSignature), the named signature group (IIdsSignatureGroup) and the zone that collects the groups
// (IIdsSignatureGroupZone). Each imports itself from and exports itself to an IProfileDM, copies itself
// from another object of its kind and dumps itself as text; failures are thrown as CWexException*.
#pragma once

#include <cstdint>

#include "vorlane/inline_string.h"
#include "vorlane/profile_dm.h"

// Packet decision of an action. Import stores ACTION_PACKET_ERROR for an unknown keyword.
enum : int32_t {
    ACTION_PACKET_ERROR = -1,
    ACTION_PACKET_PASS = 0,  // "PASS"
    ACTION_PACKET_DROP = 1,  // "DROP"
    ACTION_PACKET_DENY = 2,  // "DENY" (dumped as "REJECT")
    ACTION_PACKET_ASK = 3,   // "ASK"
};

// Host type of a signature.
enum : int32_t {
    SIGNATURE_HOST_UNKNOWN = 0,  // "UNKNOWN"
    SIGNATURE_HOST_ACTIVE = 1,   // "ACTIVE"
    SIGNATURE_HOST_PASSIVE = 2,  // "PASSIVE"
};

// What happens when a signature matches: packet decision, logging and notification flags.
class IAction {
  public:
    virtual ~IAction() = default;
    virtual void Reset() = 0;
    virtual void Export(IProfileDM* profile, DmHandle parent) = 0;
    virtual void Import(IProfileDM* profile, DmHandle element) = 0;
    virtual IAction* CreateNew() = 0;
    virtual void CopyFrom(IAction* other) = 0;
    virtual CInlineString Dump() = 0;

    // Setters store the value and set its mark. Getters throw for a null pointer, write the value and
    // answer 0 when it is set, else write the default (1 for enable, 0 for the rest) and answer -2.
    virtual void SetAlert(int32_t value) = 0;
    virtual int32_t GetAlert(int32_t* value) = 0;
    virtual void SetEnable(int32_t value) = 0;
    virtual int32_t GetEnable(int32_t* value) = 0;
    virtual void SetLogEvent(int32_t value) = 0;
    virtual int32_t GetLogEvent(int32_t* value) = 0;
    virtual void SetLogRawTraffic(int32_t value) = 0;
    virtual int32_t GetLogRawTraffic(int32_t* value) = 0;
    // Accepts ACTION_PACKET_ERROR to ACTION_PACKET_ASK; anything else throws.
    virtual void SetPacketProcess(int32_t value) = 0;
    virtual int32_t GetPacketProcess(int32_t* value) = 0;
    virtual void SetEnableConfirmOnceButton(int32_t value) = 0;
    virtual int32_t GetEnableConfirmOnceButton(int32_t* value) = 0;
    virtual void SetNotification(int32_t value) = 0;
    virtual int32_t GetNotification(int32_t* value) = 0;
    virtual void SetEnableNotificationOnceButton(int32_t value) = 0;
    virtual int32_t GetEnableNotificationOnceButton(int32_t* value) = 0;
};

// One detection rule: its traffic condition (a rule statement without the closing ';'), identity,
// severity, host type, action, and the signatures it links to with the links' expiration.
class IIdsSignature {
  public:
    virtual ~IIdsSignature() = default;
    virtual void Reset() = 0;
    virtual void Export(IProfileDM* profile, DmHandle parent) = 0;
    virtual void Import(IProfileDM* profile, DmHandle element) = 0;
    virtual IIdsSignature* CreateNew() = 0;
    virtual void CopyFrom(IIdsSignature* other) = 0;
    virtual CInlineString Dump() = 0;

    // The signature's own action.
    virtual IAction* GetAction() = 0;
    // Throws when there is none.
    virtual const char* GetTrafficCondition() = 0;
    // Copies the text; null throws.
    virtual void SetTrafficCondition(const char* condition) = 0;
    virtual int32_t GetExpirationTime() = 0;
    virtual void SetExpirationTime(int32_t time) = 0;
    virtual int32_t GetExpirationPacketNumber() = 0;
    virtual void SetExpirationPacketNumber(int32_t packets) = 0;
    // The link count; a non-null out-pointer receives the signature's own link array.
    virtual int32_t GetSignatureLinks(char*** links) = 0;
    // Copies count texts; a null array leaves no links.
    virtual void SetSignatureLinks(const char* const* links, int32_t count) = 0;
    // Writes the value (1 when unset); 0 when set, -1 when unset.
    virtual int32_t GetEnable(int32_t* value) = 0;
    // Null clears the mark and restores 1.
    virtual void SetEnable(const int32_t* value) = 0;
    // buffer holds at least 33 bytes; an imported identifier longer than 32 characters throws the
    // invalid-GUID message rather than overrun it. 0 when set, -2 (empty text) when unset.
    virtual int32_t GetId(char* buffer) = 0;
    // Null clears the mark; a text other than 32 characters long throws.
    virtual void SetId(const char* id) = 0;
    // Throws when the name is empty.
    virtual const char* GetName() = 0;
    virtual void SetName(const char* name) = 0;
    // 0 when set, -2 (out emptied) when unset.
    virtual int32_t GetDescription(CInlineString* out) = 0;
    // Null empties the description and clears the mark.
    virtual void SetDescription(const CInlineString* description) = 0;
    virtual int32_t GetSeverity() = 0;
    virtual void SetSeverity(int32_t severity) = 0;
    // Writes the code (SIGNATURE_HOST_UNKNOWN when unset); always 0.
    virtual int32_t GetHostType(int32_t* code) = 0;
    // Null stores SIGNATURE_HOST_UNKNOWN and clears the mark; a code outside 0 to 2 throws.
    virtual void SetHostType(const int32_t* code) = 0;
};

// A named group of signatures with the settings they share and the application group it is limited to.
class IIdsSignatureGroup {
  public:
    virtual ~IIdsSignatureGroup() = default;
    virtual void Reset() = 0;
    virtual void Export(IProfileDM* profile, DmHandle parent) = 0;
    virtual void Import(IProfileDM* profile, DmHandle element) = 0;
    virtual IIdsSignatureGroup* CreateNew() = 0;
    virtual void CopyFrom(IIdsSignatureGroup* other) = 0;
    virtual CInlineString Dump() = 0;

    virtual uint32_t GetIdsSignatureCount() = 0;
    // The group's own signature, or null for an index not below the count.
    virtual IIdsSignature* GetIdsSignatureAt(uint32_t index) = 0;
    // Adds a copy of source; the caller keeps source.
    virtual void AddIdsSignature(IIdsSignature* source) = 0;
    // Inserts a copy of source before index; an index not below the count appends.
    virtual void InsertIdsSignatureAt(uint32_t index, IIdsSignature* source) = 0;
    // An index not below the count does nothing.
    virtual void RemoveIdsSignatureAt(uint32_t index) = 0;
    virtual void RemoveAllIdsSignatures() = 0;
    // Writes the value (1 when unset); 0 when set, -2 when unset.
    virtual int32_t GetEnable(int32_t* value) = 0;
    // Null clears the mark and restores 1.
    virtual void SetEnable(const int32_t* value) = 0;
    // As IIdsSignature::GetId.
    virtual int32_t GetId(char* buffer) = 0;
    virtual void SetId(const char* id) = 0;
    // Throws when the name is empty.
    virtual const char* GetName() = 0;
    virtual void SetName(const char* name) = 0;
    virtual int32_t GetDescription(CInlineString* out) = 0;
    virtual void SetDescription(const CInlineString* description) = 0;
    virtual int32_t GetSeverity() = 0;
    virtual void SetSeverity(int32_t severity) = 0;
    // The name of the application group the signatures are limited to.
    virtual int32_t GetApplicationGroupLink(CInlineString* out) = 0;
    virtual void SetApplicationGroupLink(const CInlineString* link) = 0;
    // The number of signatures that link to others; with clearEnable 0 every signature's enable
    // setting is also cleared.
    virtual int32_t CountLinkedSignatures(int32_t clearEnable) = 0;
};

// The ordered list of signature groups held by the global settings.
class IIdsSignatureGroupZone {
  public:
    virtual ~IIdsSignatureGroupZone() = default;
    virtual void Reset() = 0;
    virtual void Export(IProfileDM* profile, DmHandle parent) = 0;
    // append 0 replaces the groups held; otherwise the imported groups follow them.
    virtual void Import(IProfileDM* profile, DmHandle element, int32_t append) = 0;
    virtual IIdsSignatureGroupZone* CreateNew() = 0;
    virtual void CopyFrom(IIdsSignatureGroupZone* other) = 0;
    virtual CInlineString Dump() = 0;

    virtual uint32_t GetSignatureGroupCount() = 0;
    // The zone's own group, or null for an index not below the count.
    virtual IIdsSignatureGroup* GetSignatureGroupAt(uint32_t index) = 0;
    virtual void AddSignatureGroup(IIdsSignatureGroup* source) = 0;
    virtual void InsertSignatureGroupAt(uint32_t index, IIdsSignatureGroup* source) = 0;
    virtual void RemoveSignatureGroupAt(uint32_t index) = 0;
    virtual void RemoveAllSignatureGroups() = 0;
};
