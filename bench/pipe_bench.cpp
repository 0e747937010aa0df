// Pipe benchmark: UseNewConfig (private copy, pruning, rule text, LOCALHOST, compile, link scan) for the
// example profile and for generated libraries of 1,000 and 10,000 signatures, and InspectPacket per frame
// against the same configurations, for frames that match nothing and for a frame that matches and is
// reported. Reports milliseconds per configuration and nanoseconds per frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "host/network_table.h"
#include "host/silent_log.h"
#include "pipe/Vorlane.h"
#include "tests/doubles/frames.h"
#include "tests/doubles/profile_builder.h"

namespace {

const char* const kWords[] = {"cmd.exe", "/etc/passwd", "SELECT", "union", "admin", "login",
                              "root",    "passwd",      "..%2f",  "wget ", "eval(", "xp_cmdshell"};

// A realistic mix: most rules TCP with a port and one or two contents, some UDP, some ICMP, some limited
// to an application group, one in twenty linking to the next signature, a few disabled.
ProfileSpec GeneratedProfile(unsigned signatures) {
    ProfileSpec profile;
    profile.macros = {{"HTTP_PORTS", "(80, 8000, 8080, 8443)", std::nullopt},
                      {"DNS_PORTS", "(53)", std::nullopt},
                      {"HOME_NET", "(10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16)", std::nullopt}};
    profile.applicationGroups = {{"Web Servers", {"httpd.exe", "nginx.exe", "w3wp.exe"}}};
    const unsigned perGroup = 50;
    for (unsigned first = 0; first < signatures; first += perGroup) {
        GroupSpec group;
        group.name = "group " + std::to_string(first / perGroup);
        if ((first / perGroup) % 7 == 3) group.applicationGroupLink = "Web Servers";
        for (unsigned n = first; n < first + perGroup && n < signatures; ++n) {
            SignatureSpec signature;
            signature.id = SignatureId(n + 1);
            signature.severity = static_cast<int>(n % 25);
            signature.packetProcess = n % 3 == 0 ? "DROP" : "PASS";
            signature.logRawTraffic = n % 4 == 0 ? 1 : 0;
            const std::string word = kWords[n % (sizeof kWords / sizeof kWords[0])];
            const std::string msg = ", msg = \"signature " + std::to_string(n + 1) + "\"";
            switch (n % 10) {
                case 0:
                case 1:
                case 2:
                case 3:
                    signature.condition = "rule tcp, dest = (" + std::to_string(1 + n % 4000) +
                                          "), content = \"" + word + "\"" + msg;
                    break;
                case 4:
                case 5:
                    signature.condition = "rule tcp, dest = $HTTP_PORTS, content = \"" + word +
                                          "\" H, content = \"" + std::to_string(n) + "\"" + msg;
                    break;
                case 6:
                    signature.condition = "rule tcp, saddr = $HOME_NET, dest = (" +
                                          std::to_string(1000 + n % 3000) + "-" +
                                          std::to_string(1010 + n % 3000) + "), tcp_flag & syn" + msg;
                    break;
                case 7:
                case 8:
                    signature.condition = "rule udp, dest = (" + std::to_string(n % 2 ? 53 : 1 + n % 6000) +
                                          "), content = \"" + word + "\" C" + msg;
                    break;
                default:
                    signature.condition =
                        "rule icmp, type = " + std::to_string(n % 18) + ", content = \"" + word + "\"" + msg;
                    break;
            }
            if (n % 20 == 0 && n + 1 < signatures) signature.links = {SignatureId(n + 2)};
            if (n % 20 == 1) {
                signature.expirationTime = 60000;
                signature.expirationPackets = 100;
            }
            if (n % 50 == 49) signature.enable = 0;
            group.signatures.push_back(signature);
        }
        profile.groups.push_back(group);
    }
    return profile;
}

// The profiles are written once; each benchmark imports its library afresh, because the import counts
// the linked signatures that the link scan of the next configuration relies on.
const std::string& ProfileText(int which) {
    static std::string texts[3];
    if (texts[which].empty() && which != 0)
        texts[which] = ProfileXml(GeneratedProfile(which == 1 ? 1000 : 10000));
    return texts[which];
}

LibraryPtr g_library;

IIdsSignatureLib* Library(int which) {
    if (which == 0) {
        CXmlProfileStore store;
        store.LoadFile(std::string(VORLANE_SOURCE_DIR) + "/examples/profile.xml");
        g_library.reset(TavCreateIdsSignatureLib());
        const DmHandle root = store.OpenRootElement();
        g_library->Import(&store, root);
        store.CloseElement(root);
    } else {
        g_library.reset(ImportProfile(ProfileText(which)));
    }
    return g_library.get();
}

const char* LibraryName(int which) {
    return which == 0 ? "example" : which == 1 ? "1000" : "10000";
}

struct Host {
    CSilentLog log;
    CNetworkTable network;
    Host() {
        network.AddAddress(NetAddress(0xC0A80005));
        network.AddAddress(NetAddress(0x0A010203));
    }
};

void BM_UseNewConfig(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    IIdsSignatureLib* library = Library(which);
    Host host;
    CTrafficPipe pipe(&host.log, &host.network, nullptr);
    for (auto _ : state) pipe.UseNewConfig(library);
    state.SetLabel(LibraryName(which));
}
BENCHMARK(BM_UseNewConfig)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The reload alone (LOCALHOST, release, compile of the same rule text): what UseNewConfig spends beyond
// it is the copy, the pruning, the rule text and the link scan.
void BM_ReloadRules(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    Host host;
    CTrafficPipe pipe(&host.log, &host.network, nullptr);
    pipe.UseNewConfig(Library(which));
    for (auto _ : state) benchmark::DoNotOptimize(pipe.ReloadRules());
    state.SetLabel(LibraryName(which));
}
BENCHMARK(BM_ReloadRules)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Frames of everyday traffic that match nothing: a web request, a DNS query, a ping, a TCP segment to
// an unused port.
std::vector<std::vector<uint8_t>> QuietFrames() {
    FrameSpec web =
        TcpFrame(80, "GET /index.html HTTP/1.1\r\nHost: www.example.com\r\nUser-Agent: bench\r\n\r\n");
    web.source = 0xC0A80005;
    web.destination = 0x5DB8D822;
    FrameSpec dns = UdpFrame(53, std::string("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x03www\x07"
                                             "example\x03com\x00\x00\x01\x00\x01",
                                             33));
    FrameSpec ping = IcmpFrame(0);
    ping.payload = std::string(56, 'x');
    FrameSpec other = TcpFrame(50123, std::string(200, 'a'));
    return {BuildFrame(web), BuildFrame(dns), BuildFrame(ping), BuildFrame(other)};
}

void BM_InspectPacketQuiet(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    Host host;
    CTrafficPipe pipe(&host.log, &host.network, nullptr);
    pipe.UseNewConfig(Library(which));
    const std::vector<std::vector<uint8_t>> frames = QuietFrames();
    size_t next = 0;
    int32_t verdict = 0, mark = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& frame = frames[next];
        next = next + 1 == frames.size() ? 0 : next + 1;
        benchmark::DoNotOptimize(pipe.InspectPacket(
            "browser.exe", frame.data(), static_cast<int32_t>(frame.size()), 0, 1, 2, &verdict, &mark));
    }
    state.SetLabel(LibraryName(which));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InspectPacketQuiet)->Arg(0)->Arg(1)->Arg(2);

// A frame that matches a rule: signature lookup, event report, verdict (and raw traffic for the
// generated libraries, whose first signature logs it).
void BM_InspectPacketMatch(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    Host host;
    CTrafficPipe pipe(&host.log, &host.network, nullptr);
    pipe.UseNewConfig(Library(which));
    FrameSpec spec = which == 0 ? IcmpFrame(8) : TcpFrame(1, "GET /cmd.exe HTTP/1.0\r\n\r\n");
    const std::vector<uint8_t> frame = BuildFrame(spec);
    int32_t verdict = 0, mark = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pipe.InspectPacket(
            "browser.exe", frame.data(), static_cast<int32_t>(frame.size()), 0, 1, 2, &verdict, &mark));
    }
    if (mark != 0) state.SkipWithError("the frame did not match");
    state.SetLabel(LibraryName(which));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InspectPacketMatch)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
