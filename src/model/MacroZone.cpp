// CMacroZone: import, export, copy and dump of the macro list. A macro that fails inside the zone
// is reported to the debug output, and the zone is left empty.
#include "model/MacroZone.h"

#include <memory>
#include <new>
#include <string>

#include "core/wex_throw.h"
#include "model/macro.h"
#include "model/model_io.h"

static const CInlineString s_empty("");

namespace {
const char kFile[] = "MacroZone";
}  // namespace

void CMacroZone::Export(IProfileDM* profile, DmHandle parent) {
    if (profile == nullptr || parent == DM_INVALID_HANDLE)
        VORLANE_THROW(kFile, s_empty + "fail to export to IDS profile due to bad parameter");
    model_io::CElement zone(profile);
    if (zone.Create(parent, "MacroZone") != DM_OK)
        VORLANE_THROW(kFile, s_empty + "fail to export to IDS MACROZONE because can't open element");
    for (uint32_t index = 0; index < m_macros.Count(); ++index) {
        IMacro* macro = m_macros.At(index);
        if (!model_io::RunReported([&] { macro->Export(profile, zone.Handle()); })) {
            zone.Close();
            Reset();  // the macros exported so far stay in the profile
            VORLANE_THROW(kFile, s_empty + "Fail to export to profile");
        }
    }
}

void CMacroZone::Import(IProfileDM* profile, DmHandle element) {
    profile = model_io::StoreOrNone(profile);  // no parameter check: a null store fails its calls
    Reset();
    auto unreachable = [&] {
        Reset();
        VORLANE_THROW(kFile, s_empty + "get MACROZONE handle failed");
    };
    auto failed = [&] {
        Reset();
        VORLANE_THROW(kFile, s_empty + "Fail to import from profile");
    };
    // every child is a macro, whatever its name
    model_io::ImportChildren<CMacro>(profile, element, model_io::ChildCount(profile, element), {}, &m_macros,
                                     unreachable, failed);
}

IMacroZone* CMacroZone::CreateNew() {
    return new (std::nothrow) CMacroZone();
}

void CMacroZone::CopyFrom(IMacroZone* other) {
    if (other == nullptr)
        VORLANE_THROW(kFile, s_empty + "fail to import Macrozone from another config due to bad point");
    Reset();
    auto macroAt = [other](uint32_t index) { return other->GetMacroAt(index); };
    if (!model_io::AppendCopies<CMacro>(&m_macros, other->GetMacroCount(), macroAt)) {
        Reset();
        VORLANE_THROW(kFile, s_empty + "Fail to import from another config");
    }
}

CInlineString CMacroZone::Dump() {
    std::string text = "====== IDS MacroZone Dump ======\n";
    for (uint32_t index = 0; index < m_macros.Count(); ++index) {
        text.append(m_macros.At(index)->Dump().c_str()).append("\n");
    }
    return CInlineString(text.c_str());
}

void CMacroZone::InsertMacroAt(uint32_t index, IMacro* source) {
    model_io::InsertCopy<CMacro>(&m_macros, index, source);  // a failed copy adds nothing and passes on
}
