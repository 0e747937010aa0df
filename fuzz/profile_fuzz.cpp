// Fuzz target: arbitrary bytes loaded as an XML profile, a signature-group zone imported from it (from
// IdsSignatureLib/IdsGlobal/IdsSignatureGroupZone when present, else from the document element), then
// dumped, copied and exported again. Every handle the model opens must be closed again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/shared_state.h"
#include "model/IdsSignatureGroupZone.h"
#include "vorlane/wex_exception.h"
#include "vorlane/xml_profile_store.h"

namespace {

// The zone element to import from, as a new handle (the caller closes it), or DM_INVALID_HANDLE.
DmHandle ZoneElement(CXmlProfileStore& store) {
    DmHandle current = store.OpenRootElement();
    for (const char* name : {"IdsGlobal", "IdsSignatureGroupZone"}) {
        uint32_t position = 0;
        DmHandle child = DM_INVALID_HANDLE;
        if (store.FindChildElement(current, 0, name, &position, &child) != DM_OK) return current;
        store.CloseElement(current);
        current = child;
    }
    return current;
}

void ExpectAllClosed(const CXmlProfileStore& store, size_t held) {
    if (store.OpenHandleCount() != held) std::abort();  // the model leaked a handle
}

void Exercise(CXmlProfileStore& store, DmHandle element) {
    CIdsSignatureGroupZone zone;
    try {
        zone.Import(&store, element, 0);
    } catch (CWexException* caught) {
        if (caught != nullptr) caught->Delete();
    }
    ExpectAllClosed(store, 1);
    (void)zone.Dump();
    CIdsSignatureGroupZone copy;
    try {
        copy.CopyFrom(&zone);
    } catch (CWexException* caught) {
        if (caught != nullptr) caught->Delete();
    }
    CXmlProfileStore output;
    DmHandle root = DM_INVALID_HANDLE;
    output.CreateElement(output.DocumentHandle(), "IdsSignatureLib", &root);
    try {
        zone.Export(&output, root);
    } catch (CWexException* caught) {
        if (caught != nullptr) caught->Delete();
    }
    ExpectAllClosed(output, 1);
    (void)output.ToString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // links and trigger expirations are read from profile version 1.1.0 on
    g_idsProfileVersion = kIdsLinkedProfileVersion;
    CXmlProfileStore store;
    try {
        store.LoadString(std::string(reinterpret_cast<const char*>(data), size), "fuzz.xml");
    } catch (const XmlProfileError&) {
        return 0;
    }
    DmHandle element = ZoneElement(store);
    if (element == DM_INVALID_HANDLE) return 0;
    Exercise(store, element);
    store.CloseElement(element);
    return 0;
}
