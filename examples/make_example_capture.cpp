// Writes examples/example.pcap: a short, made-up day of a small server (192.168.1.10, a web server on
// port 80, a development server on 8080 and a DNS server) that exercises every kind of rule of
// examples/profile.xml: web attacks with URL-encoded paths, an application-limited rule, a linked
// pair of rules (armed, fired, expired), stealth scans, ICMP, DNS and SNMP, and an IEEE 802.3 SNAP
// frame. With --vlan it writes the same frames carrying VLAN tags instead: one 802.1Q tag on every
// other frame, 802.1ad + 802.1Q (QinQ) on the rest, for tests of tag removal.
// Usage: make_example_capture [--vlan] [OUTPUT]   (default: example.pcap)
#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kIcmp = 1;
constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;

// TCP flags
constexpr uint8_t kFin = 0x01;
constexpr uint8_t kSyn = 0x02;
constexpr uint8_t kPsh = 0x08;
constexpr uint8_t kAck = 0x10;
constexpr uint8_t kUrg = 0x20;

struct Host {
    uint8_t mac[6];
    uint8_t ip[4];
};

const Host kServer = {{0x02, 0x00, 0x00, 0x00, 0x00, 0x0A}, {192, 168, 1, 10}};    // the local host
const Host kGateway = {{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, {192, 168, 1, 1}};    // its router
const Host kAttacker = {{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, {203, 0, 113, 50}};  // behind the router
const Host kClient = {{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, {198, 51, 100, 7}};    // an ordinary visitor
const Host kTarget = {{0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, {198, 51, 100, 20}};   // scanned by the server

void Put16(Bytes* out, uint32_t value) {
    out->push_back(static_cast<uint8_t>(value >> 8));
    out->push_back(static_cast<uint8_t>(value));
}

void Put32(Bytes* out, uint32_t value) {
    Put16(out, value >> 16);
    Put16(out, value & 0xFFFF);
}

void PutBytes(Bytes* out, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + length);
}

void PutText(Bytes* out, const std::string& text) {
    PutBytes(out, text.data(), text.size());
}

// Internet checksum over data, plus an initial sum.
uint16_t Checksum(const uint8_t* data, size_t length, uint32_t sum = 0) {
    for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (length % 2 != 0) sum += static_cast<uint32_t>(data[length - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

void SetChecksum(Bytes* bytes, size_t at, uint16_t value) {
    (*bytes)[at] = static_cast<uint8_t>(value >> 8);
    (*bytes)[at + 1] = static_cast<uint8_t>(value);
}

// An IPv4 packet around a transport segment whose checksum field sits at checksumAt (or none).
Bytes Ipv4Packet(const Host& from, const Host& to, uint8_t protocol, Bytes segment, int checksumAt) {
    static uint16_t identification = 0x1000;
    if (checksumAt >= 0) {
        auto word = [](const uint8_t* at) { return static_cast<uint32_t>(at[0] << 8 | at[1]); };
        uint32_t pseudo = word(&from.ip[0]) + word(&from.ip[2]) + word(&to.ip[0]) + word(&to.ip[2]) +
                          protocol + static_cast<uint32_t>(segment.size());
        if (protocol == kIcmp) pseudo = 0;
        SetChecksum(&segment, static_cast<size_t>(checksumAt),
                    Checksum(segment.data(), segment.size(), pseudo));
    }
    Bytes packet;
    packet.push_back(0x45);  // version 4, header of 20 bytes
    packet.push_back(0x00);
    Put16(&packet, static_cast<uint32_t>(20 + segment.size()));
    Put16(&packet, identification++);
    Put16(&packet, 0x4000);  // don't fragment
    packet.push_back(64);
    packet.push_back(protocol);
    Put16(&packet, 0);
    PutBytes(&packet, from.ip, 4);
    PutBytes(&packet, to.ip, 4);
    SetChecksum(&packet, 10, Checksum(packet.data(), 20));
    PutBytes(&packet, segment.data(), segment.size());
    return packet;
}

Bytes TcpSegment(uint16_t sourcePort, uint16_t destinationPort, uint8_t flags, uint16_t window,
                 const std::string& payload) {
    static uint32_t sequence = 0x3A5C0000;
    Bytes segment;
    Put16(&segment, sourcePort);
    Put16(&segment, destinationPort);
    Put32(&segment, sequence);
    Put32(&segment, (flags & kAck) != 0 ? 0x77310001 : 0);
    segment.push_back(0x50);  // header of 20 bytes
    segment.push_back(flags);
    Put16(&segment, window);
    Put16(&segment, 0);
    Put16(&segment, (flags & kUrg) != 0 ? 1 : 0);
    PutText(&segment, payload);
    sequence += static_cast<uint32_t>(payload.size()) + 1;
    return segment;
}

Bytes UdpSegment(uint16_t sourcePort, uint16_t destinationPort, const Bytes& payload) {
    Bytes segment;
    Put16(&segment, sourcePort);
    Put16(&segment, destinationPort);
    Put16(&segment, static_cast<uint32_t>(8 + payload.size()));
    Put16(&segment, 0);
    PutBytes(&segment, payload.data(), payload.size());
    return segment;
}

Bytes IcmpMessage(uint8_t type, uint8_t code, const Bytes& body) {
    Bytes message = {type, code, 0, 0};
    PutBytes(&message, body.data(), body.size());
    return message;
}

Bytes EthernetFrame(const Host& from, const Host& to, uint16_t type, const Bytes& payload) {
    Bytes frame;
    PutBytes(&frame, to.mac, 6);
    PutBytes(&frame, from.mac, 6);
    Put16(&frame, type);
    PutBytes(&frame, payload.data(), payload.size());
    while (frame.size() < 60) frame.push_back(0);  // minimum frame size
    return frame;
}

// IEEE 802.3 with LLC (AA AA 03) and SNAP (OUI 00 00 00, type 0x0800) in front of an IPv4 packet.
Bytes SnapFrame(const Host& from, const Host& to, const Bytes& packet) {
    Bytes frame;
    PutBytes(&frame, to.mac, 6);
    PutBytes(&frame, from.mac, 6);
    Put16(&frame, static_cast<uint32_t>(8 + packet.size()));
    const uint8_t llcSnap[] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
    PutBytes(&frame, llcSnap, sizeof llcSnap);
    PutBytes(&frame, packet.data(), packet.size());
    return frame;
}

// A DNS query for name (dotted) of the given type and class.
Bytes DnsQuery(uint16_t id, const std::string& name, uint16_t type, uint16_t klass) {
    Bytes message;
    Put16(&message, id);
    Put16(&message, 0x0100);  // recursion desired
    Put16(&message, 1);
    Put16(&message, 0);
    Put16(&message, 0);
    Put16(&message, 0);
    size_t start = 0;
    while (start < name.size()) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) dot = name.size();
        message.push_back(static_cast<uint8_t>(dot - start));
        PutText(&message, name.substr(start, dot - start));
        start = dot + 1;
    }
    message.push_back(0);
    Put16(&message, type);
    Put16(&message, klass);
    return message;
}

// The answer to a query: the query with the response bits set and answerBytes of TXT data appended.
Bytes DnsAnswer(Bytes query, size_t answerBytes) {
    query[2] = 0x81;
    query[3] = 0x80;
    query[7] = 1;  // one answer
    const uint8_t pointer[] = {0xC0, 0x0C};
    PutBytes(&query, pointer, 2);
    Put16(&query, 16);  // TXT
    Put16(&query, 1);
    Put32(&query, 300);
    Put16(&query, static_cast<uint32_t>(answerBytes));
    for (size_t i = 0; i < answerBytes; ++i) query.push_back(static_cast<uint8_t>('a' + i % 26));
    return query;
}

class CaptureWriter {
  public:
    CaptureWriter(const char* path, int64_t startSeconds, bool vlanTags)
        : m_time(startSeconds * 1000000 + 6), m_vlanTags(vlanTags) {
        m_pcap = pcap_open_dead(DLT_EN10MB, 65535);
        m_dumper = pcap_dump_open(m_pcap, path);
        if (m_dumper == nullptr) std::fprintf(stderr, "make_example_capture: %s\n", pcap_geterr(m_pcap));
    }
    ~CaptureWriter() {
        if (m_dumper != nullptr) pcap_dump_close(m_dumper);
        pcap_close(m_pcap);
    }
    bool Ok() const { return m_dumper != nullptr; }

    // Moves the clock on by the given microseconds before the next frame.
    void Wait(int64_t microseconds) { m_time += microseconds; }

    void Write(const Bytes& untagged) {
        const Bytes frame = m_vlanTags ? Tagged(untagged, ++m_frames % 2 == 0) : untagged;
        pcap_pkthdr header{};
        header.ts.tv_sec = static_cast<time_t>(m_time / 1000000);
        header.ts.tv_usec = static_cast<suseconds_t>(m_time % 1000000);
        header.caplen = static_cast<bpf_u_int32>(frame.size());
        header.len = header.caplen;
        pcap_dump(reinterpret_cast<u_char*>(m_dumper), &header, frame.data());
        m_time += 1250;  // frames of one exchange follow each other closely
    }

    void Tcp(const Host& from, const Host& to, uint16_t sourcePort, uint16_t destinationPort, uint8_t flags,
             const std::string& payload = "", uint16_t window = 64240) {
        Bytes segment = TcpSegment(sourcePort, destinationPort, flags, window, payload);
        Write(EthernetFrame(from, to, 0x0800, Ipv4Packet(from, to, kTcp, segment, 16)));
    }

    void Udp(const Host& from, const Host& to, uint16_t sourcePort, uint16_t destinationPort,
             const Bytes& payload) {
        Write(EthernetFrame(from, to, 0x0800,
                            Ipv4Packet(from, to, kUdp, UdpSegment(sourcePort, destinationPort, payload), 6)));
    }

    void Icmp(const Host& from, const Host& to, uint8_t type, uint8_t code, const Bytes& body) {
        Write(EthernetFrame(from, to, 0x0800, Ipv4Packet(from, to, kIcmp, IcmpMessage(type, code, body), 2)));
    }

    // A request from a client on the given local port, in one segment after the handshake.
    void HttpRequest(const Host& client, uint16_t clientPort, uint16_t serverPort,
                     const std::string& request) {
        Tcp(client, kServer, clientPort, serverPort, kSyn);
        Tcp(kServer, client, serverPort, clientPort, kSyn | kAck);
        Tcp(client, kServer, clientPort, serverPort, kAck);
        Tcp(client, kServer, clientPort, serverPort, kPsh | kAck, request);
    }

  private:
    // The frame with a tag (TPID 0x8100, VLAN 10) behind its addresses; with qinq an outer service tag
    // (TPID 0x88A8, VLAN 100) in front of it.
    static Bytes Tagged(const Bytes& frame, bool qinq) {
        Bytes tagged(frame.begin(), frame.begin() + 12);
        if (qinq) {
            Put16(&tagged, 0x88A8);
            Put16(&tagged, 100);
        }
        Put16(&tagged, 0x8100);
        Put16(&tagged, 10);
        tagged.insert(tagged.end(), frame.begin() + 12, frame.end());
        return tagged;
    }

    pcap_t* m_pcap = nullptr;
    pcap_dumper_t* m_dumper = nullptr;
    int64_t m_time;  // microseconds
    bool m_vlanTags;
    uint64_t m_frames = 0;
};

Bytes EchoBody(uint16_t id, uint16_t sequence, const std::string& data) {
    Bytes body;
    Put16(&body, id);
    Put16(&body, sequence);
    PutText(&body, data);
    return body;
}

std::string Get(const std::string& target) {
    return "GET " + target +
           " HTTP/1.1\r\nHost: www.example.com\r\nUser-Agent: curl/8.5.0\r\nAccept: */*\r\n\r\n";
}

void WriteWebTraffic(CaptureWriter& out) {
    // An ordinary visit: no event.
    out.HttpRequest(kClient, 51000, 80, Get("/index.html"));
    out.Tcp(kServer, kClient, 80, 51000, kPsh | kAck, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    out.Wait(2000000);
    // Attacks on the web server, most of them URL-encoded.
    const char* attacks[] = {
        "/scripts/..%2f..%2fwinnt/system32/cmd.exe?/c+dir",                // directory traversal
        "/cgi-bin/view.cgi?file=%2Fetc%2Fpasswd",                          // /etc/passwd
        "/scripts/cmd%2eexe?/c+dir+c:%5c",                                 // cmd.exe
        "/search?q=%3Cscript%3Ealert(1)%3C%2Fscript%3E",                   // cross-site scripting
        "/item.php?id=1%20UNION%20SELECT%20user,password%20FROM%20users",  // UNION SELECT
        "/report.asp?id=1;EXEC%20master.dbo.xp_cmdshell%20'dir'",          // xp_cmdshell
        "/.git/config",                                                    // .git metadata probe
        "/page.php?code=eval(base64_decode(%27cGhwaW5mbygpOw%3D%3D%27))",  // eval(base64_decode(
    };
    uint16_t port = 40000;
    for (const char* target : attacks) {
        out.HttpRequest(kAttacker, port++, 80, Get(target));
        out.Wait(500000);
    }
    // The same traversal to the development server on port 8080, which the web-attack rules do not
    // watch (its application is not one of the group "Web Servers"): no event.
    out.HttpRequest(kAttacker, port++, 8080, Get("/static/..%2f..%2fetc/hosts"));
    out.Wait(3000000);
}

void WriteLinkedPair(CaptureWriter& out) {
    // A web-shell command before anything armed its rule: no event.
    out.HttpRequest(kAttacker, 41000, 80, Get("/uploads/shell.php?cmd=id"));
    out.Wait(1000000);
    // A POST to a PHP script arms "Web shell command" for one minute ...
    out.HttpRequest(
        kAttacker, 41001, 80,
        "POST /upload.php HTTP/1.1\r\nHost: www.example.com\r\nContent-Type: application/x-php\r\n"
        "Content-Length: 30\r\n\r\n<?php system($_GET['c']); ?>\r\n");
    out.Wait(2000000);
    // ... which then fires ...
    out.HttpRequest(kAttacker, 41002, 80, Get("/uploads/shell.php?cmd=whoami"));
    // ... until the minute is over: no event.
    out.Wait(65000000);
    out.HttpRequest(kAttacker, 41003, 80, Get("/uploads/shell.php?cmd=cat+/etc/shadow"));
    out.Wait(2000000);
}

void WriteScans(CaptureWriter& out) {
    // The local host probes another machine (the scan rules watch what the local host sends).
    out.Tcp(kServer, kTarget, 45001, 22, 0);
    out.Tcp(kServer, kTarget, 45002, 22, kFin);
    out.Tcp(kServer, kTarget, 45003, 22, kFin | kPsh | kUrg);
    out.Tcp(kServer, kTarget, 45004, 22, kSyn | kFin);
    out.Tcp(kServer, kTarget, 45005, 23, kSyn);
    out.Tcp(kServer, kTarget, 45006, 25, kSyn, "", 512);
    // Connection attempts from outside to the local file-sharing and remote-desktop ports.
    out.Tcp(kAttacker, kServer, 46001, 445, kSyn);
    out.Tcp(kAttacker, kServer, 46002, 3389, kSyn);
    out.Wait(2000000);
}

void WriteIcmp(CaptureWriter& out) {
    out.Icmp(kClient, kServer, 8, 0, EchoBody(0x0301, 1, "abcdefghijklmnopqrstuvwabcdefghi"));
    out.Icmp(kServer, kClient, 0, 0, EchoBody(0x0301, 1, "abcdefghijklmnopqrstuvwabcdefghi"));
    out.Icmp(kAttacker, kServer, 8, 0, EchoBody(0x0302, 1, std::string(1100, 'X')));
    out.Icmp(kAttacker, kServer, 8, 0, EchoBody(0x0303, 1, "SSH-2.0-OpenSSH_9.6\r\n"));
    Bytes redirect = {192, 168, 1, 99};  // gateway to use, then the start of the redirected datagram
    Bytes original = Ipv4Packet(kServer, kTarget, kUdp, UdpSegment(53000, 53, Bytes(4, 0)), -1);
    redirect.insert(redirect.end(), original.begin(), original.begin() + 28);
    out.Icmp(kGateway, kServer, 5, 1, redirect);
    out.Icmp(kAttacker, kServer, 13, 0, Bytes(16, 0));
    // An address-mask request in an IEEE 802.3 LLC/SNAP frame.
    out.Write(SnapFrame(kAttacker, kServer,
                        Ipv4Packet(kAttacker, kServer, kIcmp, IcmpMessage(17, 0, Bytes(8, 0)), 2)));
    out.Wait(2000000);
}

void WriteDns(CaptureWriter& out) {
    // An ordinary lookup and its answer: no event.
    Bytes lookup = DnsQuery(0x1001, "www.example.com", 1, 1);
    out.Udp(kClient, kServer, 53001, 53, lookup);
    out.Udp(kServer, kClient, 53, 53001, DnsAnswer(lookup, 20));
    // Reconnaissance and tunnelling.
    out.Udp(kAttacker, kServer, 53002, 53, DnsQuery(0x1002, "version.bind", 16, 3));
    out.Udp(kAttacker, kServer, 53003, 53, DnsQuery(0x1003, "example.com", 255, 1));
    Bytes tunnel = DnsQuery(0x1004, "MZXW6YTBOI.auth.tunnel.example.net", 16, 1);
    out.Udp(kAttacker, kServer, 53004, 53, tunnel);
    out.Udp(kServer, kAttacker, 53, 53004, DnsAnswer(tunnel, 1400));
    // A zone transfer request over TCP (two-byte length prefix).
    Bytes transfer = DnsQuery(0x1005, "example.com", 252, 1);
    std::string prefixed = {static_cast<char>(transfer.size() >> 8),
                            static_cast<char>(transfer.size() & 0xFF)};
    prefixed.append(transfer.begin(), transfer.end());
    out.Tcp(kAttacker, kServer, 42000, 53, kPsh | kAck, prefixed);
    out.Wait(2000000);
}

void WriteSnmp(CaptureWriter& out) {
    // SNMPv1 get-request, community "public".
    const uint8_t request[] = {0x30, 0x26, 0x02, 0x01, 0x00, 0x04, 0x06, 'p',  'u',  'b',
                               'l',  'i',  'c',  0xA0, 0x19, 0x02, 0x01, 0x01, 0x02, 0x01,
                               0x00, 0x02, 0x01, 0x00, 0x30, 0x0E, 0x30, 0x0C, 0x06, 0x08,
                               0x2B, 0x06, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00, 0x05, 0x00};
    out.Udp(kAttacker, kServer, 50000, 161, Bytes(request, request + sizeof request));
}

void WriteArp(CaptureWriter& out) {
    Bytes arp = {0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01};
    PutBytes(&arp, kGateway.mac, 6);
    PutBytes(&arp, kGateway.ip, 4);
    arp.insert(arp.end(), 6, 0);
    PutBytes(&arp, kServer.ip, 4);
    const Host broadcast = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0}};
    out.Write(EthernetFrame(kGateway, broadcast, 0x0806, arp));
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const bool vlanTags = argc > 1 && std::string(argv[1]) == "--vlan";
    if (vlanTags) ++first;
    const char* path = argc > first ? argv[first] : "example.pcap";
    CaptureWriter out(path, 1767323045, vlanTags);  // 2026-01-02T03:04:05Z
    if (!out.Ok()) return 1;
    WriteArp(out);
    WriteWebTraffic(out);
    WriteLinkedPair(out);
    WriteScans(out);
    WriteIcmp(out);
    WriteDns(out);
    WriteSnmp(out);
    return 0;
}
