// CIdsGlobal: import, export, copy and dump of the global settings with their three zones. From
// profile version 1.1.0 on, the import also reads the extra signature-group zone and restarts the
// count of linked signatures.
#include "model/IdsGlobal.h"

#include <new>
#include <string>

#include "core/shared_state.h"
#include "core/wex_throw.h"
#include "model/AppGroupZone.h"
#include "model/IdsSignatureGroupZone.h"
#include "model/MacroZone.h"
#include "model/model_io.h"

static const CInlineString s_empty("");

namespace {

const char kFile[] = "IdsGlobal";

// Results of locating an optional zone that reject the profile rather than mean "absent".
bool IsBadLookup(int32_t result) {
    return result == DM_E_BAD_ARGUMENT || result == DM_E_BAD_HANDLE;
}

// Imports the optional zone element name into a new Zone that replaces held; an absent element leaves
// held as it is. A lookup the store rejects, or a failed import (reported), resets the settings and
// throws badLookup or failed.
template <class Zone, class Interface>
void ImportOptionalZone(IProfileDM* profile, DmHandle element, const char* name,
                        std::unique_ptr<Interface>* held, CIdsGlobal* settings, const char* badLookup,
                        const char* failed) {
    model_io::CElement child(profile);
    const int32_t found = child.Find(element, name);
    if (IsBadLookup(found)) {
        settings->Reset();
        VORLANE_THROW(kFile, s_empty + badLookup);
    }
    if (found != DM_OK) return;
    auto zone = std::make_unique<Zone>();
    if (!model_io::RunReported([&] { zone->Import(profile, child.Handle()); })) {
        zone.reset();
        child.Close();
        settings->Reset();
        VORLANE_THROW(kFile, s_empty + failed);
    }
    *held = std::move(zone);
}

// held becomes a new Zone copied from source, or nothing for a null source. The copy is made before
// the zone held goes, so the settings may be given their own zone; a failed copy resets the settings
// and its exception passes on.
template <class Zone, class Interface>
void ReplaceWithCopy(std::unique_ptr<Interface>* held, Interface* source, CIdsGlobal* settings) {
    if (source == nullptr) {
        held->reset();
        return;
    }
    auto zone = std::make_unique<Zone>();
    try {
        zone->CopyFrom(source);
    } catch (CWexException*) {
        zone.reset();
        settings->Reset();
        throw;
    }
    *held = std::move(zone);
}

}  // namespace

CIdsGlobal::CIdsGlobal() : m_signatureGroupZone(std::make_unique<CIdsSignatureGroupZone>()) {}

CIdsGlobal::~CIdsGlobal() = default;

void CIdsGlobal::Reset() {
    IIdsSignatureGroupZone* zone = GetIdsSignatureGroupZone();
    if (zone == nullptr) VORLANE_THROW(kFile, s_empty + "failed to get Ids SignatureGroupZone pointer");
    if (!model_io::RunReported([&] { zone->Reset(); }))
        VORLANE_THROW(kFile, s_empty + "failed to reset SignatureGroupZone");
    m_applicationGroupZone.reset();
    m_macroZone.reset();
}

// Export --------------------------------------------------------------------------------------------

void CIdsGlobal::Export(IProfileDM* profile, DmHandle parent) {
    if (profile == nullptr || parent == DM_INVALID_HANDLE)
        VORLANE_THROW(kFile, s_empty + "fail to export to IDS SignatureGroupZone due to bad parameter");
    model_io::CElement own(profile);
    if (own.Create(parent, "IdsGlobal") != DM_OK)
        VORLANE_THROW(kFile, s_empty + "fail to export to IDS SignatureGroupZone because can't open element");
    if (GetIdsSignatureGroupZone() == nullptr) {
        own.Close();
        VORLANE_THROW(kFile, s_empty + "get Ids global pointer failed");
    }
    if (!model_io::RunReported([&] { ExportZones(profile, own.Handle()); })) {
        own.Close();
        VORLANE_THROW(kFile, s_empty + "failed to export ids global group");
    }
}

void CIdsGlobal::ExportZones(IProfileDM* profile, DmHandle own) {
    m_signatureGroupZone->Export(profile, own);
    if (m_applicationGroupZone != nullptr) m_applicationGroupZone->Export(profile, own);
    if (m_macroZone != nullptr) m_macroZone->Export(profile, own);
}

// Import --------------------------------------------------------------------------------------------

void CIdsGlobal::Import(IProfileDM* profile, DmHandle element) {
    if (profile == nullptr || element == DM_INVALID_HANDLE)
        VORLANE_THROW(kFile, s_empty + "fail to import from Ids Global due to bad parameter");
    Reset();
    bool extraZoneImported = false;
    if (g_idsProfileVersion >= kIdsLinkedProfileVersion) {
        g_idsLinkedRuleCount = 0;
        extraZoneImported = ImportSignatureGroupExZone(profile, element);
    }
    // The groups of the extra zone come first; those of the main zone follow them.
    ImportSignatureGroupZone(profile, element, extraZoneImported ? 1 : 0);
    ImportApplicationGroupZone(profile, element);
    ImportMacroZone(profile, element);
}

bool CIdsGlobal::ImportSignatureGroupExZone(IProfileDM* profile, DmHandle element) {
    model_io::CElement child(profile);
    if (child.Find(element, "IdsSignatureGroupExZone") != DM_OK) return false;
    if (!model_io::RunReported([&] { m_signatureGroupZone->Import(profile, child.Handle(), 0); })) {
        child.Close();
        Reset();
        VORLANE_THROW(kFile, s_empty + "Fail to Import Signature GroupEx Zone from Lib");
    }
    return true;
}

// A missing zone and a zone that fails to import are both rejected with the same reason.
void CIdsGlobal::ImportSignatureGroupZone(IProfileDM* profile, DmHandle element, int32_t append) {
    model_io::CElement child(profile);
    if (child.Find(element, "IdsSignatureGroupZone") != DM_OK ||
        !model_io::RunReported([&] { m_signatureGroupZone->Import(profile, child.Handle(), append); })) {
        child.Close();
        Reset();
        VORLANE_THROW(kFile, s_empty + "fail to import from profile due to no Ids Signature group");
    }
}

void CIdsGlobal::ImportApplicationGroupZone(IProfileDM* profile, DmHandle element) {
    ImportOptionalZone<CApplicationGroupZone>(
        profile, element, "ApplicationGroupZone", &m_applicationGroupZone, this,
        "get IDS sub element <ApplicationGroupZone> failed due to bad value",
        "fail to import ApplicationGroup from DM");
}

void CIdsGlobal::ImportMacroZone(IProfileDM* profile, DmHandle element) {
    ImportOptionalZone<CMacroZone>(profile, element, "MacroZone", &m_macroZone, this,
                                   "get IDS sub element <MacroZone> failed due to bad value",
                                   "fail to import MacroZone from DM");
}

// Copy and dump ---------------------------------------------------------------------------------------

IIdsGlobal* CIdsGlobal::CreateNew() {
    return new (std::nothrow) CIdsGlobal();
}

void CIdsGlobal::CopyFrom(IIdsGlobal* other) {
    if (other == nullptr)
        VORLANE_THROW(kFile, s_empty + "fail to import Ids Global from another config due to bad point");
    Reset();
    IApplicationGroupZone* applicationGroups = nullptr;
    if (other->GetApplicationGroupZone(&applicationGroups) == 0 &&
        !model_io::RunReported([&] { SetApplicationGroupZone(applicationGroups); })) {
        Reset();
        VORLANE_THROW(kFile, s_empty + "fail to import ApplicationGroupZone from another config");
    }
    IMacroZone* macros = nullptr;
    if (other->GetMacroZone(&macros) == 0 && !model_io::RunReported([&] { SetMacroZone(macros); })) {
        Reset();
        VORLANE_THROW(kFile, s_empty + "fail to import MacroZone from another config");
    }
    IIdsSignatureGroupZone* signatureGroups = other->GetIdsSignatureGroupZone();
    if (signatureGroups == nullptr) {
        Reset();
        VORLANE_THROW(kFile, s_empty + "fail to import due to pass null as a point pointed to pSigGroupZone");
    }
    try {
        m_signatureGroupZone->CopyFrom(signatureGroups);
    } catch (CWexException*) {
        Reset();  // the zone's own reason passes on
        throw;
    }
}

CInlineString CIdsGlobal::Dump() {
    std::string text = "\n====== Ids Global Dump ======";
    text.append(m_signatureGroupZone->Dump().c_str());
    if (m_macroZone != nullptr) text.append(m_macroZone->Dump().c_str());
    if (m_applicationGroupZone != nullptr) text.append(m_applicationGroupZone->Dump().c_str());
    return CInlineString(text.c_str());
}

// Zone accessors ------------------------------------------------------------------------------------

int32_t CIdsGlobal::GetApplicationGroupZone(IApplicationGroupZone** zone) {
    if (m_applicationGroupZone == nullptr) return -2;
    if (zone != nullptr) *zone = m_applicationGroupZone.get();
    return 0;
}

void CIdsGlobal::SetApplicationGroupZone(IApplicationGroupZone* source) {
    ReplaceWithCopy<CApplicationGroupZone>(&m_applicationGroupZone, source, this);
}

int32_t CIdsGlobal::GetMacroZone(IMacroZone** zone) {
    if (m_macroZone == nullptr) return -2;
    if (zone != nullptr) *zone = m_macroZone.get();
    return 0;
}

void CIdsGlobal::SetMacroZone(IMacroZone* source) {
    ReplaceWithCopy<CMacroZone>(&m_macroZone, source, this);
}
