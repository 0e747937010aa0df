// CIdsSignatureLib: import, export, copy and dump of the configuration root, and the library's two
// exports that create and delete it. The first import that reaches the version step fixes the
// process-wide profile version, which decides whether signature links are read and used.
#include "model/IdsSignatureLib.h"

#include <cstring>
#include <new>
#include <string>

#include "core/shared_state.h"
#include "core/wex_throw.h"
#include "model/IdsGlobal.h"
#include "model/model_io.h"

// Carries a configuration root between a profile, another library object and text. Import checks
// the element name, clears the object and reads serial number, version and global settings in that
// order; the first two may be missing, the settings may not. An import step that fails resets the
// object before it throws. Export leaves out a version or serial number whose mark is 0. The
// version travels as text but is held packed in 32 bits.
static const CInlineString s_empty("");

namespace {

const char kFile[] = "IdsSignatureLib";

// The six characters isspace accepts in the C locale, spelled out so that the process locale
// cannot change the parsing.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// number -> blanks [ '+' | '-' ] digit { digit }   (as "%d" reads it; values beyond 32 bits saturate)
bool ScanDecimal(const char** cursor, int32_t* value) {
    // Works on a copy, so a failed scan leaves both cursor and value as they were.
    const char* p = *cursor;
    while (IsBlank(*p)) ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (*p < '0' || *p > '9') return false;
    int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Stops growing once past INT32_MAX, which keeps the 64-bit sum from overflowing while the
        // remaining digits are still consumed: 99999999999 stays at 9999999999 here and then
        // saturates to 2147483647.
        if (magnitude <= INT32_MAX) magnitude = magnitude * 10 + (*p - '0');
    }
    // The negative limit is one larger, so -2147483648 is reached exactly; the sign is applied in
    // 64 bits, where that magnitude fits.
    if (magnitude > INT32_MAX) magnitude = negative ? int64_t{INT32_MAX} + 1 : INT32_MAX;
    *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
    *cursor = p;
    return true;
}

// version -> number '.' number '.' number   (as "%d.%d.%d" reads it)
// Answers how many of the three numbers were read.
int ScanVersion(const char* text, int32_t numbers[3]) {
    const char* cursor = text;
    for (int read = 0; read < 3; ++read) {
        // "1.1" stops here at the terminating zero and answers 2. Blanks may precede a number but
        // not a dot, and text after the third number is not looked at: "1.2.3b" answers 3.
        if (read > 0 && *cursor++ != '.') return read;
        if (!ScanDecimal(&cursor, &numbers[read])) return read;
    }
    return 3;
}

// Major, minor and patch in decimal: "1.1.0".
CInlineString VersionText(uint32_t version) {
    // The packed layout is 8 bits major, 8 bits minor and 16 bits patch, so 0x01020003 gives
    // "1.2.3".
    const auto major = static_cast<int32_t>(version >> 24);
    const auto minor = static_cast<int32_t>((version >> 16) & 0xFF);
    const auto patch = static_cast<int32_t>(version & 0xFFFF);
    return s_empty + major + "." + minor + "." + patch;
}

}  // namespace

CIdsSignatureLib::CIdsSignatureLib() : m_global(std::make_unique<CIdsGlobal>()) {}

CIdsSignatureLib::~CIdsSignatureLib() = default;

void CIdsSignatureLib::Reset() {
    IIdsGlobal* global = GetIdsGlobal();
    if (global == nullptr) VORLANE_THROW(kFile, s_empty + "failed to get Ids global pointer");
    // Runs first: if the settings cannot be reset, the exception leaves version and serial number
    // unchanged.
    if (!model_io::RunReported([&] { global->Reset(); }))
        VORLANE_THROW(kFile, s_empty + "failed to reset IdsGlobal");
    m_serial.set = 0;
    m_version.set = 0;
    // The value matters even while the mark is 0, because Import offers it as the process-wide
    // version for a profile without a Version element.
    m_version.value = kDefaultVersion;
    std::memset(m_serial.value, 0, sizeof(m_serial.value));
}

// Export --------------------------------------------------------------------------------------------

void CIdsSignatureLib::Export(IProfileDM* profile, DmHandle parent) {
    if (profile == nullptr || parent == DM_INVALID_HANDLE)
        VORLANE_THROW(kFile, s_empty + "fail to export to IDS profile due to bad parameter");
    model_io::CElement own(profile);
    if (own.Create(parent, "IdsSignatureLib") != DM_OK)
        VORLANE_THROW(kFile, s_empty + "fail to export to IDS profile because can't open element");
    if (m_version.set != 0) ExportVersion(profile, own.Handle());
    if (m_serial.set != 0) ExportSerialNumber(profile, own.Handle());
    IIdsGlobal* global = GetIdsGlobal();
    if (global == nullptr) VORLANE_THROW(kFile, s_empty + "get Ids global pointer failed");
    if (!model_io::RunReported([&] { global->Export(profile, own.Handle()); }))
        VORLANE_THROW(kFile, s_empty + "failed to export ids global group");
}

void CIdsSignatureLib::ExportVersion(IProfileDM* profile, DmHandle own) {
    model_io::CElement child(profile);
    if (child.Create(own, "Version") != DM_OK)
        VORLANE_THROW(kFile, s_empty + "create Version element failed");
    if (model_io::WriteElementText(profile, child.Handle(), VersionText(m_version.value).c_str()) != DM_OK)
        VORLANE_THROW(kFile, s_empty + "set Version value failed");
}

void CIdsSignatureLib::ExportSerialNumber(IProfileDM* profile, DmHandle own) {
    model_io::CElement child(profile);
    if (child.Create(own, "SerialNumber") != DM_OK)
        VORLANE_THROW(kFile, s_empty + "create SerialNumber element failed");
    if (model_io::WriteElementText(profile, child.Handle(), m_serial.value) != DM_OK)
        VORLANE_THROW(kFile, s_empty + "set SerialNumber failed");
}

// Import --------------------------------------------------------------------------------------------

void CIdsSignatureLib::Import(IProfileDM* profile, DmHandle element) {
    if (profile == nullptr || element == DM_INVALID_HANDLE)
        VORLANE_THROW(kFile, s_empty + "fail to import from profile due to bad parameter");
    char name[64] = {};
    uint32_t size = sizeof(name);
    if (profile->GetElementName(element, name, &size) != DM_OK)
        VORLANE_THROW(kFile, s_empty + "fail to import from Ids profile because I can't get element name");
    name[sizeof(name) - 1] = 0;
    // Checked before Reset, so an element of another name leaves the present contents intact.
    if (std::strcmp(name, "IdsSignatureLib") != 0)
        VORLANE_THROW(kFile,
                      s_empty + "fail to import from Ids profile because <IdsSignatureLib> is missing ");
    Reset();
    ImportSerialNumber(profile, element);
    ImportVersion(profile, element);
    // Fixed once per process, before the settings are read: their failure does not undo it.
    uint32_t unset = 0;
    // Takes effect only while the shared value is 0: once an import of 1.1.0 has stored
    // 0x01010000, a later 1.0.0 profile changes nothing. A version of 0.0.0 packs to 0 and so
    // leaves the choice to a later import.
    g_idsProfileVersion.compare_exchange_strong(unset, m_version.value);
    ImportGlobal(profile, element);
}

void CIdsSignatureLib::ImportSerialNumber(IProfileDM* profile, DmHandle element) {
    model_io::CElement child(profile);
    if (child.Find(element, "SerialNumber") != DM_OK) return;
    uint32_t size = sizeof(m_serial.value);
    if (profile->GetElementText(child.Handle(), 0, DM_TYPE_TEXT, &size, m_serial.value) != DM_OK) {
        child.Close();
        Reset();
        VORLANE_THROW(kFile,
                      s_empty + "failed to import from IDS profile because serialnumber string is empty");
    }
    // Ends the text even if the store filled all 128 bytes, leaving at most 127 characters, the
    // limit SetSerialNumber also keeps.
    m_serial.value[sizeof(m_serial.value) - 1] = 0;
    m_serial.set = 1;
}

void CIdsSignatureLib::ImportVersion(IProfileDM* profile, DmHandle element) {
    model_io::CElement child(profile);
    if (child.Find(element, "Version") != DM_OK) return;  // the version stays unset, its value 1.0.0
    char text[64 + 1] = {};
    if (model_io::ReadElementText(profile, child.Handle(), text, 64) != DM_OK) {
        child.Close();
        Reset();
        VORLANE_THROW(kFile, s_empty + "fail to import from Ids profile due to version is empty");
    }
    int32_t numbers[3] = {};
    if (ScanVersion(text, numbers) < 3) {
        child.Close();
        Reset();
        VORLANE_THROW(kFile, s_empty + "fail to import from IDS profile because version has bad value");
    }
    const auto major = static_cast<uint32_t>(numbers[0]);
    const auto minor = static_cast<uint32_t>(numbers[1]);
    const auto patch = static_cast<uint32_t>(numbers[2]);
    // Packs 1.2.3 as (1 * 256 + 2) * 65536 + 3 = 0x01020003. VersionText gives the same numbers
    // back only while major and minor are within 0 to 255 and patch within 0 to 65535.
    m_version.value = (major * 256u + minor) * 65536u + patch;
    m_version.set = 1;
}

void CIdsSignatureLib::ImportGlobal(IProfileDM* profile, DmHandle element) {
    model_io::CElement child(profile);
    if (child.Find(element, "IdsGlobal") != DM_OK) {
        Reset();
        VORLANE_THROW(kFile, s_empty + "fail to import from profile due to no IdsGlobal");
    }
    if (!model_io::RunReported([&] { m_global->Import(profile, child.Handle()); })) {
        child.Close();
        Reset();
        VORLANE_THROW(kFile, s_empty + "fail to import IdsGlobal group from profile");
    }
}

// Copy and dump ---------------------------------------------------------------------------------------

IIdsSignatureLib* CIdsSignatureLib::CreateNew() {
    // The constructor allocates the settings object as well, which a nothrow new would not cover;
    // catching bad_alloc turns either failure into null.
    try {
        return new CIdsSignatureLib();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void CIdsSignatureLib::CopyFrom(IIdsSignatureLib* other) {
    if (other == nullptr)
        VORLANE_THROW(kFile, s_empty + "fail to import Ids profile from another config due to bad point");
    Reset();
    uint32_t version = 0;
    // -2 is the answer for an unset version; any other result is taken as success.
    if (other->GetVersion(&version) == -2) {
        m_version.value = 0;  // unset, and 0 rather than the default
        m_version.set = 0;
    } else {
        SetVersion(version);
    }
    IIdsGlobal* global = other->GetIdsGlobal();
    if (global == nullptr) {
        Reset();
        VORLANE_THROW(kFile, s_empty + "fail to import due to pass null as a point pointed to IdsGlobal");
    }
    if (!model_io::RunReported([&] { m_global->CopyFrom(global); })) {
        Reset();
        VORLANE_THROW(kFile, s_empty + "fail to import Ids global from another config");
    }
    // Goes through the setter, which throws for 128 characters or more and treats null or empty
    // text as unset, so the mark follows from the text alone.
    if (!model_io::RunReported([&] { SetSerialNumber(other->GetSerialNumber()); })) {
        Reset();
        VORLANE_THROW(
            kFile,
            s_empty + "fail to import from another config because the IdsSerialnumber is not a valid value");
    }
}

CInlineString CIdsSignatureLib::Dump() {
    std::string text = "\n====== Ids Profile Dump ======";
    if (m_version.set != 0) text.append("\nIds Version = ").append(VersionText(m_version.value).c_str());
    if (m_serial.set != 0) text.append("\n\tSerial Number = ").append(m_serial.value);
    text.append(m_global->Dump().c_str());
    return CInlineString(text.c_str());
}

// Accessors -----------------------------------------------------------------------------------------

int32_t CIdsSignatureLib::GetVersion(uint32_t* version) {
    // An unset version leaves the caller's variable untouched, so the result must be checked
    // before the variable is used.
    if (m_version.set == 0) return -2;
    if (version != nullptr) *version = m_version.value;
    return 0;
}

void CIdsSignatureLib::SetVersion(uint32_t version) {
    m_version.value = version;
    m_version.set = 1;
}

void CIdsSignatureLib::SetSerialNumber(const char* serial) {
    if (serial == nullptr || serial[0] == 0) {
        std::memset(m_serial.value, 0, sizeof(m_serial.value));
        m_serial.set = 0;
        return;
    }
    const size_t length = std::strlen(serial);
    // 127 characters are the most accepted, as the zero needs the last byte. Checking before the
    // memset lets a rejected text leave the old serial number in place.
    if (length >= kSerialCapacity) VORLANE_THROW(kFile, s_empty + "SerialNum is too long");
    // Clearing the whole array supplies the terminating zero and removes the tail of a longer
    // earlier serial number.
    std::memset(m_serial.value, 0, sizeof(m_serial.value));
    std::memcpy(m_serial.value, serial, length);
    m_serial.set = 1;
}

// Exports -------------------------------------------------------------------------------------------

IIdsSignatureLib* TavCreateIdsSignatureLib() {
    try {
        return new CIdsSignatureLib();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void TavDeleteIdsSignatureLib(IIdsSignatureLib* library) {
    // Pairs with TavCreateIdsSignatureLib, so the object is freed by the same module that
    // allocated it; a null library is allowed and does nothing.
    delete library;
}
