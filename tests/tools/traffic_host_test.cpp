// CFrameClassifier: the direction and application that every traffic command gives a frame, over
// protocol, ports, hook, app-map entry and socket owner; and through the CLI, that explain and guard
// name an ICMP frame after its app-map entry alike.
#include "tools/traffic_host.h"

#include <gtest/gtest.h>

#include <string>

#include "cli_support.h"

namespace {

// Checks which direction and application a frame is given, mostly through tables of cases on
// frames built by hand. The application table drives a CFrameClassifier directly, so that a lambda
// can answer for the socket owner and record what it was asked. The direction table goes through
// CTrafficHost::Prepare, which takes the options as text, as do the cases of options it refuses.
// The last test runs explain on the example capture and reads the name from its output.
constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;
constexpr uint8_t kIcmp = 1;
// Dereferenced unchecked while the program starts, so these literals must be valid addresses.
const uint32_t kHere = *CNetworkTable::ParseAddress("192.168.1.10");
const uint32_t kThere = *CNetworkTable::ParseAddress("203.0.113.50");
const uint32_t kElsewhere = *CNetworkTable::ParseAddress("10.1.1.1");

// A frame from kThere:40000 to `to`:80 (ports only where hasPorts).
FrameView Frame(uint8_t protocol, bool hasPorts, uint32_t to = kHere) {
    FrameView view;
    view.ipVersion = 4;
    view.protocol = protocol;
    view.sourceAddress = kThere;
    view.destinationAddress = to;
    view.hasPorts = hasPorts;
    // Otherwise both ports keep FrameView's defaults, as for ICMP or a later fragment, which has
    // no transport header to read them from.
    if (hasPorts) {
        view.sourcePort = 40000;
        view.destinationPort = 80;
    }
    return view;
}

// A null argument leaves its setting untouched, which is how a row says that the option was not
// given. A map that does not parse fails the test here, with the parser's message.
CFrameClassifier Classifier(const char* app, const char* map) {
    CFrameClassifier::Settings settings;
    if (app != nullptr) settings.app = app;
    if (map != nullptr) {
        std::string error;
        settings.appMap = CAppMap::Parse(map, &error);
        EXPECT_TRUE(settings.appMap) << error;
    }
    return CFrameClassifier(std::move(settings));
}

// The rows fix the order of the sources: --app wins over the map, the map over the socket's owner,
// and null is expected when none of them has a name. A frame without ports is matched by a map
// entry for * but not by one for port 53, and gets no owner.
TEST(FrameClassifier, ApplicationOverProtocolPortsHookMapAndOwner) {
    const struct {
        const char* name;
        uint8_t protocol;
        bool hasPorts;
        uint32_t to;
        // 1 is a received frame, 0 a sent one, and this decides which end is local: the map is
        // searched for destination port 80 with 1, and for source port 40000 with 0.
        int32_t direction;
        // For a TCP frame that no option names, kForward gives no owner, kLocalIn gives one
        // whatever the address, and kNone only when the local end is one of this machine's
        // addresses. So kElsewhere yields httpd under kLocalIn but null under kNone.
        FrameHook hook;
        const char* app;    // --app
        const char* map;    // --app-map text
        const char* owner;  // the socket's owner; null: owners are not looked up (inspect)
        const char* expected;
    } cases[] = {
        {"--app first", kTcp, true, kHere, 1, FrameHook::kLocalIn, "forced", "tcp 80 mapped", "httpd",
         "forced"},
        {"map before owner", kTcp, true, kHere, 1, FrameHook::kLocalIn, nullptr, "tcp 80 mapped", "httpd",
         "mapped"},
        {"map names the local port when sent", kTcp, true, kHere, 0, FrameHook::kLocalOut, nullptr,
         "tcp 40000 client", nullptr, "client"},
        {"map misses, owner", kTcp, true, kHere, 1, FrameHook::kLocalIn, nullptr, "tcp 8080 mapped", "httpd",
         "httpd"},
        {"icmp by map, hook", kIcmp, false, kHere, 1, FrameHook::kLocalIn, nullptr, "icmp * ping.exe", "x",
         "ping.exe"},
        {"icmp by map, sent", kIcmp, false, kHere, 0, FrameHook::kLocalOut, nullptr, "icmp * ping.exe", "x",
         "ping.exe"},
        {"icmp by map, capture", kIcmp, false, kHere, 1, FrameHook::kNone, nullptr, "icmp * ping.exe",
         nullptr, "ping.exe"},
        {"icmp has no owner", kIcmp, false, kHere, 1, FrameHook::kLocalIn, nullptr, nullptr, "x", nullptr},
        {"later fragment: port 0", kUdp, false, kHere, 1, FrameHook::kLocalIn, nullptr, "udp 53 dns", "x",
         nullptr},
        {"later fragment, any port", kUdp, false, kHere, 1, FrameHook::kLocalIn, nullptr, "udp * dns", "x",
         "dns"},
        {"forwarded: no owner", kTcp, true, kHere, 1, FrameHook::kForward, nullptr, nullptr, "httpd",
         nullptr},
        {"forwarded, mapped", kTcp, true, kHere, 1, FrameHook::kForward, nullptr, "* 80 mapped", "httpd",
         "mapped"},
        {"captured to this machine", kTcp, true, kHere, 1, FrameHook::kNone, nullptr, nullptr, "httpd",
         "httpd"},
        {"captured to another host", kTcp, true, kElsewhere, 1, FrameHook::kNone, nullptr, nullptr, "httpd",
         nullptr},
        {"hook trusts the address", kTcp, true, kElsewhere, 1, FrameHook::kLocalIn, nullptr, nullptr, "httpd",
         "httpd"},
        {"no lookup", kTcp, true, kHere, 1, FrameHook::kNone, nullptr, "tcp 8080 mapped", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFrameClassifier classifier = Classifier(c.app, c.map);
        CSocketOwner::Flow asked;
        int lookups = 0;
        if (c.owner != nullptr) {
            // The lambda replaces the real socket lookup and keeps the flow it was asked for. The
            // list after it holds the addresses that count as this machine's.
            classifier.LookUpOwners(
                [&](const CSocketOwner::Flow& flow) {
                    asked = flow;
                    ++lookups;
                    return c.owner;
                },
                {kHere});
        }
        const char* application =
            classifier.Application(Frame(c.protocol, c.hasPorts, c.to), c.direction, c.hook);
        // STREQ takes null on either side and tells it from an empty string, so a row with null
        // demands that no name is given.
        EXPECT_STREQ(application, c.expected);
        // When nothing was asked, the recorded flow is still blank and there is nothing to
        // compare. The ends below are those of a received frame from kThere:40000 to port 80; a
        // row in which a sent frame reaches the lookup would need them exchanged.
        if (lookups == 0) continue;
        // The flow as this host sees it: the local end is the destination of a received frame.
        EXPECT_EQ(asked.protocol, c.protocol);
        EXPECT_EQ(asked.localAddress, c.to);
        EXPECT_EQ(asked.localPort, 80);
        EXPECT_EQ(asked.remoteAddress, kThere);
        EXPECT_EQ(asked.remotePort, 40000);
    }
}

// The rows fix the order here too: --direction decides first, then the outgoing queue if one is
// set, then the hook, and the source address only without a hook. A set queue settles it alone: in
// the last row the local-out hook and the local source both point to sent, yet queue 3 is not
// queue 4 and the frame counts as received.
TEST(FrameClassifier, DirectionByOptionQueueHookOrSourceAddress) {
    const int32_t in = IDS_DIRECTION_RECEIVED, out = IDS_DIRECTION_SENT;
    const struct {
        const char* name;
        const char* direction;  // --direction
        std::optional<uint16_t> outQueue;
        FrameHook hook;
        uint16_t queue;
        bool fromHere;  // the frame's source is a local address
        int32_t expected;
    } cases[] = {
        {"local source", "", std::nullopt, FrameHook::kNone, 0, true, out},
        {"remote source", "", std::nullopt, FrameHook::kNone, 0, false, in},
        {"forced in", "in", std::nullopt, FrameHook::kNone, 0, true, in},
        {"forced out", "out", std::nullopt, FrameHook::kNone, 0, false, out},
        {"local-out hook", "", std::nullopt, FrameHook::kLocalOut, 3, false, out},
        {"post-routing hook", "", std::nullopt, FrameHook::kPostRouting, 3, false, out},
        {"local-in hook", "", std::nullopt, FrameHook::kLocalIn, 3, true, in},
        {"forward hook", "", std::nullopt, FrameHook::kForward, 3, true, in},
        {"pre-routing hook", "", std::nullopt, FrameHook::kPreRouting, 3, true, in},
        {"outgoing queue", "", 4, FrameHook::kLocalIn, 4, false, out},
        {"other queue", "", 4, FrameHook::kLocalOut, 3, true, in},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrafficOptions options;
        options.direction = c.direction;
        options.localAddresses = {"192.168.1.10"};
        CliError error;
        std::unique_ptr<CTrafficHost> host = CTrafficHost::Prepare(options, c.outQueue, &error);
        ASSERT_TRUE(host) << error.message;
        FrameView view = Frame(kTcp, true);
        // Frame builds one that comes from kThere to kHere, so the swap makes the local address
        // the source. The ports stay as they were, since no row turns on them.
        if (c.fromHere) std::swap(view.sourceAddress, view.destinationAddress);
        EXPECT_EQ(host->Frames().Direction(view, c.hook, c.queue), c.expected);
    }
}

// Prepare must return nothing and say where the fault lies: the option's name for a bad address,
// the file's path for a map, with the line if the file was read but not understood.
TEST(TrafficHost, PrepareNamesTheWrongOption) {
    // Made before the table, because the expected message of the second row begins with this path.
    const std::string badMap = ScratchPath("bad-map.txt");
    WriteFile(badMap, "tcpx 80 a.exe\n");
    const struct {
        std::vector<std::string> localAddresses;
        std::string appMap;
        std::string error;
    } cases[] = {
        {{"192.168.1.300"}, "", "--local-addr: not an IPv4 or IPv6 address: \"192.168.1.300\""},
        {{}, badMap, badMap + ": line 1: unknown protocol \"tcpx\" (expected tcp, udp, icmp or *)"},
        {{}, "/nonexistent/map.txt", "/nonexistent/map.txt: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        TrafficOptions options;
        options.localAddresses = c.localAddresses;
        options.appMap = c.appMap;
        CliError error;
        EXPECT_FALSE(CTrafficHost::Prepare(options, std::nullopt, &error));
        EXPECT_EQ(error.message, c.error);
    }
    unlink(badMap.c_str());
}

// explain names the example's ICMP echo request (frame 67) after the map's ICMP entry.
TEST(CliTrafficHost, ExplainNamesAnIcmpFrameAfterItsMapEntry) {
    const std::string map = ScratchPath("icmp-map.txt");
    WriteFile(map, "icmp * ping.exe\n");
    CliRun run = RunCli({"explain", "-p", kExamples + "profile.xml", "--local-addr", "192.168.1.10",
                         "--app-map", map, "--packet", "67", kExamples + "example.pcap"});
    // Removed as soon as the run is over, since a failing ASSERT below would leave the test before
    // any later clean-up.
    unlink(map.c_str());
    ASSERT_EQ(run.status, 0) << run.err;
    // Shows that frame 67 is still the ICMP one, so that the name below can only be put down to
    // the map's icmp entry. The spaces are the padding of explain's columns and must match
    // exactly.
    EXPECT_NE(run.out.find("protocol     icmp"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("application  ping.exe"), std::string::npos) << run.out;
}

}  // namespace
