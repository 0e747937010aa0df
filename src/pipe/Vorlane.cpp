// CTrafficPipe: construction, destruction and the pipe's operations.
#include "pipe/Vorlane.h"

#include <cstdlib>

#include "core/debug_output.h"
#include "core/wex_throw.h"
#include "engine/rules.h"
#include "platform/platform.h"

namespace {
const CInlineString s_empty("");
constexpr const char* kSource = "Vorlane";
}  // namespace

CTrafficPipe::CTrafficPipe(IOrvLog* log, INetPortManager* netPortManager, ICalvoroData* contextData)
    : m_log(log), m_netPortManager(netPortManager), m_contextData(contextData) {
    for (uint32_t& address : m_localAddresses) address = 0;
    platform::WSADATA data{};
    if (platform::WSAStartup(0x101, &data) != 0) IdsEmitDebug(s_empty + "IDS WSAStartup Error");
}

CTrafficPipe::~CTrafficPipe() {
    IdsFreePortTables();
    IdsFreeRuleList(g_idsTcpRules);
    IdsFreeRuleList(g_idsUdpRules);
    IdsFreeRuleList(g_idsIcmpRules);
    IdsFreeVariableList(g_idsVariables);
    g_idsTcpRules = nullptr;
    g_idsUdpRules = nullptr;
    g_idsIcmpRules = nullptr;
    g_idsVariables = nullptr;
    IdsFreeMatchBuffers();
    std::free(m_ruleText);
    platform::WSACleanup();
}

int32_t CTrafficPipe::ReservedOperation1(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return -1; }

int32_t CTrafficPipe::ReservedOperation3(int32_t) { return 0; }

int32_t CTrafficPipe::InspectPacket(const char*, const uint8_t*, int32_t, int32_t, uint32_t, uint32_t, int32_t*,
                                    int32_t*) {
    if (m_engineReady.load() == 0) return -1;
    CAutoLock guard(&m_lock);
    return -1;
}

void CTrafficPipe::CheckAddressChange() {
    CAutoLock guard(&m_lock);
    if (m_ruleText == nullptr) return;
}

void CTrafficPipe::UseNewConfig(IIdsSignatureLib* library) {
    if (library == nullptr) VORLANE_THROW(kSource, s_empty + "Vorlane : UseNewConfig --- plib is NULL");
    CAutoLock guard(&m_lock);
}
