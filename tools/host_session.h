// CHostSession: the pipe as the CLI runs it, with the host's network table (the local addresses),
// context texts and event log. Configure hands it a profile's library and, when the compile fails,
// explains why: the library's reasons, and for a rule text that does not compile the compiler's
// message with the offending line of the text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/context_texts.h"
#include "host/network_table.h"
#include "tools/library_output.h"
#include "vorlane/vorlane.h"

class CProfile;

class CHostSession {
  public:
    // localAddresses: IPv4 addresses in network byte order, served through the network table.
    CHostSession(IOrvLog* log, const std::vector<uint32_t>& localAddresses);
    ~CHostSession();
    CHostSession(const CHostSession&) = delete;
    CHostSession& operator=(const CHostSession&) = delete;

    struct Outcome {
        int ruleCount = 0;     // as the library reported it
        bool noRules = false;  // the profile holds no rule that can fire; nothing was compiled
    };
    // UseNewConfig with the profile's library; nullopt with *error on failure.
    std::optional<Outcome> Configure(const CProfile& profile, CliError* error);
    // Takes over the configuration source inspects with (VorlaneShareConfiguration): nothing is
    // compiled; nullopt with *error when source has none or memory ran out.
    std::optional<Outcome> Share(ITavTrafficPipeEx_IDS* source, CliError* error);

    ITavTrafficPipeEx_IDS* Pipe() const { return m_pipe; }
    // The addresses the pipe reads; after a change, tell the pipe with CheckAddressChange.
    CNetworkTable& NetworkTable() { return m_networkTable; }

    // The machine's own IPv4 addresses (network byte order), loopback included.
    static std::vector<uint32_t> MachineAddresses();
    // And its own IPv6 addresses (loopback included).
    static std::vector<std::array<uint8_t, 16>> MachineIpv6Addresses();

  private:
    void ExplainCompileFailure(const CProfile& profile, const VorlaneConfigResult& result,
                               const std::string& reason, CliError* error) const;

    std::vector<uint32_t> m_localAddresses;
    CNetworkTable m_networkTable;
    CContextTexts m_contextTexts;
    ITavTrafficPipeEx_IDS* m_pipe = nullptr;
};

// The line number of a compiler message ("..., In line 3: ..."), or 0.
int CompilerMessageLine(const std::string& message);
