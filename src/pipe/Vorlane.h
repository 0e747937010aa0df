// CTrafficPipe: the one object the host talks to. It holds the host's interfaces, a private copy of
// the last configuration, the rule text compiled from it and the local addresses, and serializes
// every operation with one lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "pipe/lock.h"
#include "vorlane/traffic_pipe.h"

class IIdsSignature;

class CTrafficPipe : public ITavTrafficPipeEx_IDS {
public:
    static constexpr uint32_t MAX_IP_LIST = 16;

    CTrafficPipe(IOrvLog* log, INetPortManager* netPortManager, ICalvoroData* contextData);
    ~CTrafficPipe() override;
    CTrafficPipe(const CTrafficPipe&) = delete;
    CTrafficPipe& operator=(const CTrafficPipe&) = delete;

    int32_t ReservedOperation1(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override;
    int32_t InspectPacket(const char* appName, const uint8_t* frame, int32_t frameLength, int32_t direction,
                          uint32_t hostValue1, uint32_t hostValue2, int32_t* verdict, int32_t* matchMark) override;
    int32_t ReservedOperation3(int32_t) override;
    void CheckAddressChange() override;
    void UseNewConfig(IIdsSignatureLib* library) override;

    // Exposed for tests of the pipe's own state.
    bool EngineReady() const { return m_engineReady.load() != 0; }
    const char* RuleText() const { return m_ruleText; }
    uint32_t AddressCount() const { return m_addressCount; }
    const uint32_t* LocalAddresses() const { return m_localAddresses; }
    IIdsSignatureLib* Library() const { return m_library; }

private:
    char* m_ruleText = nullptr;
    // Read before the lock is taken by InspectPacket while UseNewConfig may set it: atomic.
    std::atomic<int32_t> m_engineReady{0};
    IOrvLog* m_log;
    INetPortManager* m_netPortManager;
    ICalvoroData* m_contextData;
    uint32_t m_addressSum = 0;
    CCriticalSectionLock m_lock;
    uint32_t m_localAddresses[MAX_IP_LIST];
    uint32_t m_addressCount = 0;
    IIdsSignatureLib* m_library = nullptr;
};
