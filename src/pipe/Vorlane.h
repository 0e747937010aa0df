// CTrafficPipe: the one object the host talks to. It holds the host's interfaces, a private copy of
// the last configuration, the rule text compiled from it, the compiled rule set and the local
// addresses, with its own activation state, match context and compile context, and serializes every
// operation with one lock. UseNewConfig compiles a configuration, InspectPacket matches one frame and
// reports it, CheckAddressChange recompiles when the host's addresses change. A process may hold any
// number of pipes; pipes may share one configuration (library copy, rule text, rule set: read-only
// once built), each matching with its own activation state and match context.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "pipe/lock.h"
#include "vorlane/config_result.h"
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
struct VorlaneMatchAddresses;
struct VorlaneIpv6Counters;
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
    // Rebuilds LOCALHOST and compiles the rule text into a new rule set that replaces the pipe's own:
    // 0 without rule text, else IdsCompileRules' result.
    int32_t ReloadRules();
    // Refreshes the addresses and tells whether their sum differs from that of the last reload.
    bool AddressesChanged();

    // The match trace (vorlane/match_trace.h), null while off; both take the lock.
    void SetMatchTrace(IVorlaneMatchTrace* trace);
    void SetMatchTraceWalk(bool plain);
    int32_t DescribeRule(uint32_t ruleNumber, char* id, CInlineString* name, CInlineString* message,
                         uint32_t* protocol);

    // Exposed for tests of the pipe's own state: the engine objects it matches and compiles with.
    bool EngineReady() const { return m_engineReady.load() != 0; }
    const char* RuleText() const { return m_ruleText.get(); }
    const IDS_RULE_SET& Rules() const { return *m_match.rules; }
    IDS_ACTIVATION& Activation() { return m_activation; }
    IDS_MATCH_CONTEXT& MatchContext() { return m_match; }
    const IDS_COMPILE_CONTEXT& CompileContext() const { return *m_compile; }
    // True when this pipe and `other` match with the very same rule set object.
    bool SharesRulesWith(const CTrafficPipe& other) const {
        return m_rules != nullptr && m_rules == other.m_rules;
    }
    uint32_t AddressCount() const { return m_addressCount; }
    uint32_t AddressSum() const { return m_addressSum; }
    const uint32_t* LocalAddresses() const { return m_localAddresses; }
    IIdsSignatureLib* Library() const { return m_library.get(); }

    // Host extensions: the calling thread's last match, and the per-rule test counters.
    int32_t FillMatchInfo(VorlaneMatchInfo* info);
    int32_t SetRuleProfiling(bool enable);
    int32_t RuleProfileOf(uint32_t ruleNumber, VorlaneRuleProfile* out);
    // Host extensions for many pipes (vorlane/shared_config.h) and configuration results as data.
    int32_t ShareConfigurationOf(CTrafficPipe& source);
    // IPv6 inspection (vorlane/ipv6.h), from the next configuration: what a compile takes from the pipe
    // besides the rule text and the IPv4 addresses.
    struct Ipv6Setting {
        bool on = false;
        std::vector<std::array<uint8_t, 16>> localAddresses;
    };
    void SetIpv6Inspection(bool on);
    int32_t SetLocalIpv6Addresses(const uint8_t (*addresses)[16], uint32_t count);
    int32_t FillMatchAddresses(VorlaneMatchAddresses* out);
    int32_t Ipv6Counters(VorlaneIpv6Counters* out);
    int32_t ResetActivation();
    void ConfigResult(VorlaneConfigResult* out);

  private:
    // Configuration compile.
    void Configure(IIdsSignatureLib* library);
    void ReleaseCompiledRules();
    // Makes `rules` (null: none) the pipe's rule set, with a fresh activation state.
    void UseRules(std::shared_ptr<IDS_RULE_SET> rules);
    void BindRules();
    void RecordCompileFailure();
    void ReplaceLibraryCopy(IIdsSignatureLib* library);
    uint32_t WriteConfiguration(std::string& text);
    void StoreRuleText(const std::string& text);
    bool HasShareableConfiguration() const;

    // Packet inspection.
    void ReportMatch(const IDS_RULE* rule, IIdsSignature* signature, const char* appName,
                     const uint8_t* frame, int32_t direction, uint32_t hostValue1, uint32_t hostValue2);
    void ReportRawTraffic(const IDS_RULE* rule, const char* appName, const uint8_t* frame,
                          int32_t frameLength, int32_t direction, int32_t verdict);
    void RecordMatch(MatchRecord& record, const IDS_RULE* rule) const;
    void ResetRuleCounters();

    // The configuration, shared with the pipes that VorlaneShareConfiguration handed it to. A rule set
    // is changed only between its compile and the end of its link scan, before anyone can share it.
    std::shared_ptr<IIdsSignatureLib> m_library;
    std::shared_ptr<char> m_ruleText;
    std::shared_ptr<IDS_RULE_SET> m_rules;
    IDS_RULE_SET m_noRules;  // what the matcher sees while the pipe has no rule set
    // The pipe's own engine state.
    IDS_ACTIVATION m_activation;
    IDS_MATCH_CONTEXT m_match;
    std::unique_ptr<IDS_COMPILE_CONTEXT> m_compile;
    VorlaneConfigResult m_result = {};
    bool m_shareable = false;  // the last UseNewConfig completed (see HasShareableConfiguration)
    // Read before the lock is taken by InspectPacket while UseNewConfig may set it: atomic.
    std::atomic<int32_t> m_engineReady{0};
    IOrvLog* m_log;
    INetPortManager* m_netPortManager;
    ICalvoroData* m_contextData;
    uint32_t m_addressSum = 0;
    CCriticalSectionLock m_lock;
    uint32_t m_localAddresses[MAX_IP_LIST];
    uint32_t m_addressCount = 0;
    Ipv6Setting m_ipv6;          // what the next compile takes
    Ipv6Setting m_compiledIpv6;  // what the rule text was last compiled with: handed on with the rules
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
