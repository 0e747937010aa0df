// CApplicationItem: import, export, copy and dump of one application of an application group, with
// the executable's version, size, last-modified date, checksum and lockdown flag, and the parsing
// of the date text ("MM/DD/YYYY", "*" for any value).
#include "model/ApplicationItem.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/hex.h"
#include "core/wex_throw.h"
#include "model/DllAuthentication.h"
#include "model/model_io.h"

// Stores one application and converts it to and from a profile element whose name gives the kind.
// Optional values carry a set mark beside the value: Export writes the marked ones, getters report
// an unmarked one by a negative result, and setters take null to clear the mark. Version, size,
// date, checksum and lockdown count for the executable kind alone, so the kind has to be settled
// before they are read or set. Import therefore takes the element name first, and CopyFrom sets
// the name and kind before the details. The DLL authentication object is separate, owned by the
// item and allowed for each kind.
static const CInlineString s_empty("");

namespace {

const char kFile[] = "ApplicationItem";
const char kDateName[] = "FileLastModifiedDate";
constexpr int32_t kAny = CApplicationItem::kAnyDate;

// The element name of each kind, or null for a value outside the three kinds.
const char* KindElementName(int32_t kind) {
    switch (kind) {
        case APPLICATION_TYPE_EXECUTABLE:
            return "Executable";
        case APPLICATION_TYPE_WINDOWNAME:
            return "WindowName";
        case APPLICATION_TYPE_EXECUTABLES:
            return "Executables";
        default:
            return nullptr;
    }
}

const char* KindDumpText(int32_t kind) {
    switch (kind) {
        case APPLICATION_TYPE_EXECUTABLE:
            return "APPLICATION_TYPE_EXECUTABLE";
        case APPLICATION_TYPE_WINDOWNAME:
            return "APPLICATION_TYPE_WINDOWNAME";
        case APPLICATION_TYPE_EXECUTABLES:
            return "APPLICATION_TYPE_EXECUTABLES";
        default:
            return "APPLICATION_TYPE_UKNOWN";
    }
}

// Any other element name imports as an executable.
int32_t KindOfElementName(const char* name) {
    // The loop needs the kinds between the two bounds to be numbered without gaps, each with a
    // name in KindElementName; otherwise a null name would reach the comparison.
    for (int32_t kind = APPLICATION_TYPE_WINDOWNAME; kind <= APPLICATION_TYPE_EXECUTABLES; ++kind) {
        if (model_io::EqualIgnoringCase(name, KindElementName(kind))) return kind;
    }
    return APPLICATION_TYPE_EXECUTABLE;
}

// One value of the date text: "*" for the wildcard, else the number in decimal.
CInlineString DateFieldText(int32_t value) {
    return value == kAny ? CInlineString("*") : s_empty + value;
}

CInlineString FormatError() {
    return s_empty + "Error!!! The format of " + kDateName + " should be like MM/DD/YYYY";
}

// field -> '*' anything | number scanned from at most 2 (month, day) or 4 (year) characters.
// Answers the empty text, or the reason the field is rejected. A field from which the scan converts
// nothing without a mismatch (empty or blank) keeps the value it had: the wildcard.
CInlineString ParseDateField(int position, const char* field, int32_t* value) {
    static const char* const kFormats[] = {"%2d", "%2d", "%4d"};
    static const char* const kWhat[] = {"Can't get Month info of ", "Can't get day info of ",
                                        "Can't get year info of "};
    if (field[0] == '*') {
        *value = kAny;
        return s_empty;
    }
    int scanned = 0;
    const int converted = std::sscanf(field, kFormats[position], &scanned);
    // sscanf answers 0 for a mismatch and EOF, a negative value, when the input ends first. So
    // "ab" is rejected here, while an empty field passes on to the next test and keeps its
    // wildcard.
    if (converted == 0) return s_empty + kWhat[position] + kDateName + ". It can't be " + field;
    if (converted != 1) return s_empty;
    // The scan accepts a sign within its width, so "-5" arrives as -5 and the lower bound is
    // needed. Zero is let through.
    if (position == 0 && (scanned > 12 || scanned < 0))
        return s_empty + "Error!!! The month should between 0-12";
    if (position == 1 && (scanned > 31 || scanned < 0))
        return s_empty + "Error!!! The day should between 0-31";
    *value = scanned;
    return s_empty;
}

// date -> month '/' day '/' year, each field at most five characters.
// Fills month, day and year (fields left out stay wildcards) and answers the empty text, or answers
// the reason the text is rejected.
CInlineString ParseDate(const char* text, int32_t* month, int32_t* day, int32_t* year) {
    // Parsing works on local values, so a rejected text leaves the caller's month, day and year
    // untouched.
    int32_t values[3] = {kAny, kAny, kAny};
    // The added slash ends the last field, so the loop treats every field alike. "3/15" becomes
    // "3/15/" and gives month 3 and day 15, with the year left as the wildcard.
    const CInlineString slashed = s_empty + text + '/';
    char field[6];
    int length = 0;
    int position = 0;
    for (const char* cursor = slashed.c_str(); *cursor != 0; ++cursor) {
        // This also keeps position within the three values. "1/2/2007/" becomes "1/2/2007//", and
        // its fourth slash arrives when position is already 3.
        if (position == 3) return FormatError();  // a character after the third field
        if (*cursor != '/') {
            // The field buffer holds five characters and the closing zero, so a sixth character
            // has to be refused before it is stored.
            if (length == 5) return FormatError();
            field[length++] = *cursor;
            continue;
        }
        field[length] = 0;
        CInlineString reason = ParseDateField(position, field, &values[position]);
        if (!reason.IsEmpty()) return reason;
        ++position;
        length = 0;
    }
    *month = values[0];
    *day = values[1];
    *year = values[2];
    return s_empty;
}

// Getter of a value only an executable has: a null out throws message; another kind or an unset value
// answers -2 and leaves out as it is.
template <class Value>
int32_t GetExecutableValue(bool executable, const Value& value, int32_t set, Value* out,
                           const char* message) {
    // The null test comes before the kind test, so a null out throws even for an item that has no
    // such value.
    if (out == nullptr) VORLANE_THROW(kFile, s_empty + message);
    if (!executable || set == 0) return -2;
    *out = value;
    return 0;
}
}  // namespace

CApplicationItem::CApplicationItem() {
    // Sharing Reset gives a new item and a cleared one the same state.
    Reset();
}

CApplicationItem::~CApplicationItem() = default;

// Besides clearing the item for reuse, this is the step most failure paths take before they throw,
// so a new member has to be given its starting value here too.
void CApplicationItem::Reset() {
    m_kind = APPLICATION_TYPE_EXECUTABLE;
    m_name.Empty();
    // The starting value is 1 but unmarked: Dump shows it, while GetEnable answers -1 and Export
    // writes no "Enable" attribute.
    m_enable.value = 1;
    m_enable.set = 0;
    m_version.value.Empty();
    m_version.set = 0;
    m_fileSize.value = 0;
    m_fileSize.set = 0;
    ClearDate();
    std::memset(m_md5, 0, sizeof(m_md5));
    m_md5Set = 0;
    m_lockdown.value = 0;
    m_lockdown.set = 0;
    m_dllAuthentication.reset();
}

void CApplicationItem::ClearDate() {
    for (int32_t& value : m_date.value) value = kAny;
    m_date.set = 0;
}

// Storage order is year, month, day, unlike the month-first text. Values after the third stay
// wildcards from ClearDate. Nothing is range-checked here, so callers apply their own rules.
void CApplicationItem::StoreDate(int32_t year, int32_t month, int32_t day) {
    ClearDate();
    m_date.value[0] = year;
    m_date.value[1] = month;
    m_date.value[2] = day;
    m_date.set = 1;
}

// Export --------------------------------------------------------------------------------------------

void CApplicationItem::Export(IProfileDM* profile, DmHandle parent) {
    profile = model_io::StoreOrNone(profile);  // no parameter check: a null store fails its calls
    const char* elementName = KindElementName(m_kind);
    // The kind is checked before the element is created, so an invalid one leaves nothing behind
    // in the profile.
    if (elementName == nullptr) VORLANE_THROW(kFile, s_empty + "invalid application type");
    model_io::CElement own(profile);
    if (own.Create(parent, elementName) != DM_OK)
        VORLANE_THROW(kFile, s_empty + "create application element failed");
    if (m_enable.set != 0 &&
        model_io::WriteIntAttribute(profile, own.Handle(), "Enable", m_enable.value) != DM_OK)
        VORLANE_THROW(kFile, s_empty + "set application attribute failed");
    if (model_io::WriteElementText(profile, own.Handle(), m_name.c_str()) != DM_OK)
        VORLANE_THROW(kFile, s_empty + "set application value failed");
    // The other kinds skip this step, so details left from a time when the item was an executable
    // are not written.
    if (IsExecutable()) ExportDetails(profile, own.Handle());
    if (m_dllAuthentication != nullptr &&
        !model_io::RunReported([&] { m_dllAuthentication->Export(profile, own.Handle()); }))
        VORLANE_THROW(kFile, s_empty + "Fail to export DllAuthentication to profile");
}

void CApplicationItem::ExportDetails(IProfileDM* profile, DmHandle own) {
    // A value without its mark is left out altogether, so a later import finds no attribute and
    // leaves it unset, which keeps "not given" apart from 0.
    if (m_version.set != 0 &&
        model_io::WriteTextAttribute(profile, own, "Version", m_version.value.c_str()) != DM_OK)
        VORLANE_THROW(kFile, s_empty + "set executeable version fail");
    if (m_fileSize.set != 0 &&
        model_io::WriteIntAttribute(profile, own, "FileSize", m_fileSize.value) != DM_OK)
        VORLANE_THROW(kFile, s_empty + "set executeable filesize fail");
    if (m_date.set != 0) {
        const CInlineString text = DateFieldText(m_date.value[1]) + "/" + DateFieldText(m_date.value[2]) +
                                   "/" + DateFieldText(m_date.value[0]);
        if (model_io::WriteTextAttribute(profile, own, kDateName, text.c_str()) != DM_OK)
            VORLANE_THROW(kFile, s_empty + "set executeable filelastmodifieddate fail");
    }
    if (m_md5Set != 0 &&
        model_io::WriteBytesAttribute(profile, own, "FileMd5Checksum", m_md5, sizeof(m_md5)) != DM_OK)
        VORLANE_THROW(kFile, s_empty + "set executeable filemd5checksum fail");
    if (m_lockdown.set != 0 &&
        model_io::WriteIntAttribute(profile, own, "Lockdown", m_lockdown.value) != DM_OK)
        VORLANE_THROW(kFile, s_empty + "set executeable lockdown fail");
}

// Import --------------------------------------------------------------------------------------------

void CApplicationItem::Import(IProfileDM* profile, DmHandle element) {
    profile = model_io::StoreOrNone(profile);
    Reset();
    char elementName[64] = {};
    // The size goes in as the room in the buffer and is passed by address, so it needs a fresh
    // value before each such call.
    uint32_t size = sizeof(elementName);
    if (profile->GetElementName(element, elementName, &size) != DM_OK)
        VORLANE_THROW(kFile, s_empty + "get application keyword failed");
    // Ends the text even if the name filled all 64 bytes.
    elementName[sizeof(elementName) - 1] = 0;
    // The kind must be known before IsExecutable is asked further down.
    m_kind = KindOfElementName(elementName);
    ImportName(profile, element);

    int32_t enable = 0;
    auto badEnable = [&] {
        // The message is built before Reset because Reset empties m_name, which the message
        // quotes.
        const CInlineString reason = s_empty + "invalid ENABLE attribute in app <" + m_name + ">";
        Reset();
        VORLANE_THROW(kFile, reason);
    };
    if (model_io::ImportInt(profile, element, "Enable", &enable, badEnable)) m_enable.set = 1;
    m_enable.value = enable;  // an absent value counts as 0, unmarked

    if (IsExecutable()) ImportDetails(profile, element);
    ImportDllAuthentication(profile, element);
}

// The "FileName" attribute wins over the element text.
void CApplicationItem::ImportName(IProfileDM* profile, DmHandle element) {
    model_io::TextAttribute fileName = model_io::ReadTextAttribute(profile, element, "FileName");
    if (!fileName.Absent()) {
        // An attribute that is present but unreadable fails the import; the element text is not
        // tried in its place.
        if (!fileName.Read()) VORLANE_THROW(kFile, s_empty + "Get application FileName failed");
        m_name = fileName.text;
        return;
    }
    const uint32_t size = model_io::QueryElementTextSize(profile, element);
    if (size == 0) {
        Reset();
        VORLANE_THROW(kFile, s_empty + "Import fail!!! Application name can't be empty");
    }
    // One byte more than the reported size, all zeroed by the trailing parentheses, so the text is
    // ended even when the read fills size bytes.
    std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(size) + 1]());
    if (model_io::ReadElementText(profile, element, buffer.get(), size) != DM_OK)
        VORLANE_THROW(kFile, s_empty + "get application name value failed");
    m_name = buffer.get();
}

void CApplicationItem::ImportDetails(IProfileDM* profile, DmHandle element) {
    char version[256] = {};
    uint32_t size = sizeof(version);
    const int32_t versionResult = profile->GetAttribute(element, 0, "Version", DM_TYPE_TEXT, &size, version);
    // Three outcomes: a read value is stored and marked, an empty one fails the whole import, and
    // any other result leaves the version unset.
    if (versionResult == DM_OK) {
        version[sizeof(version) - 1] = 0;
        m_version.value = version;
        m_version.set = 1;
    } else if (versionResult == DM_E_EMPTY_VALUE) {
        Reset();
        VORLANE_THROW(kFile, s_empty + "Import fail!!! Application version can't be empty");
    }

    auto badFileSize = [&] {
        Reset();
        VORLANE_THROW(
            kFile, s_empty + "Import fail!!! Application filesize eighter is empty or has wrong data type");
    };
    // The value is marked when ImportInt answers true; otherwise the size keeps its unset state.
    if (model_io::ImportInt(profile, element, "FileSize", &m_fileSize.value, badFileSize)) m_fileSize.set = 1;

    ImportDate(profile, element);

    // size was last used for the version text, so it is set again to the room in m_md5.
    size = sizeof(m_md5);
    const int32_t md5Result =
        profile->GetAttribute(element, 0, "FileMd5Checksum", DM_TYPE_BYTES, &size, m_md5);
    if (md5Result == DM_OK) {
        m_md5Set = 1;
    } else {
        // A failed read may have touched the array, so it is zeroed to match the cleared mark.
        std::memset(m_md5, 0, sizeof(m_md5));
        if (md5Result == DM_E_EMPTY_VALUE) {
            Reset();
            VORLANE_THROW(kFile, s_empty + "Import fail!!! Application FileMd5Checksum can't be empty");
        }
    }

    auto badLockdown = [&] {
        Reset();
        VORLANE_THROW(
            kFile, s_empty + "Import fail!!! Application lockdown eighter is empty or has wrong data type");
    };
    if (model_io::ImportInt(profile, element, "Lockdown", &m_lockdown.value, badLockdown)) m_lockdown.set = 1;
}

void CApplicationItem::ImportDate(IProfileDM* profile, DmHandle element) {
    char text[12] = {};
    // Offering 11 of the 12 bytes keeps the last one zero. A full date such as "12/31/2007" takes
    // 10 characters and its closing zero, which just fits.
    uint32_t size = 11;
    const int32_t result = profile->GetAttribute(element, 0, kDateName, DM_TYPE_TEXT, &size, text);
    if (result == DM_E_EMPTY_VALUE) {
        Reset();
        VORLANE_THROW(kFile, s_empty + "Import fail!!! Application FileLastModifiedDate can't be empty");
    }
    // Any other failed read, unlike an empty value, just leaves the date unset.
    if (result != DM_OK) return;
    text[sizeof(text) - 1] = 0;
    int32_t month = kAny;
    int32_t day = kAny;
    int32_t year = kAny;
    const CInlineString reason = ParseDate(text, &month, &day, &year);
    // Reset drops the kind, name and details read so far, so a bad date rejects the item as a
    // whole.
    if (!reason.IsEmpty()) {
        Reset();
        VORLANE_THROW(kFile, reason);
    }
    StoreDate(year, month, day);  // month and day 0 pass here, unlike in the setter
}

void CApplicationItem::ImportDllAuthentication(IProfileDM* profile, DmHandle element) {
    model_io::CElement child(profile);
    // A child that is not found is no error; the item simply has no authentication object.
    if (child.Find(element, "DllAuthentication") != DM_OK) return;
    m_dllAuthentication = std::make_unique<CDllAuthentication>();
    if (!model_io::RunReported([&] { m_dllAuthentication->Import(profile, child.Handle()); })) {
        m_dllAuthentication.reset();
        // The child is closed by hand before the item is reset and the exception leaves.
        child.Close();
        Reset();
        VORLANE_THROW(kFile, s_empty + "Fail to import DllAuthentication from profile");
    }
}

// Copy and dump ---------------------------------------------------------------------------------------

IApplicationItem* CApplicationItem::CreateNew() {
    return new (std::nothrow) CApplicationItem();
}

void CApplicationItem::CopyFrom(IApplicationItem* other) {
    Reset();
    if (other == nullptr) return;
    int32_t enable = 1;
    // When the source has no enable value, null clears the mark and the value stays 1 from Reset.
    SetEnable(other->GetEnable(&enable) == 0 ? &enable : nullptr);
    CInlineString name;
    // The name is fetched with the getter for the source's kind and stored with the matching
    // setter, which must come before CopyDetailsFrom: the detail setters drop their input unless
    // the item is an executable. An empty name throws.
    switch (other->GetApplicationType()) {
        case APPLICATION_TYPE_EXECUTABLE:
            other->GetExecutableName(&name);
            SetExecutableName(&name);
            CopyDetailsFrom(other);
            break;
        case APPLICATION_TYPE_WINDOWNAME:
            other->GetWindowName(&name);
            SetWindowName(&name);
            break;
        case APPLICATION_TYPE_EXECUTABLES:
            other->GetExecutablesName(&name);
            SetExecutablesName(&name);
            break;
        default:
            VORLANE_THROW(kFile, s_empty + "invalid application type");
    }
    SetDllAuthentication(other->GetDllAuthentication());
}

void CApplicationItem::CopyDetailsFrom(IApplicationItem* other) {
    CInlineString version;
    // A getter's -2 is turned into null, which the setter takes as "clear", so unset values stay
    // unset in the copy.
    SetVersion(other->GetVersion(&version) == -2 ? nullptr : &version);
    int32_t value = 0;
    SetFileSize(other->GetFileSize(&value) == -2 ? nullptr : &value);
    // The date is taken as stored, wildcards and zeros included: the setter would reject what an
    // import accepts, and such an item could then never be copied.
    int32_t date[kDateValues] = {kAny, kAny, kAny, kAny, kAny, kAny};
    // The buffer has to be at least as large as the stored array, or the getter throws; the first
    // three values are then taken over.
    if (other->GetFileLastModifiedDate(date, sizeof(date)) == -2) {
        ClearDate();
    } else {
        StoreDate(date[0], date[1], date[2]);
    }
    uint8_t md5[sizeof(m_md5)] = {};
    SetFileMd5Checksum(other->GetFileMd5Checksum(md5) == -2 ? nullptr : md5);
    value = 0;
    SetLockdown(other->GetLockdown(&value) == -2 ? nullptr : &value);
}

CInlineString CApplicationItem::Dump() {
    CInlineString text;
    text.Append("\napplication element dump:\nType: ").Append(KindDumpText(m_kind));
    text.Append("\nAppName: ").Append(m_name.c_str());
    // Shown whether or not it is marked, unlike the details below.
    text.Append("\nEnable: ").Append(model_io::FlagText(m_enable.value));
    if (IsExecutable()) {
        if (m_version.set != 0) text.Append("\nVersion: ").Append(m_version.value.c_str());
        if (m_fileSize.set != 0) text.Append((s_empty + "\nFileSize: " + m_fileSize.value).c_str());
        if (m_date.set != 0) {
            // Prints the stored numbers as they are, month first.
            const CInlineString date = s_empty + "\nFileLastModifiedDate: " + m_date.value[1] + "/" +
                                       m_date.value[2] + "/" + m_date.value[0];
            text.Append(date.c_str());
        }
        if (m_md5Set != 0) text.Append("\nFileMd5Checksum: ").Append(FormatHex16(m_md5).c_str());
        if (m_lockdown.set != 0) text.Append("\nLockdown: ").Append(model_io::FlagText(m_lockdown.value));
    }
    if (m_dllAuthentication != nullptr) text.Append(m_dllAuthentication->Dump().c_str());
    return text;
}

// Accessors -----------------------------------------------------------------------------------------

int32_t CApplicationItem::GetEnable(int32_t* value) {
    // A null pointer and an unmarked value both answer -1 here, while the detail getters throw for
    // null and answer -2 for unset.
    if (value == nullptr || m_enable.set == 0) return -1;
    *value = m_enable.value;
    return 0;
}

void CApplicationItem::SetEnable(const int32_t* value) {
    if (value == nullptr) {
        // Just the mark goes; the old value stays and still appears in Dump.
        m_enable.set = 0;
        return;
    }
    m_enable.value = *value;
    m_enable.set = 1;
}

void CApplicationItem::GetExecutableName(CInlineString* out) {
    if (out != nullptr) *out = m_name;
}

void CApplicationItem::SetName(const CInlineString* name, int32_t kind) {
    if (name == nullptr || name->IsEmpty()) {
        // A missing or empty name costs the item all its contents, not just the name.
        Reset();
        VORLANE_THROW(kFile, s_empty + " Fail to set Executable!!! Application Name can't be empty!!!");
    }
    m_name = *name;
    // Details are not cleared when the kind changes. For a kind other than executable they are
    // hidden by the IsExecutable tests in the getters, Export and Dump.
    m_kind = kind;
}

int32_t CApplicationItem::GetVersion(CInlineString* out) {
    return GetExecutableValue(IsExecutable(), m_version.value, m_version.set, out,
                              "Get executeable version use a NULL point");
}

void CApplicationItem::SetVersion(const CInlineString* value) {
    // On any other kind the value is replaced by null, so the call clears the version instead of
    // storing it.
    model_io::SetMarkedText(&m_version, IsExecutable() ? value : nullptr);
}

int32_t CApplicationItem::GetFileSize(int32_t* out) {
    return GetExecutableValue(IsExecutable(), m_fileSize.value, m_fileSize.set, out,
                              "Get executeable FileSize use a NULL point");
}

void CApplicationItem::SetFileSize(const int32_t* value) {
    model_io::SetMarkedValue(&m_fileSize, IsExecutable() ? value : nullptr, 0);
}

int32_t CApplicationItem::GetFileLastModifiedDate(int32_t* out, uint32_t size) {
    // size is in bytes and must cover the whole stored array, not just year, month and day.
    if (out == nullptr || size < sizeof(m_date.value))
        VORLANE_THROW(
            kFile,
            s_empty + "Get executeable FileLastModifiedDate use a NULL point or buffer size is not correct");
    if (!IsExecutable() || m_date.set == 0) return -2;
    std::memcpy(out, m_date.value, sizeof(m_date.value));
    return 0;
}

void CApplicationItem::SetFileLastModifiedDate(const int32_t* date) {
    // The caller must supply at least three values in the order year, month, day; nothing after
    // them is read.
    if (!IsExecutable() || date == nullptr) {
        ClearDate();
        return;
    }
    const int32_t year = date[0];
    const int32_t month = date[1];
    const int32_t day = date[2];
    const CInlineString prefix = s_empty + "Import fail!!! Application FileLastModifiedDate's ";
    // All three checks run before StoreDate, so a refused date leaves the earlier one in place.
    if (month < 1 || month > 12) VORLANE_THROW(kFile, prefix + "month can't be " + month);
    if (day < 1 || day > 31) VORLANE_THROW(kFile, prefix + "day can't be " + day);
    if (year <= 0) VORLANE_THROW(kFile, prefix + "year can't be " + year);
    StoreDate(year, month, day);
}

int32_t CApplicationItem::GetFileMd5Checksum(uint8_t* out) {
    // No size is passed, so out must have room for all of m_md5.
    if (out == nullptr) VORLANE_THROW(kFile, s_empty + "Get executeable FileMd5Checksum use a NULL pointer");
    if (!IsExecutable() || m_md5Set == 0) return -2;
    std::memcpy(out, m_md5, sizeof(m_md5));
    return 0;
}

void CApplicationItem::SetFileMd5Checksum(const uint8_t* value) {
    if (!IsExecutable() || value == nullptr) {
        // The bytes are zeroed along with the mark, so an unset checksum leaves no old bytes
        // behind.
        std::memset(m_md5, 0, sizeof(m_md5));
        m_md5Set = 0;
        return;
    }
    std::memcpy(m_md5, value, sizeof(m_md5));
    m_md5Set = 1;
}

int32_t CApplicationItem::GetLockdown(int32_t* out) {
    return GetExecutableValue(IsExecutable(), m_lockdown.value, m_lockdown.set, out,
                              "Get executeable Lockdown use a NULL point");
}

void CApplicationItem::SetLockdown(const int32_t* value) {
    model_io::SetMarkedValue(&m_lockdown, IsExecutable() ? value : nullptr, 0);
}

void CApplicationItem::SetDllAuthentication(IDllAuthentication* source) {
    // The copy is made before the old object goes, so an item may be given its own object.
    std::unique_ptr<IDllAuthentication> copy;
    if (source != nullptr) {
        copy = std::make_unique<CDllAuthentication>();
        try {
            copy->CopyFrom(source);
        } catch (CWexException*) {
            // The failed copy is freed and the item emptied, then the same exception object is
            // passed on; it is not deleted here because the outer handler still needs it.
            copy.reset();
            Reset();
            throw;
        }
    }
    // The move frees the old object. With a null source copy is empty, so the call removes the
    // authentication object.
    m_dllAuthentication = std::move(copy);
}
