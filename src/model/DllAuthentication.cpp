// CDllAuthentication: import, export, copy and dump of an application item's module-authentication
// settings. The object is only stored and shown; nothing in the library acts on it.
#include "model/DllAuthentication.h"

#include <new>

#include "core/wex_throw.h"
#include "model/model_io.h"

// Moves three marked flags between the object, a profile store and another object with the same
// interface. Export creates a child element under the parent it is given, whereas Import expects
// the settings element itself. Both walk a small table that ties each flag to its attribute name
// and failure texts. Between objects, an unset flag travels as a nonzero getter result that
// becomes a null pointer for the setter.
static const CInlineString s_empty("");

namespace {

const char kFile[] = "DllAuthentication";

// Keeps the attribute name in one place, so Export and Import cannot drift apart in its spelling.
struct FlagAttribute {
    const char* name;
    const char* exportFailure;
    const char* importFailure;
};

const FlagAttribute kEnable = {"Enable", "set DllAuthentication atribute enable failed",
                               "get DllAuthentication attribute enable failed due to bad value"};
const FlagAttribute kAllowNewDll = {"AllowNewDll", "set DllAuthentication atribute AllowNewDll failed",
                                    "get DllAuthentication attribute AllowNewDll failed due to bad value"};
const FlagAttribute kAllowDllChange = {
    "AllowDllChange", "set DllAuthentication atribute AllowDllChange failed",
    "get DllAuthentication attribute AllowDllChange failed due to bad value"};

// An unset Enable shows as "TRUE"; only a stored 0 shows "FALSE".
const char* EnableText(int32_t value, int32_t set) {
    // Both conditions are needed: value 0 with mark 0 gives "TRUE", value 0 with mark 1 gives
    // "FALSE".
    return (set != 0 && value == 0) ? "FALSE" : "TRUE";
}

// The two allow flags show "false" in lower case while unset.
const char* AllowText(int32_t value, int32_t set) {
    // The mark is tested before the value because Set with null leaves the old value behind: a
    // leftover 1 with mark 0 must still show "false".
    if (set == 0) return "false";
    return value != 0 ? "TRUE" : "FALSE";
}

}  // namespace

int32_t CDllAuthentication::Get(const Marked<int32_t>& flag, int32_t* value) {
    // A null pointer and an unset flag give the same -1, and *value is then left untouched.
    if (value == nullptr || flag.set == 0) return -1;
    *value = flag.value;
    return 0;
}

void CDllAuthentication::Set(Marked<int32_t>& flag, const int32_t* value) {
    if (value == nullptr) {
        // Only the mark is cleared; the old value stays, so readers must test the mark first.
        flag.set = 0;
        return;
    }
    flag.value = *value;
    flag.set = 1;
}

void CDllAuthentication::Reset() {
    m_enable = Marked<int32_t>{};
    m_allowNewDll = Marked<int32_t>{};
    m_allowDllChange = Marked<int32_t>{};
}

void CDllAuthentication::Export(IProfileDM* profile, DmHandle parent) {
    profile = model_io::StoreOrNone(profile);  // no parameter check: a null store fails its calls
    model_io::CElement own(profile);
    if (own.Create(parent, "DllAuthentication") != DM_OK)
        VORLANE_THROW(kFile, s_empty + "create DllAuthentication element failed");
    const struct {
        const FlagAttribute& attribute;
        const Marked<int32_t>& flag;
    } flags[] = {{kEnable, m_enable}, {kAllowNewDll, m_allowNewDll}, {kAllowDllChange, m_allowDllChange}};
    for (const auto& entry : flags) {
        // An unset flag is left out of the element, which keeps it distinct from a stored 0.
        if (entry.flag.set == 0) continue;
        if (model_io::WriteIntAttribute(profile, own.Handle(), entry.attribute.name, entry.flag.value) !=
            DM_OK) {
            own.Close();
            VORLANE_THROW(kFile, s_empty + entry.attribute.exportFailure);
        }
    }
    own.Close();
}

void CDllAuthentication::Import(IProfileDM* profile, DmHandle element) {
    profile = model_io::StoreOrNone(profile);
    Reset();
    const struct {
        const FlagAttribute& attribute;
        Marked<int32_t>& flag;
    } flags[] = {{kEnable, m_enable}, {kAllowNewDll, m_allowNewDll}, {kAllowDllChange, m_allowDllChange}};
    for (const auto& entry : flags) {
        // Rejects the settings as a whole: if the third flag is bad, the two read before it are
        // dropped as well.
        auto rejected = [&] {
            Reset();
            VORLANE_THROW(kFile, s_empty + entry.attribute.importFailure);
        };
        // The flag in the table is a reference, so the value lands directly in the member and only
        // the mark remains to be set.
        if (model_io::ImportInt(profile, element, entry.attribute.name, &entry.flag.value, rejected))
            entry.flag.set = 1;
    }
}

IDllAuthentication* CDllAuthentication::CreateNew() {
    // Gives null when memory runs out, so the caller has to check. The new object is blank, not a
    // copy.
    return new (std::nothrow) CDllAuthentication();
}

void CDllAuthentication::CopyFrom(IDllAuthentication* other) {
    Reset();
    if (other == nullptr) return;
    // One variable serves all three flags because each setter copies the value before the next
    // getter overwrites it.
    int32_t value = 0;
    SetEnable(other->GetEnable(&value) == 0 ? &value : nullptr);
    SetAllowNewDll(other->GetAllowNewDll(&value) == 0 ? &value : nullptr);
    SetAllowDllChange(other->GetAllowDllChange(&value) == 0 ? &value : nullptr);
}

CInlineString CDllAuthentication::Dump() {
    CInlineString text;
    text.Append("\n=======Seal Dump======\n");
    text.Append("\nEnable: ").Append(EnableText(m_enable.value, m_enable.set));
    text.Append("\nAllowNewDll: ").Append(AllowText(m_allowNewDll.value, m_allowNewDll.set));
    text.Append("\nAllowDllChange: ").Append(AllowText(m_allowDllChange.value, m_allowDllChange.set));
    return text;
}
