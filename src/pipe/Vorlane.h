// CTrafficPipe: the one object the host talks to. It holds the host's interfaces, a private copy of
// the last configuration, the rule text compiled from it and the local addresses, and serializes
// every operation with one lock. UseNewConfig compiles a configuration, InspectPacket matches one
// frame and reports it, CheckAddressChange recompiles when the host's addresses change.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "pipe/lock.h"
#include "vorlane/inline_string.h"
#include "vorlane/traffic_pipe.h"

class IIdsSignature;
class IIdsSignatureGroup;
class IIdsSignatureGroupZone;
class IIdsGlobal;
class IApplicationGroupZone;
struct IDS_RULE;
class IVorlaneMatchTrace;
struct IDS_RULE_COUNTER;
struct MatchRecord;
struct VorlaneMatchInfo;
struct VorlaneRuleProfile;

class CTrafficPipe : public ITavTrafficPipeEx_IDS {
  public:
    static constexpr uint32_t MAX_IP_LIST = 16;

    CTrafficPipe(IOrvLog* log, INetPortManager* netPortManager, ICalvoroData* contextData);
    ~CTrafficPipe() override;
    CTrafficPipe(const CTrafficPipe&) = delete;
    CTrafficPipe& operator=(const CTrafficPipe&) = delete;

    int32_t ReservedOperation1(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override;
    int32_t InspectPacket(const char* appName, const uint8_t* frame, int32_t frameLength, int32_t direction,
                          uint32_t hostValue1, uint32_t hostValue2, int32_t* verdict,
                          int32_t* matchMark) override;
    int32_t ReservedOperation3(int32_t) override;
    void CheckAddressChange() override;
    void UseNewConfig(IIdsSignatureLib* library) override;

    // The steps below run under the pipe's lock inside the operations above; they are public so that
    // tests can drive them one at a time.

    // The signature at this 1-based position of the private copy (groups, then signatures, in order).
    IIdsSignature* SearchIdsSignatureByRuleID(uint32_t ruleId);
    // Ties each compiled rule of a linked signature to the rules of its targets; 0 or a negative code.
    int32_t ScanSignatureLinks();
    // Refills the local addresses from the host's network table; throws CWexException*.
    void RefreshLocalAddresses();
    // Rebuilds LOCALHOST and compiles the rule text: 0 without rule text, else IdsCompileRules' result.
    int32_t ReloadRules();
    // Refreshes the addresses and tells whether their sum differs from that of the last reload.
    bool AddressesChanged();

    // The match trace (vorlane/match_trace.h), null while off; both take the lock.
    void SetMatchTrace(IVorlaneMatchTrace* trace);
    void SetMatchTraceWalk(bool plain);
    int32_t DescribeRule(uint32_t ruleNumber, char* id, CInlineString* name, CInlineString* message,
                         uint32_t* protocol);

    // Exposed for tests of the pipe's own state.
    bool EngineReady() const { return m_engineReady.load() != 0; }
    const char* RuleText() const { return m_ruleText; }
    uint32_t AddressCount() const { return m_addressCount; }
    uint32_t AddressSum() const { return m_addressSum; }
    const uint32_t* LocalAddresses() const { return m_localAddresses; }
    IIdsSignatureLib* Library() const { return m_library; }

    // Host extensions: the calling thread's last match, and the per-rule test counters.
    int32_t FillMatchInfo(VorlaneMatchInfo* info);
    int32_t SetRuleProfiling(bool enable);
    int32_t RuleProfileOf(uint32_t ruleNumber, VorlaneRuleProfile* out);

  private:
    // Configuration compile.
    void Configure(IIdsSignatureLib* library);
    void ReleaseCompiledRules();
    void ReplaceLibraryCopy(IIdsSignatureLib* library);
    uint32_t WriteConfiguration(std::string& text);
    void StoreRuleText(const std::string& text);

    // Packet inspection.
    void ReportMatch(const IDS_RULE* rule, IIdsSignature* signature, const char* appName,
                     const uint8_t* frame, int32_t direction, uint32_t hostValue1, uint32_t hostValue2);
    void ReportRawTraffic(const IDS_RULE* rule, const char* appName, const uint8_t* frame,
                          int32_t frameLength, int32_t direction, int32_t verdict);
    void RecordMatch(MatchRecord& record, const IDS_RULE* rule) const;
    void ResetRuleCounters();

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
    // Host extensions: the pipe's key in the threads' match records, the configuration they refer to,
    // and the rule counters while a host profiles the rules.
    const uint64_t m_serial;
    uint64_t m_configSerial = 0;
    uint32_t m_ruleCount = 0;
    bool m_profiling = false;
    std::vector<IDS_RULE_COUNTER> m_ruleCounters;
    IVorlaneMatchTrace* m_matchTrace = nullptr;
    bool m_tracePlainWalk = false;  // the traced frames take the plain walk
};
