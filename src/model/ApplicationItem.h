// CApplicationItem: one application of an application group (an executable, a window name or an
// executables entry) with the optional details of an executable and module-authentication settings.
#pragma once

#include <cstdint>
#include <memory>

#include "model/marked.h"
#include "vorlane/ids_library.h"

// Keeps one application entry as a kind code with a single name text, plus optional details around
// them. The three name setters pass their own kind to SetName, while the three name getters all
// end in GetExecutableName, so a caller has to read GetApplicationType to know what the returned
// name stands for. The optional values pair a value with a set mark, and the checksum keeps its
// mark in a separate member.
class CApplicationItem : public IApplicationItem {
  public:
    // The date wildcard ("*" in the profile): any year, month or day.
    static constexpr int32_t kAnyDate = 9999;

    CApplicationItem();
    ~CApplicationItem() override;

    void Reset() override;
    void Export(IProfileDM* profile, DmHandle parent) override;
    void Import(IProfileDM* profile, DmHandle element) override;
    IApplicationItem* CreateNew() override;
    void CopyFrom(IApplicationItem* other) override;
    CInlineString Dump() override;

    int32_t GetApplicationType() override { return m_kind; }
    int32_t GetEnable(int32_t* value) override;
    void SetEnable(const int32_t* value) override;
    void GetExecutableName(CInlineString* out) override;
    void SetExecutableName(const CInlineString* name) override { SetName(name, APPLICATION_TYPE_EXECUTABLE); }
    int32_t GetVersion(CInlineString* out) override;
    void SetVersion(const CInlineString* value) override;
    int32_t GetFileSize(int32_t* out) override;
    void SetFileSize(const int32_t* value) override;
    int32_t GetFileLastModifiedDate(int32_t* out, uint32_t size) override;
    void SetFileLastModifiedDate(const int32_t* date) override;
    int32_t GetFileMd5Checksum(uint8_t* out) override;
    void SetFileMd5Checksum(const uint8_t* value) override;
    int32_t GetLockdown(int32_t* out) override;
    void SetLockdown(const int32_t* value) override;
    void GetWindowName(CInlineString* out) override { GetExecutableName(out); }
    void SetWindowName(const CInlineString* name) override { SetName(name, APPLICATION_TYPE_WINDOWNAME); }
    void GetExecutablesName(CInlineString* out) override { GetExecutableName(out); }
    void SetExecutablesName(const CInlineString* name) override {
        SetName(name, APPLICATION_TYPE_EXECUTABLES);
    }
    // The item keeps ownership. The pointer is null while no settings are held, and it must not be
    // used after the settings are replaced or the item is destroyed.
    IDllAuthentication* GetDllAuthentication() override { return m_dllAuthentication.get(); }
    void SetDllAuthentication(IDllAuthentication* source) override;

  private:
    // year, month, day, then three values that are always kAnyDate
    static constexpr int kDateValues = 6;

    bool IsExecutable() const { return m_kind == APPLICATION_TYPE_EXECUTABLE; }
    void SetName(const CInlineString* name, int32_t kind);
    void ClearDate();
    void StoreDate(int32_t year, int32_t month, int32_t day);
    void ExportDetails(IProfileDM* profile, DmHandle own);
    void ImportName(IProfileDM* profile, DmHandle element);
    void ImportDetails(IProfileDM* profile, DmHandle element);
    void ImportDate(IProfileDM* profile, DmHandle element);
    void ImportDllAuthentication(IProfileDM* profile, DmHandle element);
    void CopyDetailsFrom(IApplicationItem* other);

    int32_t m_kind = APPLICATION_TYPE_EXECUTABLE;
    CInlineString m_name;
    Marked<int32_t> m_enable{1, 0};
    Marked<CInlineString> m_version;
    Marked<int32_t> m_fileSize{0, 0};
    // One mark covers all six values, so the date is set or unset as a whole; a single open part
    // has to be expressed by kAnyDate inside the array.
    Marked<int32_t[kDateValues]> m_date;
    // Has no initializer here, unlike m_md5Set, so the bytes mean nothing while that mark is 0.
    uint8_t m_md5[16];
    int32_t m_md5Set = 0;
    Marked<int32_t> m_lockdown{0, 0};
    // This member rules out the implicit copy constructor and assignment, so an item is duplicated
    // through CreateNew and CopyFrom.
    std::unique_ptr<IDllAuthentication> m_dllAuthentication;
};
