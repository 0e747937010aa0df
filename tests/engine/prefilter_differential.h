// Differential harness of the prefiltered candidate walk against the plain walk, shared by the engine
// test and the fuzz target. It writes random rule texts (contents with and without C/H, windows, carried
// starts, regular expressions, application lists, source and destination ports and ranges), links rules
// as the pipe does (targets, durations, packet limits), and offers frames: each frame is matched once with
// the plain walk and once, from the same activation state, with the prefilter; both must return the same
// rule and leave the same activation state, and the rules as compiled: the carried starts live in the
// search, so no walk can depend on what an earlier packet left (which is what lets the prefilter skip
// a rule keyed on a later entry). A match arms
// the matched rule's links as the pipe does, so later frames see active links and timed activations.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../doubles/frames.h"
#include "core/shared_state.h"
#include "engine/content_search.h"
#include "engine/link_activation.h"
#include "engine/packet.h"
#include "engine/prefilter.h"
#include "engine/rules.h"
#include "platform/platform.h"

namespace prefilter_differential {

// The choices behind a rule set and its frames: a seeded generator, or the bytes of a fuzz input (0 once
// they run out).
class Choices {
  public:
    explicit Choices(uint32_t seed) : m_random(seed) {}
    Choices(const uint8_t* data, size_t size) : m_data(data), m_size(size), m_fromData(true) {}

    uint32_t Below(uint32_t bound) {
        if (bound <= 1) return 0;
        if (!m_fromData) return static_cast<uint32_t>(m_random() % bound);
        uint32_t value = 0;
        for (uint32_t range = 1; range < bound && m_at < m_size; range <<= 8)
            value = value << 8 | m_data[m_at++];
        return value % bound;
    }
    bool Chance(uint32_t percent) { return Below(100) < percent; }
    template <size_t N>
    const char* Pick(const char* const (&items)[N]) {
        return items[Below(N)];
    }
    bool Exhausted() const { return m_fromData && m_at >= m_size; }
    // Up to n raw bytes (fewer when the input runs out).
    std::string Bytes(size_t n) {
        std::string bytes;
        for (size_t i = 0; i < n && !Exhausted(); ++i) bytes.push_back(static_cast<char>(Below(256)));
        return bytes;
    }

  private:
    std::mt19937 m_random;
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_at = 0;
    bool m_fromData = false;
};

// Words that web, DNS and generated payloads hold, so that entries are found now and then.
inline constexpr const char* kWords[] = {
    "GET",  "get /",  "HTTP/1.1", "Host",  "host:",  "ab",           "a",          "%41",
    "AB",   "/index", "Cookie",   "zz",    "x",      "..",           "%2e",        "Accept",
    "gzip", "www",    "com",      "text/", "html",   "Mozilla",      "e",          "1",
    "0",    "q=",     "/",        "",      "sqlmap", "UNION SELECT", "etc/passwd", "zq7-probe"};

inline std::string ContentClause(Choices& choices, bool regex) {
    static constexpr const char* kRegexes[] = {".*HTTP.*", ".*a.*", "G.*", "[a-z]+.*", ".*com.*", "x*"};
    static constexpr const char* kFlags[] = {"", " C", " H", " CH", " hc"};
    std::string clause = regex ? "regexpcontent = \"" : "content = \"";
    clause += regex ? choices.Pick(kRegexes) : choices.Pick(kWords);
    clause += "\"";
    clause += choices.Pick(kFlags);
    if (choices.Chance(30)) {
        clause += " (" + std::to_string(choices.Below(24)) + ", " + std::to_string(choices.Below(48)) + ")";
    }
    return clause;
}

inline std::string RuleStatement(Choices& choices, uint32_t number) {
    static constexpr const char* kDest[] = {"(80)",        "(80, 8080)", "(1000-1100)", "(53)",
                                            "(21, 80-90)", "(0)",        "(8080-8080)"};
    static constexpr const char* kSource[] = {"(0)", "(40000-40010)", "(1-1023)", "(0-0)"};
    static constexpr const char* kApps[] = {"x.exe", "*.exe", "svc?", "browser.exe, x.exe"};
    uint32_t kind = choices.Below(20);
    bool icmp = kind == 0;
    bool udp = !icmp && kind < 6;
    std::string rule = icmp ? "rule icmp" : udp ? "rule udp" : "rule tcp";
    if (!icmp && choices.Chance(75)) rule += std::string(", dest = ") + choices.Pick(kDest);
    if (!icmp && choices.Chance(15)) rule += std::string(", source = ") + choices.Pick(kSource);
    if (!icmp && !udp && choices.Chance(10)) rule += ", tcp_flag & ack";
    if (icmp && choices.Chance(50)) rule += ", type = 8";
    if (choices.Chance(8)) rule += choices.Chance(50) ? ", host_type = PASSIVE" : ", host_type = ACTIVE";
    if (choices.Chance(15)) rule += std::string(", app = \"") + choices.Pick(kApps) + "\"";
    if (choices.Chance(5)) rule += ", ttl < 100";
    uint32_t contents = choices.Below(10);
    contents = contents < 2 ? 0 : contents < 6 ? 1 : contents < 9 ? 2 : 3;
    for (uint32_t c = 0; c < contents; ++c) rule += ", " + ContentClause(choices, false);
    if (choices.Chance(15)) rule += ", " + ContentClause(choices, true);
    rule += ", msg = r" + std::to_string(number) + ";\n";
    return rule;
}

inline std::string RuleText(Choices& choices, uint32_t rules) {
    std::string text;
    for (uint32_t i = 1; i <= rules; ++i) text += RuleStatement(choices, i);
    return text;
}

inline std::vector<IDS_RULE*> AllRules(const IDS_RULE_SET& rules) {
    std::vector<IDS_RULE*> all;
    for (IDS_RULE* list : {rules.tcpRules, rules.udpRules, rules.icmpRules})
        for (IDS_RULE* rule = list; rule != nullptr; rule = rule->next) all.push_back(rule);
    return all;
}

// Links rules as the pipe does after a compile: linked rules get their targets (which start inactive,
// with a duration and a packet limit) and are listed in rules.linked. The rule set releases the links.
// The caller then gives its matcher a fresh activation state (IdsResetActivation).
inline void LinkRules(Choices& choices, IDS_RULE_SET& ruleSet) {
    std::vector<IDS_RULE*> rules = AllRules(ruleSet);
    if (rules.empty()) return;
    std::vector<IDS_RULE*> linked;
    uint32_t wanted = choices.Below(static_cast<uint32_t>(rules.size() / 3 + 2));
    for (uint32_t i = 0; i < wanted; ++i) {
        IDS_RULE* rule = rules[choices.Below(static_cast<uint32_t>(rules.size()))];
        if (rule->links != nullptr) continue;
        uint32_t count = 1 + choices.Below(2);
        rule->links = new IDS_RULE*[count]();
        rule->linkCount = count;
        for (uint32_t t = 0; t < count; ++t) {
            IDS_RULE* target = rules[choices.Below(static_cast<uint32_t>(rules.size()))];
            IdsSetInitialState(ruleSet, target, IDS_RULE_INACTIVE);
            target->activeDuration = 1 + choices.Below(400);
            target->packetLimit = choices.Below(4);
            rule->links[t] = target;
        }
        linked.push_back(rule);
    }
    IdsAllocateLinkedRules(ruleSet, static_cast<uint32_t>(linked.size()));
    for (IDS_RULE* rule : linked) IdsAppendLinkedRule(ruleSet, rule);
}

// What a match does to the rules in the pipe: the matched rule arms its links (the pipe arms only rules
// that have links).
inline void ActivateLinks(IDS_MATCH_CONTEXT& match, IDS_RULE* rule) {
    if (rule->linkCount != 0 && rule->links != nullptr) IdsArmLinks(match, rule);
}

// Everything that matching may write, in one comparable list of numbers: the matcher's activation
// state (every rule's entry, the link flags, the live list) and, to show that the rules stay as
// compiled, every content entry's window.
inline std::vector<uint64_t> RuleState(const IDS_MATCH_CONTEXT& match) {
    std::vector<uint64_t> state;
    for (const IDS_RULE_ACTIVATION& entry : match.activation->rules) {
        for (uint64_t field :
             {uint64_t{entry.activeState}, uint64_t{entry.activatedAt}, uint64_t{entry.sessionPackets},
              uint64_t{entry.activeLinks}, uint64_t{entry.activationRefs}, uint64_t{entry.sessionSrcAddr},
              uint64_t{entry.sessionDstAddr}, uint64_t{entry.sessionSrcPort}, uint64_t{entry.sessionDstPort},
              uint64_t{entry.livePosition}})
            state.push_back(field);
    }
    for (uint32_t flag : match.activation->linkActive) state.push_back(flag);
    for (uint32_t index : match.activation->live) state.push_back(index);
    for (IDS_RULE* rule : AllRules(*match.rules)) {
        for (IDS_CONTENT* entry = IdsRuleContents(rule); entry != nullptr; entry = entry->next) {
            state.push_back(entry->offset);
            state.push_back(entry->windowFlags);
        }
    }
    return state;
}

inline IDS_RULE* MatchWith(IDS_MATCH_CONTEXT& match, bool plain, const std::vector<uint8_t>& frame,
                           const char* app, int32_t direction) {
    match.plainWalk = plain;
    IDS_RULE* rule = IdsMatchPacket(match, app, IdsHashAppName(app), frame.data(),
                                    static_cast<int32_t>(frame.size()), direction);
    if (rule != nullptr) ActivateLinks(match, rule);
    match.plainWalk = false;
    return rule;
}

// Matches the frame both ways from the same state; "" when they agree, else what differs. The matcher
// is left in the state that both walks produced.
inline std::string CompareWalks(IDS_MATCH_CONTEXT& match, const std::vector<uint8_t>& frame, const char* app,
                                int32_t direction) {
    const IDS_ACTIVATION before = *match.activation;
    IDS_RULE* plain = MatchWith(match, true, frame, app, direction);
    const std::vector<uint64_t> plainState = RuleState(match);
    // Assigning keeps the capacity the activation reserved: the walk after it allocates nothing either.
    match.activation->rules = before.rules;
    match.activation->linkActive = before.linkActive;
    match.activation->live = before.live;
    IDS_RULE* prefiltered = MatchWith(match, false, frame, app, direction);
    if (plain != prefiltered) {
        return std::string("plain walk matched ") + (plain != nullptr ? plain->msg : "nothing") +
               ", prefilter " + (prefiltered != nullptr ? prefiltered->msg : "nothing");
    }
    if (RuleState(match) != plainState) return "the walks left different rule states";
    return "";
}

// A generated frame: TCP, UDP or ICMP between two hosts (either way), ports that the rules name, a payload
// made of the rule words (sometimes a request with %-escapes, sometimes empty).
inline std::vector<uint8_t> RandomFrame(Choices& choices) {
    static constexpr uint16_t kPorts[] = {80, 8080, 1050, 53, 21, 443, 0, 85};
    static constexpr uint16_t kSourcePorts[] = {40000, 40005, 80, 1000, 0};
    static constexpr const char* kStarts[] = {"GET /", "post /", "HEAD ", "", "", ""};
    uint32_t kind = choices.Below(10);
    FrameSpec spec = kind == 0  ? IcmpFrame(8)
                     : kind < 4 ? UdpFrame(kPorts[choices.Below(8)])
                                : TcpFrame(kPorts[choices.Below(8)]);
    spec.sourcePort = kSourcePorts[choices.Below(5)];
    if (choices.Chance(40)) {
        std::swap(spec.source, spec.destination);
        std::swap(spec.sourcePort, spec.destinationPort);
    }
    spec.tcpFlags = static_cast<uint8_t>(choices.Below(64));
    if (choices.Chance(80)) {
        spec.payload = choices.Pick(kStarts);
        uint32_t words = choices.Below(8);
        for (uint32_t w = 0; w < words; ++w) {
            spec.payload += choices.Pick(kWords);
            if (choices.Chance(30)) spec.payload += static_cast<char>('a' + choices.Below(26));
            if (choices.Chance(20)) spec.payload += ' ';
        }
    }
    return BuildFrame(spec);
}

inline const char* RandomApp(Choices& choices) {
    static constexpr const char* kApps[] = {nullptr, "x.exe", "browser.exe", "svcA", "other"};
    return kApps[choices.Below(5)];
}

}  // namespace prefilter_differential
