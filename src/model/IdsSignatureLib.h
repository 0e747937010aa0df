// CIdsSignatureLib: the root of a configuration, with the profile's format version, a serial number
// and the global settings it owns.
#pragma once

#include <cstdint>
#include <memory>

#include "model/marked.h"
#include "vorlane/model.h"

class CIdsSignatureLib : public IIdsSignatureLib {
  public:
    // 1.0.0: the version of a profile that names none.
    static constexpr uint32_t kDefaultVersion = 0x01000000;
    static constexpr uint32_t kSerialCapacity = 128;  // terminating zero included

    CIdsSignatureLib();
    ~CIdsSignatureLib() override;

    void Reset() override;
    void Export(IProfileDM* profile, DmHandle parent) override;
    void Import(IProfileDM* profile, DmHandle element) override;
    IIdsSignatureLib* CreateNew() override;
    void CopyFrom(IIdsSignatureLib* other) override;
    CInlineString Dump() override;

    IIdsGlobal* GetIdsGlobal() override { return m_global.get(); }
    int32_t GetVersion(uint32_t* version) override;
    void SetVersion(uint32_t version) override;
    const char* GetSerialNumber() override { return m_serial.value; }
    void SetSerialNumber(const char* serial) override;

  private:
    void ExportVersion(IProfileDM* profile, DmHandle own);
    void ExportSerialNumber(IProfileDM* profile, DmHandle own);
    void ImportSerialNumber(IProfileDM* profile, DmHandle element);
    void ImportVersion(IProfileDM* profile, DmHandle element);
    void ImportGlobal(IProfileDM* profile, DmHandle element);

    std::unique_ptr<IIdsGlobal> m_global;
    Marked<uint32_t> m_version{kDefaultVersion, 0};
    Marked<char[kSerialCapacity]> m_serial;
};
