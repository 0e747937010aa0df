// A minimal host of the installed Vorlane: loads a profile (argument 1, default examples/profile.xml) into
// the XML store, configures a traffic pipe with it, offers one received HTTP request and prints the reports.
#include <arpa/inet.h>
#include <vorlane/vorlane.h>
#include <vorlane/xml_profile_store.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

// inet_ntoa returns a static buffer that the next call overwrites. Returning a std::string copies
// the text, so two addresses can appear in one printf.
std::string Dotted(uint32_t address) {  // addresses arrive in network byte order
    in_addr value{address};
    return inet_ntoa(value);
}

class PrintingLog : public IOrvLog {
  public:
    int32_t ReportEvent(uint32_t eventCode, uint32_t severity, const char* message, uint32_t local,
                        uint32_t remote, uint32_t, uint32_t protocol, uint32_t, uint32_t hostType, uint32_t,
                        uint32_t, uint32_t, uint32_t, uint32_t, const char* appName, uint32_t, uint32_t,
                        const uint8_t*, const uint8_t*, const char*, const char*, const char*) override {
        const char* name = protocol == IDS_EVENT_PROTOCOL_TCP    ? "tcp"
                           : protocol == IDS_EVENT_PROTOCOL_UDP  ? "udp"
                           : protocol == IDS_EVENT_PROTOCOL_ICMP ? "icmp"
                                                                 : "other";
        // The strings from Dotted live until the end of this statement, so their c_str() pointers
        // stay valid for the call. A null message prints as empty text and a null application name
        // as "-".
        std::printf("event %u severity %u msg \"%s\" %s local %s remote %s host type %u app %s\n", eventCode,
                    severity, message != nullptr ? message : "", name, Dotted(local).c_str(),
                    Dotted(remote).c_str(), hostType, appName != nullptr ? appName : "-");
        return 0;
    }
    int32_t ReportTraffic(uint32_t eventCode, uint32_t, uint32_t, uint32_t, uint32_t localPort,
                          uint32_t remotePort, uint32_t, const char*, const uint8_t*, int32_t frameLength,
                          uint32_t direction, uint32_t dropped) override {
        std::printf("event %u %u bytes %s, local port %u remote port %u%s\n", eventCode, frameLength,
                    direction == IDS_TRAFFIC_RECEIVED ? "received" : "sent", localPort, remotePort,
                    dropped != 0 ? ", dropped" : "");
        return 0;
    }
};

class NoNetworkTable : public INetPortManager {
  public:
    // Only the count is written; the caller's table buffer is left untouched.
    int32_t GetNetworkTable(void*, uint32_t, uint32_t* entryCount, uint32_t*, int32_t) override {
        *entryCount = 0;  // no local addresses: LOCALHOST stands for 127.0.0.1
        return 0;
    }
};

// Ethernet II, IPv4 and TCP headers (203.0.113.50:40000 -> 192.168.1.10:80) and the request.
size_t HttpFrame(const char* request, uint8_t* frame) {
    // The IPv4 total length excludes the 14-byte Ethernet header: the 85-byte request in main
    // gives 20 + 20 + 85 = 125. The frame buffer must hold 54 bytes more than the request.
    const size_t length = std::strlen(request), total = 20 + 20 + length;
    uint8_t* at = frame;
    // Capturing the cursor by reference makes successive calls append, so their order is the byte
    // order on the wire.
    auto put = [&at](std::initializer_list<uint8_t> bytes) {
        for (uint8_t byte : bytes) *at++ = byte;
    };
    put({2, 0, 0, 0, 0, 10, 2, 0, 0, 0, 0, 50, 0x08, 0x00});                               // Ethernet II
    // Multi-byte fields go out high byte first: a total of 125 becomes 0x00, 0x7D.
    put({0x45, 0, uint8_t(total >> 8), uint8_t(total), 0, 0, 0x40, 0, 64, 6, 0, 0});       // IPv4, TCP
    put({203, 0, 113, 50, 192, 168, 1, 10});                                               // from, to
    // 0x9C40 is port 40000, 0x50 means a 20-byte header without options, and 0x18 sets PSH and
    // ACK.
    put({0x9C, 0x40, 0, 80, 0, 0, 0, 1, 0, 0, 0, 1, 0x50, 0x18, 0xFF, 0xFF, 0, 0, 0, 0});  // TCP
    std::memcpy(at, request, length);
    // memcpy does not advance the cursor, so at - frame is still the 54 header bytes; with 85
    // bytes of request the result is 139.
    return static_cast<size_t>(at - frame) + length;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "examples/profile.xml";
    IIdsSignatureLib* library = TavCreateIdsSignatureLib();
    PrintingLog log;
    NoNetworkTable network;
    ITavTrafficPipeEx_IDS* pipe = TavCreateTrafficPipeEx_IDS(nullptr, &log, &network, nullptr);
    try {
        // The store is destroyed when the try block ends, before the packet is inspected.
        CXmlProfileStore store;  // the three lines that load a profile
        store.LoadFile(path);
        library->Import(&store, store.OpenRootElement());
        pipe->UseNewConfig(library);  // the pipe keeps its own copy
    } catch (const XmlProfileError& error) {
        return std::fprintf(stderr, "%s\n", error.what()), 1;
    } catch (CWexException* exception) {
        // This exception is thrown as a pointer, so the handler must release it with Delete(), and
        // only after reading its reason.
        std::fprintf(stderr, "%s: %s\n", path, exception->reason.c_str());
        return exception->Delete(), 1;
    }
    TavDeleteIdsSignatureLib(library);

    uint8_t frame[1514];
    const size_t length = HttpFrame(
        "GET /scripts/..%2f..%2fwinnt/system32/cmd.exe?/c+dir HTTP/1.1\r\n"
        "Host: 192.168.1.10\r\n\r\n",
        frame);
    int32_t verdict = IDS_VERDICT_PASS, mark = -1;
    int32_t result = pipe->InspectPacket("httpd.exe", frame, static_cast<int32_t>(length),
                                         IDS_DIRECTION_RECEIVED, 0, 0, &verdict, &mark);
    std::printf("result %d, verdict %s\n", result, verdict == IDS_VERDICT_DROP ? "drop" : "pass");
    TavDeleteTrafficPipeEx_IDS(pipe);
    // The exit code follows the call's result, not the verdict: a dropped packet still exits with
    // 0 when result is 0.
    return result == 0 ? 0 : 1;
}
