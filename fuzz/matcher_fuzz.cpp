// libFuzzer target for the packet matcher: a fixed rule set (every header clause, content forms and
// windows, regular expressions, application names, a timed activation) is compiled once, and every input
// is offered as a link-layer frame (without and with application names), and once more as the payload of
// a well-formed frame, so that the content search and the regular expressions see it too. That frame is
// matched again on the plain walk and with the trace on, which must find the same rule. The rule set
// examines IPv6 (inputs of type 0x86DD are decoded with their extension chain), and the wrapped
// frame's IPv6 twin must find the same rule on both walks.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/doubles/frames.h"
#include "../tests/doubles/test_engine.h"
#include "core/shared_state.h"
#include "engine/content_search.h"
#include "engine/link_activation.h"
#include "engine/match_trace.h"
#include "engine/prefilter.h"
#include "engine/rules.h"
#include "platform/platform.h"

namespace {

const char kRules[] = R"(
rule tcp, dest = (80, 8000-8100), content = "GET " (0, 4), content = "/etc/passwd" H, msg = passwd;
rule tcp, dest = (80), content = "cmd.exe", content = ".." (0, 20), content = "%" C, msg = traversal;
rule tcp, dest = (21), content = "user", content = "pass" (0, 100), tcp_flag & psh|ack, msg = ftp;
rule tcp, tcp_flag = syn, window < 1024, ttl < 5, tos = 0, tot_len > 40, ip_flag & 16384, msg = scan;
rule tcp, saddr = (-10.0.0.1/32, 10.0.0.0/8), daddr = (0.0.0.0/0), source = (0, 1-1023), msg = inside;
rule tcp, app = "*.exe, svc?", content = "" (3, 0), msg = apps;
rule tcp, app = "browser.exe", regexpcontent = ".*\(ab\)\1.*" (2, 40), msg = backref;
rule tcp, dest = (443), host_type = PASSIVE, regexpcontent = "\x16\x03.*", msg = tls;
rule udp, dest = (53), content = "\x00\x01" C (2, 0), regexpcontent = ".*[a-z]+\x00.*", msg = dns;
rule udp, source = (0-0), content = "a" H, content = "b" HC, msg = udp;
rule udp, app = "resolver.exe", msg = resolver;
rule icmp, type = 8, code = 0, content = "overflow" (0, 1000), msg = ping;
rule icmp, type > 12, regexpcontent = "x*" (1, 1), host_type = ACTIVE, msg = icmp;
rule tcp, dest = (80), saddr = ("2001:db8::/32", -"2001:db8:0:1:2:3:a00:9"), content = "GET", msg = web6;
rule icmp6, type = 128, ttl > 1, content = "overflow", msg = ping6;
)";

// The rules, compiled once, with a linked pair (the ftp rule activates the scan rule for its session)
// and a timed activation, so that session counting, expiry and detaching run too.
struct FuzzRules {
    TestEngine engine;
    IDS_RULE* linker = nullptr;
    IDS_RULE* timed = nullptr;

    FuzzRules() {
        engine.compile.ipv6 = true;
        if (!engine.CompileText(kRules)) std::abort();
        linker = IdsFindRuleById(engine.rules, 3);
        timed = IdsFindRuleById(engine.rules, 4);
        linker->linkCount = 1;
        linker->links = new IDS_RULE* [1] { timed };
        timed->activeDuration = 64;
        timed->packetLimit = 2;
        IdsAllocateLinkedRules(engine.rules, 1);
        IdsAppendLinkedRule(engine.rules, linker);
        IdsSetInitialState(engine.rules, timed, IDS_RULE_INACTIVE);
        engine.BindActivation();
    }
};

FuzzRules& Rules() {
    static FuzzRules rules;
    return rules;
}

void Put16(std::vector<uint8_t>& frame, size_t at, uint16_t value) {
    frame[at] = static_cast<uint8_t>(value >> 8);
    frame[at + 1] = static_cast<uint8_t>(value);
}

// Ethernet II + IPv4 (10.0.0.1 -> 10.0.0.2) + a header picked by byte 0, with bytes 2.. as payload;
// byte 1 gives the TCP flags or the ICMP type.
std::vector<uint8_t> WrapAsPayload(const uint8_t* data, size_t size) {
    uint8_t pick = size > 0 ? data[0] : 0;
    uint8_t detail = size > 1 ? data[1] : 0;
    const uint8_t* payload = data + (size > 2 ? 2 : size);
    size_t payloadLength = size > 2 ? size - 2 : 0;
    static const uint16_t kPorts[] = {80, 21, 443, 8050};
    uint8_t protocol = pick % 4 == 3 ? 1 : pick % 4 == 2 ? 17 : 6;
    size_t transport = protocol == 6 ? 20 : 8;
    size_t total = 20 + transport + payloadLength;
    if (total > 0xFFFF) total = 0xFFFF, payloadLength = total - 20 - transport;
    std::vector<uint8_t> frame(14 + total, 0);
    frame[12] = 0x08;
    frame[14] = 0x45;
    Put16(frame, 16, static_cast<uint16_t>(total));
    frame[22] = static_cast<uint8_t>(pick >> 4);  // ttl
    frame[23] = protocol;
    const uint8_t src[4] = {10, 0, 0, 1}, dst[4] = {10, 0, 0, 2};
    std::memcpy(&frame[26], src, 4);
    std::memcpy(&frame[30], dst, 4);
    if (protocol == 1) {
        frame[34] = detail;
    } else {
        Put16(frame, 34, 40000);
        Put16(frame, 36, protocol == 17 ? 53 : kPorts[(pick >> 2) % 4]);
        if (protocol == 6) frame[46] = 0x50, frame[47] = detail;
    }
    if (payloadLength != 0) std::memcpy(&frame[34 + transport], payload, payloadLength);
    return frame;
}

// Arms the link again before every input, as the pipe does after the ftp rule matched its session
// (10.0.0.1:40000 -> 10.0.0.2:21) at tick 0; the input then runs at tick `size`.
void ArmLink(size_t size) {
    FuzzRules& fuzz = Rules();
    fuzz.engine.BindActivation();
    platform::SetTickCountForTest(0);
    const uint8_t toFtp[2] = {4, 0};
    const std::vector<uint8_t> session = WrapAsPayload(toFtp, sizeof toFtp);
    IdsMatchPacket(fuzz.engine.match, nullptr, 0, session.data(), static_cast<int32_t>(session.size()), 0);
    IdsArmLinks(fuzz.engine.match, fuzz.linker);
    platform::SetTickCountForTest(static_cast<uint32_t>(size));
}

struct TraceTally {
    uint32_t trials = 0;
    const IDS_RULE* last = nullptr;
    bool lastMatched = false;
};

void Tally(IDS_TRACE* trace, const IDS_RULE* rule, bool matched) {
    auto* tally = static_cast<TraceTally*>(trace->context);
    ++tally->trials;
    tally->last = rule;
    tally->lastMatched = matched;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IDS_MATCH_CONTEXT& match = Rules().engine.match;
    ArmLink(size);
    int32_t length = static_cast<int32_t>(size);
    IdsMatchPacket(match, nullptr, 0, data, length, 0);
    IdsMatchPacket(match, "browser.exe", IdsHashAppName("browser.exe"), data, length, 1);
    IdsMatchPacket(match, "Svc1", IdsHashAppName("Svc1"), data, length, 0);
    std::vector<uint8_t> frame = WrapAsPayload(data, size);
    ArmLink(size);
    IdsMatchPacket(match, "browser.exe", IdsHashAppName("browser.exe"), frame.data(),
                   static_cast<int32_t>(frame.size()), size & 1);
    // The same frame on the plain walk, and traced: the trace must find the plain walk's rule, its last
    // trial being the match.
    ArmLink(size);
    match.plainWalk = true;
    IDS_RULE* plain = IdsMatchPacket(match, "browser.exe", IdsHashAppName("browser.exe"), frame.data(),
                                     static_cast<int32_t>(frame.size()), size & 1);
    match.plainWalk = false;
    TraceTally tally;
    IDS_TRACE trace{};
    trace.ruleTried = Tally;
    trace.context = &tally;
    ArmLink(size);
    match.trace = &trace;
    IDS_RULE* traced = IdsMatchPacket(match, "browser.exe", IdsHashAppName("browser.exe"), frame.data(),
                                      static_cast<int32_t>(frame.size()), size & 1);
    match.trace = nullptr;
    if (traced != plain) std::abort();
    if (traced != nullptr && (tally.last != traced || !tally.lastMatched)) std::abort();
    const std::vector<uint8_t> twin = Ipv6TwinOf(frame);
    if (twin.empty()) return 0;
    ArmLink(size);
    IDS_RULE* fast = IdsMatchPacket(match, "browser.exe", IdsHashAppName("browser.exe"), twin.data(),
                                    static_cast<int32_t>(twin.size()), size & 1);
    ArmLink(size);
    match.plainWalk = true;
    plain = IdsMatchPacket(match, "browser.exe", IdsHashAppName("browser.exe"), twin.data(),
                           static_cast<int32_t>(twin.size()), size & 1);
    match.plainWalk = false;
    if (fast != plain) std::abort();
    return 0;
}
