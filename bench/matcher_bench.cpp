// Match cost per packet for typical frames: a web request tried against a few hundred HTTP rules, a DNS
// query against a handful of UDP rules, and an ICMP echo against the ICMP rules. Nothing matches, so
// every candidate rule is tested: the worst case for each frame.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/content_search.h"
#include "engine/rules.h"
#include "tests/doubles/test_engine.h"

namespace {

// Builds the 335 rules that each engine compiles, with patterns and conditions picked so that none
// of the three benchmark frames satisfies a rule. A change here or in a frame has to keep that,
// because a match would end the walk over the candidates early.
std::string RuleText() {
    std::string text;
    char line[160];
    for (int i = 0; i < 300; ++i) {
        // The three forms take turns, a hundred rules each: i = 0 gets H, i = 1 gets none, i = 2
        // gets C, i = 3 gets H again.
        const char* form = i % 3 == 0 ? "H" : i % 3 == 1 ? "" : "C";
        std::snprintf(line, sizeof(line),
                      "rule tcp, dest = (80, 8080), content = \"/cgi-%d/probe.exe\" %s, msg = web%d;\n", i,
                      form, i);
        text += line;
    }
    for (int i = 0; i < 20; ++i) {
        // Ports 1 to 20 and a required SYN: the web request goes to port 80 with SYN clear, so it
        // fails on both counts.
        std::snprintf(line, sizeof(line), "rule tcp, tcp_flag & syn, dest = (%d), msg = scan%d;\n", 1 + i, i);
        text += line;
    }
    text += "rule tcp, dest = (80), content = \"cmd.exe\", content = \"..\" (0, 50), msg = traversal;\n";
    text += "rule tcp, dest = (80), regexpcontent = \".*/etc/pa[s]+wd.*\" H, msg = passwd;\n";
    for (int i = 0; i < 10; ++i) {
        std::snprintf(line, sizeof(line), "rule udp, dest = (53), content = \"bad%d\", msg = dns%d;\n", i, i);
        text += line;
    }
    text += "rule icmp, type = 8, content = \"overflow\", msg = bigping;\n";
    text += "rule icmp, type = 13, msg = timestamp;\n";
    // The echo frame has the right type but carries a TTL of 64, so the ttl condition is what
    // rejects it.
    text += "rule icmp, type = 8, ttl < 2, msg = traceroute;\n";
    return text;
}

// Stores v in network byte order: 51000 is 0xC738 and becomes C7 38. The vector must already reach
// at + 1, since nothing here grows it.
void Put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
    f[at] = uint8_t(v >> 8);
    f[at + 1] = uint8_t(v);
}

// Ethernet II + IPv4 + transport header + payload.
std::vector<uint8_t> Frame(uint8_t protocol, uint16_t dstPort, const std::string& payload) {
    size_t transport = protocol == 6 ? 20 : 8;
    std::vector<uint8_t> f(14 + 20 + 20, 0);  // the largest headers; cut to size below
    f.resize(14 + 20 + transport);
    f[12] = 0x08;
    f[14] = 0x45;
    // The IPv4 total length leaves out the 14 Ethernet bytes: an echo with 56 payload bytes gives
    // 20 + 8 + 56 = 84.
    Put16(f, 16, uint16_t(20 + transport + payload.size()));
    f[22] = 64;
    f[23] = protocol;
    // inet_addr already answers in network byte order, so the bytes are copied as they are,
    // without Put16.
    uint32_t src = inet_addr("192.168.1.10"), dst = inet_addr("192.168.1.1");
    std::memcpy(&f[26], &src, 4);
    std::memcpy(&f[30], &dst, 4);
    if (protocol == 1) {
        f[34] = 8;
    } else {
        Put16(f, 34, 51000);
        Put16(f, 36, dstPort);
        // A header of five 32-bit words, then the flags PSH and ACK. Only a TCP frame reaches
        // these offsets; the others end at byte 41 before the payload is added.
        if (protocol == 6) f[46] = 0x50, f[47] = 0x18;
    }
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
}

// Compiling the rules and hashing the name happen before the loop, so the timed part is the
// IdsMatchPacket call alone.
void MatchFrame(benchmark::State& state, const std::vector<uint8_t>& frame, const char* app) {
    TestEngine engine;
    if (!engine.CompileText(RuleText())) {
        state.SkipWithError("rule text did not compile");
        return;
    }
    uint32_t hash = IdsHashAppName(app);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            IdsMatchPacket(engine.match, app, hash, frame.data(), int32_t(frame.size()), 0));
    }
}

void BM_WebRequest(benchmark::State& state) {
    std::string request =
        "GET /index.html?q=%41%42 HTTP/1.1\r\nHost: www.example.com\r\nUser-Agent: Mozilla/5.0 (X11; Linux "
        "x86_64)\r\n"
        "Accept: text/html,application/xhtml+xml\r\nAccept-Language: en-US,en;q=0.5\r\nConnection: "
        "keep-alive\r\n\r\n";
    MatchFrame(state, Frame(6, 80, request), "browser.exe");
}
BENCHMARK(BM_WebRequest);

void BM_DnsQuery(benchmark::State& state) {
    // The explicit length keeps the zero bytes, at the first of which a plain C string would end:
    // 12 header bytes, 17 of name and 4 of type and class make 33. The literal is split after \x07
    // and \x03 because the letters e and c that follow would otherwise be read as further hex
    // digits.
    std::string query(
        "\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x03www\x07"
        "example\x03"
        "com\x00\x00\x01\x00\x01",
        33);
    MatchFrame(state, Frame(17, 53, query), "resolver.exe");
}
BENCHMARK(BM_DnsQuery);

void BM_IcmpEcho(benchmark::State& state) {
    MatchFrame(state, Frame(1, 0, std::string(56, 'a')), nullptr);
}
BENCHMARK(BM_IcmpEcho);

}  // namespace

BENCHMARK_MAIN();
