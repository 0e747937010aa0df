// CMacro: import, export, copy and dump of one macro, the named text value that becomes a variable
// of the rule language when the configuration is compiled.
#include "model/macro.h"

#include <cstring>
#include <new>

#include "core/wex_throw.h"
#include "model/model_io.h"

// Moves one macro between memory, a profile element and another macro. Four of the five fields
// carry a mark telling whether a value was given; the name has none. Export creates a child
// element and writes the name and the marked fields as its attributes. Import starts from a reset
// object, reads the attributes back and raises a mark only for what it found. CopyFrom uses the
// public getters and setters, so the source can be another implementation of IMacro.
static const CInlineString s_empty("");

namespace {

const char kFile[] = "macro";

// The profile keyword of a macro type, or null for a value outside the three types.
const char* TypeKeyword(int32_t type) {
    // Setter, import, export and dump share this table, so a new type needs a case here before
    // they accept it. A caller that may hold an unknown code must test for null.
    switch (type) {
        case MACRO_TYPE_NONE:
            return "NONE";
        case MACRO_TYPE_UDP_PORT:
            return "UDP_PORT";
        case MACRO_TYPE_TCP_PORT:
            return "TCP_PORT";
        default:
            return nullptr;
    }
}

}  // namespace

// Restores the state of a newly built macro. Enable reads 1 while its mark is 0, so GetEnable can
// hand out the default but an export leaves it out.
void CMacro::Reset() {
    m_enable.value = 1;
    m_enable.set = 0;
    m_name.Empty();
    m_description.value.Empty();
    m_description.set = 0;
    m_type.value = MACRO_TYPE_NONE;
    m_type.set = 0;
    m_content.value.Empty();
    m_content.set = 0;
}

void CMacro::Export(IProfileDM* profile, DmHandle parent) {
    if (profile == nullptr || parent == DM_INVALID_HANDLE)
        VORLANE_THROW(kFile, s_empty + "fail to export to IDS profile due to bad parameter");
    DmHandle own = DM_INVALID_HANDLE;
    if (profile->CreateElement(parent, "Macro", &own) != DM_OK)
        VORLANE_THROW(kFile, s_empty + "fail to export to IDS macro because can't open element");
    ExportAttributes(profile, own);  // a failed attribute throws with the element left open
    profile->CloseElement(own);
}

void CMacro::ExportAttributes(IProfileDM* profile, DmHandle own) {
    using model_io::WriteIntAttribute;
    using model_io::WriteTextAttribute;
    // The mark is tested first, so an unset field causes no store call: a macro with nothing but a
    // name exports the single attribute Name.
    if (m_enable.set != 0 && WriteIntAttribute(profile, own, "Enable", m_enable.value) != DM_OK)
        VORLANE_THROW(kFile, s_empty + "set macro Enable attribute failed");
    // The name has no mark, so it is written even when empty.
    if (WriteTextAttribute(profile, own, "Name", m_name.c_str()) != DM_OK)
        VORLANE_THROW(kFile, s_empty + "set macro  Name attribute failed");
    if (m_description.set != 0 &&
        WriteTextAttribute(profile, own, "Description", m_description.value.c_str()) != DM_OK)
        VORLANE_THROW(kFile, s_empty + "set macro Description attribute failed");
    if (m_type.set != 0) {
        // SetMacroType and ImportType store only codes that have a keyword. The null test still
        // matters, because WriteTextAttribute would turn a null keyword into an empty Type.
        const char* keyword = TypeKeyword(m_type.value);
        if (keyword == nullptr)
            VORLANE_THROW(
                kFile,
                s_empty + "set macro type attribute failed due to export a bad object without a valid type");
        if (WriteTextAttribute(profile, own, "Type", keyword) != DM_OK)
            VORLANE_THROW(kFile, s_empty + "set action type attribute failed");
    }
    if (m_content.set != 0 && WriteTextAttribute(profile, own, "Content", m_content.value.c_str()) != DM_OK)
        VORLANE_THROW(kFile, s_empty + "set macro Content attribute failed");
}

void CMacro::Import(IProfileDM* profile, DmHandle element) {
    profile = model_io::StoreOrNone(profile);  // no parameter check: a null store fails its calls
    // An import replaces the whole macro. Without this reset, an attribute missing from the
    // element would keep the value of an earlier import.
    Reset();
    auto badEnable = [&] {
        Reset();
        VORLANE_THROW(kFile, s_empty + "import macro faild due to bad enable value in the enable");
    };
    // The mark goes up only when ImportInt reports true; otherwise a later export leaves Enable
    // out.
    if (model_io::ImportInt(profile, element, "Enable", &m_enable.value, badEnable)) m_enable.set = 1;

    // The text reads below throw without a reset: the fields read so far stay.
    using model_io::ImportText;
    ImportText(profile, element, "Name", &m_name, kFile, "get name attribute Subject failed");
    if (ImportText(profile, element, "Description", &m_description.value, kFile,
                   "get desc attribute Subject failed"))
        m_description.set = 1;
    ImportType(profile, element);
    if (ImportText(profile, element, "Content", &m_content.value, kFile,
                   "get MACRO Content attribute Subject failed"))
        m_content.set = 1;
}

void CMacro::ImportType(IProfileDM* profile, DmHandle element) {
    model_io::TextAttribute type = model_io::ReadTextAttribute(profile, element, "Type");
    // A missing type is no error: the mark stays 0 after the reset in Import.
    if (type.Absent()) return;
    if (!type.Read()) {
        // A failed read leaves the type unset, unless the size query already called the value bad.
        if (model_io::IsBadValue(type.queryResult))
            VORLANE_THROW(kFile, s_empty + "get MACRO TYPE attribute Subject failed");
        return;
    }
    // Tries the codes in turn. "TCP_PORT" stops at the code with that keyword, while "tcp_port"
    // matches none, since strcmp minds case, and ends in the throw below. Each code in this range
    // must have a keyword, because strcmp cannot take null.
    for (int32_t code = MACRO_TYPE_NONE; code <= MACRO_TYPE_TCP_PORT; ++code) {
        if (std::strcmp(type.text.c_str(), TypeKeyword(code)) == 0) {
            m_type.value = code;
            m_type.set = 1;
            return;
        }
    }
    VORLANE_THROW(kFile, s_empty + "get MACRO TYPE attribute Subject failed");
}

IMacro* CMacro::CreateNew() {
    return new (std::nothrow) CMacro();
}

void CMacro::CopyFrom(IMacro* other) {
    if (other == nullptr)
        VORLANE_THROW(kFile, s_empty + "fail to import Ids macro from another config due to bad point");
    Reset();
    int32_t value = 0;
    // A non-zero getter result is passed on as null, so a field unset in the source is not filled
    // from the shared locals value and text, which may still hold an earlier field.
    SetEnable(other->GetEnable(&value) == 0 ? &value : nullptr);
    // GetMacroName of a CMacro throws on an empty name, at which point this object is already
    // reset and has its enable flag copied.
    SetMacroName(other->GetMacroName());
    CInlineString text;
    SetMacroDescription(other->GetMacroDescription(&text) == 0 ? &text : nullptr);
    SetMacroType(other->GetMacroType(&value) == 0 ? &value : nullptr);
    SetMacroContent(other->GetMacroContent(&text) == 0 ? &text : nullptr);
}

CInlineString CMacro::Dump() {
    CInlineString text;
    text.Append("====== IDS Macro Dump ======\n");
    if (m_enable.set != 0) text.Append(model_io::FlagText(m_enable.value));
    text.Append("\nName:   ").Append(m_name.c_str());
    text.Append("\nDescription:   ").Append(m_description.set != 0 ? m_description.value.c_str() : "None");
    if (m_type.set == 0) {
        text.Append("\nType:   No Type exist");
    } else {
        // An unknown code is printed as "error" rather than thrown, so the dump still completes.
        const char* keyword = TypeKeyword(m_type.value);
        text.Append("\nType:   ").Append(keyword != nullptr ? keyword : "error");
    }
    text.Append("\nContent:   ").Append(m_content.set != 0 ? m_content.value.c_str() : "None");
    return text;
}

int32_t CMacro::GetEnable(int32_t* value) {
    if (value == nullptr) VORLANE_THROW(kFile, s_empty + "Invalid paramter (NULL)");
    *value = m_enable.value;
    // The value is written even when unset. Unset is -1 here but -2 in the other getters, so
    // callers should compare with 0.
    return m_enable.set != 0 ? 0 : -1;
}

void CMacro::SetEnable(const int32_t* value) {
    model_io::SetMarkedValue(&m_enable, value, 1);
}

const char* CMacro::GetMacroName() {
    // Only this getter insists on a name; Export and Dump read m_name directly and accept an empty
    // one.
    if (m_name.IsEmpty())
        VORLANE_THROW(kFile, s_empty + "fail to get Ids Macro name, this is not a valid object");
    return m_name.c_str();
}

void CMacro::SetMacroName(const char* name) {
    m_name = name;
}

int32_t CMacro::GetMacroDescription(CInlineString* out) {
    return model_io::GetMarkedText(m_description, out, kFile, "Macro Description pointer is NULL!");
}

void CMacro::SetMacroDescription(const CInlineString* value) {
    model_io::SetMarkedText(&m_description, value);
}

int32_t CMacro::GetMacroType(int32_t* out) {
    if (out == nullptr) VORLANE_THROW(kFile, s_empty + "get Macro type pointer processing failed");
    if (m_type.set == 0) {
        *out = MACRO_TYPE_NONE;
        return -2;
    }
    *out = m_type.value;
    return 0;
}

void CMacro::SetMacroType(const int32_t* value) {
    // Checked before anything is stored, so a rejected code leaves the previous type and its mark
    // in place.
    if (value != nullptr && TypeKeyword(*value) == nullptr)
        VORLANE_THROW(kFile, s_empty + "set macro type failed");
    model_io::SetMarkedValue(&m_type, value, MACRO_TYPE_NONE);
}

int32_t CMacro::GetMacroContent(CInlineString* out) {
    return model_io::GetMarkedText(m_content, out, kFile, "Macro Content pointer is NULL!");
}

void CMacro::SetMacroContent(const CInlineString* value) {
    model_io::SetMarkedText(&m_content, value);
}
