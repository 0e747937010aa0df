// CHostSession: pipe set-up, configuration and the explanation of failed configurations.
#include "tools/host_session.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>

#include "src/pipe/rule_text.h"
#include "tools/profile.h"
#include "tools/profile_check.h"

namespace {}  // namespace

// Owns a traffic pipe and gives it a configuration, either by compiling a profile's library or by
// taking over what another pipe already holds. Both ways end by reading the pipe's configuration
// result for the rule count and the no-rule outcome. The library reports a failed configuration by
// throwing an exception pointer, which is turned into a CliError here. A compile failure takes a
// longer path: a lint of the same text is asked first, and the compiler's own message serves when
// the lint finds nothing.
int CompilerMessageLine(const std::string& message) {
    static const std::regex kLine("In line (-?[0-9]+):");
    std::smatch match;
    if (!std::regex_search(message, match, kLine)) return 0;
    int line = std::atoi(match[1].str().c_str());
    return line > 0 ? line : 0;
}

CHostSession::CHostSession(IOrvLog* log, const std::vector<uint32_t>& localAddresses)
    : m_localAddresses(localAddresses) {
    // The table is filled before the pipe is created, because the pipe is handed a pointer to it
    // and to the context texts.
    for (uint32_t address : localAddresses) m_networkTable.AddAddress(address);
    m_pipe = TavCreateTrafficPipeEx_IDS(nullptr, log, &m_networkTable, &m_contextTexts);
}

CHostSession::~CHostSession() {
    // Runs before the members are destroyed, so the table and texts the pipe was given outlive it.
    TavDeleteTrafficPipeEx_IDS(m_pipe);
}

std::vector<uint32_t> CHostSession::MachineAddresses() {
    std::vector<uint32_t> addresses;
    ifaddrs* list = nullptr;
    // A failed query looks the same to the caller as a machine without addresses: an empty list.
    if (getifaddrs(&list) != 0) return addresses;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before its
        // family is read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        addresses.push_back(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
    }
    freeifaddrs(list);
    return addresses;
}

std::vector<std::array<uint8_t, 16>> CHostSession::MachineIpv6Addresses() {
    std::vector<std::array<uint8_t, 16>> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return addresses;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6) continue;
        std::array<uint8_t, 16>& address = addresses.emplace_back();
        // Copied out because the list that holds the address is freed before returning.
        std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, 16);
    }
    freeifaddrs(list);
    return addresses;
}

std::optional<CHostSession::Outcome> CHostSession::Configure(const CProfile& profile, CliError* error) {
    if (m_pipe == nullptr) {
        error->message = profile.Path() + ": cannot create the traffic pipe";
        return std::nullopt;
    }
    // Recording starts before the configuration call, since the debug lines written during it are
    // the source of the causes reported below. Every way out of the call shown here takes the
    // recording again.
    CDebugLines::StartRecording();
    try {
        m_pipe->UseNewConfig(profile.Library());
    } catch (CWexException* exception) {
        std::string reason = TakeReason(exception);
        std::vector<std::string> lines = CDebugLines::TakeRecording();
        VorlaneConfigResult result{};
        VorlaneGetConfigResult(m_pipe, &result);
        // Only a compile failure has a rule text to point into; other failures are explained from
        // the recorded lines.
        if (result.outcome == VORLANE_CONFIG_COMPILE_FAILED) {
            ExplainCompileFailure(profile, result, reason, error);
            return std::nullopt;
        }
        std::vector<std::string> causes = ReasonsIn(lines);
        error->message = profile.Path() + ": configuration failed: " + reason;
        if (!causes.empty()) error->message += " (cause: " + causes.front() + ")";
        // The first cause goes into the message and the whole list follows in reverse: causes A, B
        // give "(cause: A)", then "because: B" and "because: A".
        for (auto cause = causes.rbegin(); cause != causes.rend(); ++cause) {
            error->details.push_back("because: " + *cause);
        }
        return std::nullopt;
    }
    // Ends the recording; after a success its lines are not needed.
    CDebugLines::TakeRecording();
    VorlaneConfigResult result{};
    VorlaneGetConfigResult(m_pipe, &result);
    Outcome outcome;
    outcome.noRules = result.outcome == VORLANE_CONFIG_NO_RULE;
    outcome.ruleCount = static_cast<int>(result.ruleCount);
    return outcome;
}

std::optional<CHostSession::Outcome> CHostSession::Share(ITavTrafficPipeEx_IDS* source, CliError* error) {
    // Without a pipe the result is -1, which also keeps the query below from being called on a
    // null pipe.
    int32_t shared = m_pipe == nullptr ? -1 : VorlaneShareConfiguration(m_pipe, source);
    VorlaneConfigResult result{};
    if (shared != 0 || VorlaneGetConfigResult(m_pipe, &result) != 0) {
        error->message = shared == 2 ? "out of memory while taking over the configuration"
                                     : "no configuration to take over";
        return std::nullopt;
    }
    Outcome outcome;
    outcome.ruleCount = static_cast<int>(result.ruleCount);
    outcome.noRules = result.outcome == VORLANE_CONFIG_NO_RULE;
    return outcome;
}

void CHostSession::ExplainCompileFailure(const CProfile& profile, const VorlaneConfigResult& result,
                                         const std::string& reason, CliError* error) const {
    // The lint compiles the same text aside and names the signature and the XML line of the error.
    try {
        const RuleText rules = WriteRuleTextOfCopy(profile.Library());
        if (std::optional<CheckFinding> finding = CompileErrorFinding(profile, rules, m_localAddresses)) {
            error->message = FindingLine(profile.Path(), *finding);
            // A finding without a rule line, numbered 0, adds no quoted line.
            if (finding->ruleLine > 0)
                error->details.push_back(std::to_string(finding->ruleLine) + " | " + finding->ruleText);
            return;
        }
    } catch (CWexException* exception) {
        // A failure inside the lint must not hide the original error, so its reason is dropped and
        // the compiler's message is used.
        TakeReason(exception);
    }
    const std::string message = result.text;
    error->message = profile.Path() + ": rule text does not compile: " +
                     (message.empty() ? reason + " (the library gave no compiler message)" : message);
    const int lineNumber = result.line > 0 ? result.line : 0;
    // The message is already complete here; without a positive line number there is just no rule
    // line to quote.
    if (lineNumber == 0) return;
    std::string line;
    try {
        line = CompilerLine(WriteRuleTextOfCopy(profile.Library()), lineNumber);
    } catch (CWexException* exception) {
        TakeReason(exception);
    }
    if (!line.empty()) error->details.push_back(std::to_string(lineNumber) + " | " + line);
}
