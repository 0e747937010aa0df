// Test support for the pipe's unit tests: the IPv6 twin of a pipe under test, a pipe with IPv6
// inspection on that is configured as the pipe is and is offered the IPv6 twin (Ipv6TwinOf) of every
// IPv4 frame the pipe is offered; and what the twin must answer. PipeTest drives both (pipe_fixture.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "doubles/recording_log.h"
#include "engine/engine_state.h"
#include "engine/rules.h"
#include "host/network_table.h"
#include "pipe/Vorlane.h"
#include "vorlane/match_info.h"

struct DebugLines {
    std::vector<std::string> lines;
    static void Callback(const char* text, void* context) {
        static_cast<DebugLines*>(context)->lines.emplace_back(text);
    }
    bool Contains(const std::string& line) const {
        for (const std::string& seen : lines) {
            if (seen == line) return true;
        }
        return false;
    }
    size_t Count(const std::string& line) const {
        size_t count = 0;
        for (const std::string& seen : lines) count += seen == line ? 1 : 0;
        return count;
    }
};

// A pipe under test with its twin: a pipe with IPv6 inspection on, and a log, a network table (the
// fixture copies its own into it before each step of the twin) and debug lines of its own.
struct TwinnedPipe : CTrafficPipe {
    TwinnedPipe(IOrvLog* log, INetPortManager* network, ICalvoroData* context)
        : CTrafficPipe(log, network, context), twin(&twinLog, &twinNetwork, context) {
        twin.SetIpv6Inspection(true);
    }
    CRecordingLog twinLog;
    CNetworkTable twinNetwork;
    DebugLines twinDebug;
    CTrafficPipe twin;
};

// What a pipe answered to one frame, what it reported on the way and what it tells of the match.
struct OfferedFrame {
    int32_t result;
    int32_t verdict;
    int32_t mark;
    int32_t matchInfoAnswer;  // VorlaneGetMatchInfo's
    VorlaneMatchInfo matchInfo;
    std::vector<RecordedEvent> events;
    std::vector<RecordedTraffic> traffic;
    std::vector<std::string> debugLines;
};

namespace ipv6_twin {

// A rule that never holds an IPv6 frame: an address list of IPv4 entries only, ip_flag, icmp of IPv4.
inline bool NeverMatchesIpv6(const IDS_RULE& rule) {
    const bool ipv4Source = (rule.ipMask & IDS_IP_SADDR) != 0 && rule.srcAddr6List == nullptr;
    const bool ipv4Destination = (rule.ipMask & IDS_IP_DADDR) != 0 && rule.dstAddr6List == nullptr;
    const bool ipv4Icmp = rule.protocol == IDS_PROTO_ICMP && rule.icmp.icmpv6 == 0;
    return ipv4Source || ipv4Destination || (rule.ipMask & IDS_IP_FLAG) != 0 || ipv4Icmp;
}

// Whether every rule means the same for an IPv4 frame and its twin: none names addresses, tests
// tot_len (20 bytes more for the twin) or ip_flag, or is an icmp rule (the twin of ICMP is ICMPv6).
inline bool SameMeaningForTwins(const IDS_RULE_SET& rules) {
    constexpr uint32_t kIpv4Meaning = IDS_IP_SADDR | IDS_IP_DADDR | IDS_IP_TOT_LEN | IDS_IP_FLAG;
    if (rules.icmpRules != nullptr) return false;
    for (const IDS_RULE* list : {rules.tcpRules, rules.udpRules}) {
        for (const IDS_RULE* rule = list; rule != nullptr; rule = rule->next) {
            if ((rule->ipMask & kIpv4Meaning) != 0) return false;
        }
    }
    return true;
}

// Whether the twin went through every configuration step its pipe went through.
inline bool InStep(const TwinnedPipe& pipe) {
    auto text = [](const CTrafficPipe& of) {
        return std::string(of.RuleText() != nullptr ? of.RuleText() : "");
    };
    return pipe.EngineReady() == pipe.twin.EngineReady() && pipe.AddressSum() == pipe.twin.AddressSum() &&
           text(pipe) == text(pipe.twin);
}

// An event of the twin says what the pipe's says, with 0 for the IPv4 addresses (vorlane/ipv6.h); the
// hardware addresses lie at the same offsets of the frames.
inline void ExpectTwinEvent(const RecordedEvent& ipv4, const std::vector<uint8_t>& frame,
                            const RecordedEvent& ipv6, const std::vector<uint8_t>& twinFrame) {
    auto fields = [](const RecordedEvent& e) {
        return std::tuple(e.eventCode, e.severity, e.message.text, e.reserved6, e.protocol, e.reserved8,
                          e.hostType, e.hostValue1, e.hostValue2, e.hostValue1Again, e.hostValue2Again,
                          e.reserved14, e.appName.text, e.reserved16, e.reserved17, e.contextText.text,
                          e.contextTextFirst.text, e.contextTextSecond.text);
    };
    EXPECT_EQ(fields(ipv6), fields(ipv4));
    EXPECT_EQ(ipv6.localAddress, 0u);
    EXPECT_EQ(ipv6.remoteAddress, 0u);
    EXPECT_EQ(ipv6.destinationHardwareAddress - twinFrame.data(),
              ipv4.destinationHardwareAddress - frame.data());
    EXPECT_EQ(ipv6.sourceHardwareAddress - twinFrame.data(), ipv4.sourceHardwareAddress - frame.data());
}

// A raw-traffic report of the twin carries the twin's frame and otherwise what the pipe's says.
inline void ExpectTwinTraffic(const RecordedTraffic& ipv4, const RecordedTraffic& ipv6,
                              const std::vector<uint8_t>& twinFrame) {
    auto fields = [](const RecordedTraffic& t) {
        return std::tuple(t.eventCode, t.reserved4, t.localPort, t.remotePort, t.reserved7, t.appName.text,
                          t.direction, t.dropped);
    };
    EXPECT_EQ(fields(ipv6), fields(ipv4));
    EXPECT_EQ(ipv6.localAddress, 0u);
    EXPECT_EQ(ipv6.remoteAddress, 0u);
    EXPECT_EQ(ipv6.frameBytes, twinFrame);
}

// The twin's match is the same signature's, with 0 for the IPv4 addresses.
inline void ExpectTwinMatchInfo(const OfferedFrame& ipv4, const OfferedFrame& ipv6) {
    ASSERT_EQ(ipv6.matchInfoAnswer, ipv4.matchInfoAnswer);
    if (ipv4.matchInfoAnswer != 0) return;
    auto fields = [](const VorlaneMatchInfo& m) {
        return std::tuple(m.ruleNumber, std::string(m.signatureId), std::string(m.signatureName),
                          std::string(m.groupName), m.protocol, m.sourcePort, m.destinationPort);
    };
    EXPECT_EQ(fields(ipv6.matchInfo), fields(ipv4.matchInfo));
    EXPECT_EQ(ipv6.matchInfo.sourceAddress, 0u);
    EXPECT_EQ(ipv6.matchInfo.destinationAddress, 0u);
}

// The same activation state, link for link; only the recorded session addresses differ (the twin's are
// IPv6 addresses).
inline void ExpectTwinActivation(const IDS_ACTIVATION& ipv4, const IDS_ACTIVATION& ipv6) {
    auto fields = [](const IDS_RULE_ACTIVATION& s) {
        return std::tuple(s.activeState, s.activatedAt, s.sessionPackets, s.activeLinks, s.activationRefs,
                          s.sessionSrcPort, s.sessionDstPort, s.firstLink, s.livePosition);
    };
    ASSERT_EQ(ipv6.rules.size(), ipv4.rules.size());
    for (size_t i = 1; i < ipv4.rules.size(); ++i) {
        EXPECT_EQ(fields(ipv6.rules[i]), fields(ipv4.rules[i])) << "activation entry " << i;
    }
    EXPECT_EQ(ipv6.linkActive, ipv4.linkActive);
    EXPECT_EQ(ipv6.live, ipv4.live);
}

// The twin's answer to the twin of a frame, against the pipe's answer to the frame. The rule a twin
// matches never is one that cannot hold an IPv6 frame; where the rules mean the same for both frames,
// the twin matches the same rule and answers, reports, emits and activates exactly as the pipe did
// (the reports' addresses apart).
inline void ExpectTwinAnswer(TwinnedPipe& pipe, const OfferedFrame& ipv4, const std::vector<uint8_t>& frame,
                             const OfferedFrame& ipv6, const std::vector<uint8_t>& twinFrame) {
    const IDS_RULE* twinMatched =
        ipv6.matchInfoAnswer == 0 ? IdsFindRuleById(pipe.twin.Rules(), ipv6.matchInfo.ruleNumber) : nullptr;
    if (twinMatched != nullptr) {
        EXPECT_FALSE(NeverMatchesIpv6(*twinMatched))
            << "rule " << twinMatched->ruleId << " (" << twinMatched->msg << ") matched an IPv6 frame";
    }
    if (!SameMeaningForTwins(pipe.twin.Rules())) return;
    EXPECT_EQ(std::tuple(ipv6.result, ipv6.verdict, ipv6.mark),
              std::tuple(ipv4.result, ipv4.verdict, ipv4.mark))
        << "result, verdict, mark";
    ExpectTwinMatchInfo(ipv4, ipv6);
    ASSERT_EQ(ipv6.events.size(), ipv4.events.size());
    for (size_t i = 0; i < ipv4.events.size(); ++i)
        ExpectTwinEvent(ipv4.events[i], frame, ipv6.events[i], twinFrame);
    ASSERT_EQ(ipv6.traffic.size(), ipv4.traffic.size());
    for (size_t i = 0; i < ipv4.traffic.size(); ++i)
        ExpectTwinTraffic(ipv4.traffic[i], ipv6.traffic[i], twinFrame);
    EXPECT_EQ(ipv6.debugLines, ipv4.debugLines);
    ExpectTwinActivation(pipe.Activation(), pipe.twin.Activation());
}

}  // namespace ipv6_twin
