// The configuration root a host creates and fills from its profile, with everything below it but the
// signatures: the library (IIdsSignatureLib) and its global settings (IIdsGlobal), macros and their zone,
// application groups, their items and module-authentication settings, and the library's two exports.
#pragma once

#include <cstdint>

#include "vorlane/export.h"
#include "vorlane/inline_string.h"
#include "vorlane/profile_dm.h"

class IIdsSignatureGroupZone;

// Macro types: stored, exported and dumped; the rule compile does not use them.
enum : int32_t {
    MACRO_TYPE_NONE = 0,
    MACRO_TYPE_UDP_PORT = 1,
    MACRO_TYPE_TCP_PORT = 2,
};

// Application item kinds; the element name of an item in the profile.
enum : int32_t {
    APPLICATION_TYPE_EXECUTABLE = 0,   // "Executable"
    APPLICATION_TYPE_WINDOWNAME = 1,   // "WindowName"
    APPLICATION_TYPE_EXECUTABLES = 2,  // "Executables"
};

// A named rule-language value; every enabled macro becomes one variable of the compiled rules.
class IMacro {
  public:
    virtual ~IMacro() = default;
    virtual void Reset() = 0;
    virtual void Export(IProfileDM* profile, DmHandle parent) = 0;
    virtual void Import(IProfileDM* profile, DmHandle element) = 0;
    virtual IMacro* CreateNew() = 0;
    virtual void CopyFrom(IMacro* other) = 0;
    virtual CInlineString Dump() = 0;

    // Writes the value (1 when unset); 0 when set, -1 when unset.
    virtual int32_t GetEnable(int32_t* value) = 0;
    // Null clears the mark and restores 1.
    virtual void SetEnable(const int32_t* value) = 0;
    // Never empty: an empty name throws.
    virtual const char* GetMacroName() = 0;
    virtual void SetMacroName(const char* name) = 0;
    virtual int32_t GetMacroDescription(CInlineString* out) = 0;
    virtual void SetMacroDescription(const CInlineString* value) = 0;
    virtual int32_t GetMacroType(int32_t* out) = 0;
    virtual void SetMacroType(const int32_t* value) = 0;
    virtual int32_t GetMacroContent(CInlineString* out) = 0;
    virtual void SetMacroContent(const CInlineString* value) = 0;
};

// The ordered list of macros held by the global settings.
class IMacroZone {
  public:
    virtual ~IMacroZone() = default;
    virtual void Reset() = 0;
    virtual void Export(IProfileDM* profile, DmHandle parent) = 0;
    virtual void Import(IProfileDM* profile, DmHandle element) = 0;
    virtual IMacroZone* CreateNew() = 0;
    virtual void CopyFrom(IMacroZone* other) = 0;
    virtual CInlineString Dump() = 0;

    virtual uint32_t GetMacroCount() = 0;
    // The zone's own macro, or null for an index not below the count.
    virtual IMacro* GetMacroAt(uint32_t index) = 0;
    virtual void AddMacro(IMacro* source) = 0;
    virtual void InsertMacroAt(uint32_t index, IMacro* source) = 0;
    virtual void RemoveMacroAt(uint32_t index) = 0;
    virtual void RemoveAllMacros() = 0;
};

// Module-authentication settings of an application item.
class IDllAuthentication {
  public:
    virtual ~IDllAuthentication() = default;
    virtual void Reset() = 0;
    virtual void Export(IProfileDM* profile, DmHandle parent) = 0;
    virtual void Import(IProfileDM* profile, DmHandle element) = 0;
    virtual IDllAuthentication* CreateNew() = 0;
    virtual void CopyFrom(IDllAuthentication* other) = 0;
    virtual CInlineString Dump() = 0;

    // Getters never throw: a null pointer or an unset value answers -1 and writes nothing.
    virtual int32_t GetEnable(int32_t* value) = 0;
    // Setters: null clears the mark and keeps the value.
    virtual void SetEnable(const int32_t* value) = 0;
    virtual int32_t GetAllowNewDll(int32_t* value) = 0;
    virtual void SetAllowNewDll(const int32_t* value) = 0;
    virtual int32_t GetAllowDllChange(int32_t* value) = 0;
    virtual void SetAllowDllChange(const int32_t* value) = 0;
};

// One application of an application group: an executable, a window name or an executables entry.
class IApplicationItem {
  public:
    virtual ~IApplicationItem() = default;
    virtual void Reset() = 0;
    virtual void Export(IProfileDM* profile, DmHandle parent) = 0;
    virtual void Import(IProfileDM* profile, DmHandle element) = 0;
    virtual IApplicationItem* CreateNew() = 0;
    virtual void CopyFrom(IApplicationItem* other) = 0;
    virtual CInlineString Dump() = 0;

    virtual int32_t GetApplicationType() = 0;
    // 0 and the value when set; -1 when unset, nothing written.
    virtual int32_t GetEnable(int32_t* value) = 0;
    virtual void SetEnable(const int32_t* value) = 0;
    // The three name getters copy the name whatever the kind; the setters also set the kind.
    virtual void GetExecutableName(CInlineString* out) = 0;
    virtual void SetExecutableName(const CInlineString* name) = 0;
    // The executable details below are kept only while the kind is APPLICATION_TYPE_EXECUTABLE.
    virtual int32_t GetVersion(CInlineString* out) = 0;
    virtual void SetVersion(const CInlineString* value) = 0;
    virtual int32_t GetFileSize(int32_t* out) = 0;
    virtual void SetFileSize(const int32_t* value) = 0;
    // Six values: year, month, day, 9999, 9999, 9999; size in bytes, at least 24.
    virtual int32_t GetFileLastModifiedDate(int32_t* out, uint32_t size) = 0;
    // date[0] year, date[1] month, date[2] day.
    virtual void SetFileLastModifiedDate(const int32_t* date) = 0;
    virtual int32_t GetFileMd5Checksum(uint8_t* out) = 0;  // 16 bytes
    virtual void SetFileMd5Checksum(const uint8_t* value) = 0;
    virtual int32_t GetLockdown(int32_t* out) = 0;
    virtual void SetLockdown(const int32_t* value) = 0;
    virtual void GetWindowName(CInlineString* out) = 0;
    virtual void SetWindowName(const CInlineString* name) = 0;
    virtual void GetExecutablesName(CInlineString* out) = 0;
    virtual void SetExecutablesName(const CInlineString* name) = 0;
    // The item's own object, or null.
    virtual IDllAuthentication* GetDllAuthentication() = 0;
    // Replaces the object held with a copy of source (null: none).
    virtual void SetDllAuthentication(IDllAuthentication* source) = 0;
};

// A named list of applications that a signature group may be limited to.
class IApplicationGroup {
  public:
    virtual ~IApplicationGroup() = default;
    virtual void Reset() = 0;
    virtual void Export(IProfileDM* profile, DmHandle parent) = 0;
    virtual void Import(IProfileDM* profile, DmHandle element) = 0;
    virtual IApplicationGroup* CreateNew() = 0;
    virtual void CopyFrom(IApplicationGroup* other) = 0;
    virtual CInlineString Dump() = 0;

    virtual const char* GetGroupName() = 0;
    // Null changes nothing.
    virtual void SetGroupName(const char* name) = 0;
    virtual const char* GetGroupDescription() = 0;
    virtual void SetGroupDescription(const char* text) = 0;
    virtual uint32_t GetApplicationCount() = 0;
    // The group's own item, or null for an index not below the count.
    virtual IApplicationItem* GetApplicationAt(uint32_t index) = 0;
    virtual void AddApplication(IApplicationItem* source) = 0;
    virtual void InsertApplicationAt(uint32_t index, IApplicationItem* source) = 0;
    virtual void RemoveApplicationAt(uint32_t index) = 0;
    virtual void RemoveAllApplications() = 0;
    virtual void SetApplicationEnableAt(uint32_t index, int32_t enable) = 0;
};

// The ordered list of application groups held by the global settings.
class IApplicationGroupZone {
  public:
    virtual ~IApplicationGroupZone() = default;
    virtual void Reset() = 0;
    virtual void Export(IProfileDM* profile, DmHandle parent) = 0;
    virtual void Import(IProfileDM* profile, DmHandle element) = 0;
    virtual IApplicationGroupZone* CreateNew() = 0;
    virtual void CopyFrom(IApplicationGroupZone* other) = 0;
    virtual CInlineString Dump() = 0;

    virtual uint32_t GetApplicationGroupCount() = 0;
    // The zone's own group; an index not below the count throws.
    virtual IApplicationGroup* GetApplicationGroupAt(uint32_t index) = 0;
    virtual void AddApplicationGroup(IApplicationGroup* source) = 0;
    virtual void InsertApplicationGroupAt(uint32_t index, IApplicationGroup* source) = 0;
    // An index not below the count throws.
    virtual void RemoveApplicationGroupAt(uint32_t index) = 0;
    virtual void RemoveAllApplicationGroups() = 0;
    // First group whose name equals name ignoring ASCII case: 0 and its index; else -2.
    virtual int32_t FindApplicationGroupByName(const char* name, uint32_t* index) = 0;
};

// The global settings: the signature-group zone (always present), the application-group zone and
// the macro zone (both optional).
class IIdsGlobal {
  public:
    virtual ~IIdsGlobal() = default;
    virtual void Reset() = 0;
    virtual void Export(IProfileDM* profile, DmHandle parent) = 0;
    virtual void Import(IProfileDM* profile, DmHandle element) = 0;
    virtual IIdsGlobal* CreateNew() = 0;
    virtual void CopyFrom(IIdsGlobal* other) = 0;
    virtual CInlineString Dump() = 0;

    // 0 and the owned zone, or -2 when there is none.
    virtual int32_t GetApplicationGroupZone(IApplicationGroupZone** zone) = 0;
    // A copy of source replaces the zone held; null removes it.
    virtual void SetApplicationGroupZone(IApplicationGroupZone* source) = 0;
    virtual IIdsSignatureGroupZone* GetIdsSignatureGroupZone() = 0;
    virtual int32_t GetMacroZone(IMacroZone** zone) = 0;
    virtual void SetMacroZone(IMacroZone* source) = 0;
};

// The root of a configuration, created by TavCreateIdsSignatureLib and handed to the pipe.
class IIdsSignatureLib {
  public:
    virtual ~IIdsSignatureLib() = default;
    virtual void Reset() = 0;
    virtual void Export(IProfileDM* profile, DmHandle parent) = 0;
    virtual void Import(IProfileDM* profile, DmHandle element) = 0;
    virtual IIdsSignatureLib* CreateNew() = 0;
    virtual void CopyFrom(IIdsSignatureLib* other) = 0;
    virtual CInlineString Dump() = 0;

    virtual IIdsGlobal* GetIdsGlobal() = 0;
    // Version word: major in bits 24-31, minor 16-23, patch 0-15. -2 (nothing written) when unset.
    virtual int32_t GetVersion(uint32_t* version) = 0;
    virtual void SetVersion(uint32_t version) = 0;
    // The empty text when unset.
    virtual const char* GetSerialNumber() = 0;
    // Null or "" clears it; 128 characters or more throw.
    virtual void SetSerialNumber(const char* serial) = 0;
};

// A new, empty library (null when memory is exhausted), and its deleter (null does nothing).
VORLANE_API IIdsSignatureLib* TavCreateIdsSignatureLib();
VORLANE_API void TavDeleteIdsSignatureLib(IIdsSignatureLib* library);
