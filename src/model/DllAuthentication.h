// CDllAuthentication: the module-authentication settings of an application item (enable, allow new
// modules, allow changed modules), each a flag with its own set mark.
#pragma once

#include <cstdint>

#include "model/marked.h"
#include "vorlane/ids_library.h"

// Holds three independent flags, each with a mark that tells an unset flag from a stored 0. The
// public accessors only choose a member and hand it to the shared Get and Set, so one rule holds
// for all three: a getter returns 0 with the value or -1 without it, and a null pointer given to a
// setter unsets the flag.
class CDllAuthentication : public IDllAuthentication {
  public:
    CDllAuthentication() = default;
    ~CDllAuthentication() override = default;

    void Reset() override;
    void Export(IProfileDM* profile, DmHandle parent) override;
    void Import(IProfileDM* profile, DmHandle element) override;
    IDllAuthentication* CreateNew() override;
    void CopyFrom(IDllAuthentication* other) override;
    CInlineString Dump() override;

    int32_t GetEnable(int32_t* value) override { return Get(m_enable, value); }
    void SetEnable(const int32_t* value) override { Set(m_enable, value); }
    int32_t GetAllowNewDll(int32_t* value) override { return Get(m_allowNewDll, value); }
    void SetAllowNewDll(const int32_t* value) override { Set(m_allowNewDll, value); }
    int32_t GetAllowDllChange(int32_t* value) override { return Get(m_allowDllChange, value); }
    void SetAllowDllChange(const int32_t* value) override { Set(m_allowDllChange, value); }

  private:
    // Static and handed the flag, so it can touch no other flag of the object.
    static int32_t Get(const Marked<int32_t>& flag, int32_t* value);
    static void Set(Marked<int32_t>& flag, const int32_t* value);

    Marked<int32_t> m_enable;
    Marked<int32_t> m_allowNewDll;
    Marked<int32_t> m_allowDllChange;
};
