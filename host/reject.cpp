// CReject: TCP resets and ICMP port unreachable built from the dropped packet, sent through raw
// sockets that carry their own IP headers.
#include "host/reject.h"

// glibc's netinet headers before the kernel's, which then leave their definitions alone
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip6.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
// These two headers do not declare their functions extern "C" themselves.
extern "C" {
#include <libnetfilter_queue/libnetfilter_queue_ipv4.h>
#include <libnetfilter_queue/libnetfilter_queue_tcp.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/ether_types.h"

namespace {

constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;
constexpr uint8_t kIcmp = 1;
constexpr uint8_t kIcmpv6 = 58;
constexpr uint32_t kTcpHeaderLength = 20;
constexpr uint32_t kUdpHeaderLength = 8;
constexpr uint32_t kIpv4HeaderLength = 20;
constexpr uint32_t kIpv6HeaderLength = 40;
constexpr uint32_t kIcmpHeaderLength = 8;
constexpr uint8_t kTtl = 64;
// An ICMP error quotes the dropped datagram up to these sizes of the whole answer.
constexpr uint32_t kIcmpv4AnswerLimit = 576;
constexpr uint32_t kIcmpv6AnswerLimit = 1280;

enum : uint8_t { kFin = 0x01, kSyn = 0x02, kRst = 0x04, kAck = 0x10 };

// The dropped packet from its IP header on, with the decoder's findings.
struct IpPacket {
    int version = 0;
    uint8_t protocol = 0;
    uint32_t transport = 0;  // offset of the transport header behind the IP header's start
    const uint8_t* source = nullptr;
    const uint8_t* destination = nullptr;
};

uint32_t Read32(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return ntohl(value);
}

void Write16(uint8_t* bytes, uint16_t value) {
    bytes[0] = static_cast<uint8_t>(value >> 8);
    bytes[1] = static_cast<uint8_t>(value);
}

void Write32(uint8_t* bytes, uint32_t value) {
    uint32_t big = htonl(value);
    std::memcpy(bytes, &big, 4);
}

// The ones'-complement sum of 16-bit words (RFC 1071), not yet folded or complemented.
uint32_t AddWords(uint32_t sum, const uint8_t* bytes, size_t length) {
    for (size_t at = 0; at + 1 < length; at += 2) sum += ReadBigEndian16(bytes + at);
    if ((length & 1) != 0) sum += static_cast<uint32_t>(bytes[length - 1]) << 8;
    return sum;
}

uint16_t FoldChecksum(uint32_t sum) {
    while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// An IP header from source to destination for a payload of the given length and protocol.
std::vector<uint8_t> IpHeader(const IpPacket& ip, const uint8_t* source, const uint8_t* destination,
                              uint8_t protocol, uint32_t payloadLength) {
    if (ip.version == 4) {
        std::vector<uint8_t> header(kIpv4HeaderLength, 0);
        header[0] = 0x45;
        Write16(header.data() + 2, static_cast<uint16_t>(kIpv4HeaderLength + payloadLength));
        header[8] = kTtl;
        header[9] = protocol;
        std::memcpy(header.data() + 12, source, 4);
        std::memcpy(header.data() + 16, destination, 4);
        nfq_ip_set_checksum(reinterpret_cast<iphdr*>(header.data()));
        return header;
    }
    std::vector<uint8_t> header(kIpv6HeaderLength, 0);
    header[0] = 0x60;
    Write16(header.data() + 4, static_cast<uint16_t>(payloadLength));
    header[6] = protocol;
    header[7] = kTtl;
    std::memcpy(header.data() + 8, source, 16);
    std::memcpy(header.data() + 24, destination, 16);
    return header;
}

// A reset from source to destination; answer: the packet becomes IP header and TCP header.
std::vector<uint8_t> Reset(const IpPacket& ip, const uint8_t* source, const uint8_t* destination,
                           const uint8_t* ports, uint32_t sequence, bool withAck, uint32_t acknowledged) {
    std::vector<uint8_t> packet = IpHeader(ip, source, destination, kTcp, kTcpHeaderLength);
    size_t tcp = packet.size();
    packet.resize(tcp + kTcpHeaderLength, 0);
    std::memcpy(packet.data() + tcp, ports, 4);
    Write32(packet.data() + tcp + 4, sequence);
    Write32(packet.data() + tcp + 8, withAck ? acknowledged : 0);
    packet[tcp + 12] = 5 << 4;
    packet[tcp + 13] = static_cast<uint8_t>(kRst | (withAck ? kAck : 0));
    auto* header = reinterpret_cast<tcphdr*>(packet.data() + tcp);
    if (ip.version == 4) {
        nfq_tcp_compute_checksum_ipv4(header, reinterpret_cast<iphdr*>(packet.data()));
    } else {
        nfq_tcp_compute_checksum_ipv6(header, reinterpret_cast<ip6_hdr*>(packet.data()));
    }
    return packet;
}

// The two resets of a dropped segment: to its sender (as from its receiver) and to its receiver.
std::vector<std::vector<uint8_t>> Resets(const IpPacket& ip, const uint8_t* packet, uint32_t length) {
    const uint8_t* tcp = packet + ip.transport;
    uint32_t headerLength = (tcp[12] >> 4) * 4u;
    uint8_t flags = tcp[13];
    if ((flags & kRst) != 0 || headerLength < kTcpHeaderLength || ip.transport + headerLength > length)
        return {};
    uint32_t sequence = Read32(tcp + 4), acknowledged = Read32(tcp + 8);
    uint32_t payload = length - ip.transport - headerLength;
    uint32_t segmentLength = payload + ((flags & kSyn) != 0) + ((flags & kFin) != 0);
    bool hasAck = (flags & kAck) != 0;
    uint8_t backwards[4] = {tcp[2], tcp[3], tcp[0], tcp[1]};
    // The sender accepts a reset at the sequence number it acknowledged (or, before it has, one that
    // acknowledges its segment); the receiver one at the sequence number it expects next.
    std::vector<std::vector<uint8_t>> answers;
    answers.push_back(
        hasAck ? Reset(ip, ip.destination, ip.source, backwards, acknowledged, false, 0)
               : Reset(ip, ip.destination, ip.source, backwards, 0, true, sequence + segmentLength));
    answers.push_back(Reset(ip, ip.source, ip.destination, tcp, sequence, hasAck, acknowledged));
    return answers;
}

bool MulticastOrBroadcast(const IpPacket& ip) {
    if (ip.version == 6) return ip.destination[0] == 0xFF;
    uint8_t first = ip.destination[0];
    bool allOnes = std::all_of(ip.destination, ip.destination + 4, [](uint8_t byte) { return byte == 0xFF; });
    return (first & 0xF0) == 0xE0 || allOnes;
}

// ICMP (v4: type 3 code 3; v6: type 1 code 4) port unreachable to the sender, quoting the datagram.
std::vector<uint8_t> PortUnreachable(const IpPacket& ip, const uint8_t* packet, uint32_t length) {
    bool v4 = ip.version == 4;
    uint32_t headerLength = v4 ? kIpv4HeaderLength : kIpv6HeaderLength;
    uint32_t limit = v4 ? kIcmpv4AnswerLimit : kIcmpv6AnswerLimit;
    uint32_t quoted = std::min(length, limit - headerLength - kIcmpHeaderLength);
    uint32_t messageLength = kIcmpHeaderLength + quoted;
    std::vector<uint8_t> answer =
        IpHeader(ip, ip.destination, ip.source, v4 ? kIcmp : kIcmpv6, messageLength);
    size_t icmp = answer.size();
    answer.resize(icmp + kIcmpHeaderLength, 0);
    answer[icmp] = v4 ? 3 : 1;
    answer[icmp + 1] = v4 ? 3 : 4;
    answer.insert(answer.end(), packet, packet + quoted);
    uint32_t sum = 0;
    if (!v4) {
        // ICMPv6 sums a pseudo header: the addresses, the length and the next header.
        sum = AddWords(sum, answer.data() + 8, 32);
        sum += messageLength;
        sum += kIcmpv6;
    }
    Write16(answer.data() + icmp + 2, FoldChecksum(AddWords(sum, answer.data() + icmp, messageLength)));
    return answer;
}

}  // namespace

std::unique_ptr<CReject> CReject::Open(std::string* error) {
    int ipv4 = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    int ipv6 = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    std::unique_ptr<CReject> reject(new CReject(ipv4, ipv6));
    // A kernel without IPv6 has no IPv6 packets to answer.
    if (ipv4 < 0 || (ipv6 < 0 && errno != EAFNOSUPPORT)) {
        *error =
            std::string("--reject: cannot open a raw socket (needs CAP_NET_RAW): ") + std::strerror(errno);
        return nullptr;
    }
    for (int fd : {ipv4, ipv6}) {
        if (fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_MARK, &kMark, sizeof kMark) != 0) {
            *error = std::string("--reject: cannot mark the answers (needs CAP_NET_ADMIN): ") +
                     std::strerror(errno);
            return nullptr;
        }
    }
    return reject;
}

CReject::CReject(int ipv4, int ipv6) : m_ipv4(ipv4), m_ipv6(ipv6) {}

CReject::~CReject() {
    for (int fd : {m_ipv4, m_ipv6}) {
        if (fd >= 0) close(fd);
    }
}

std::vector<std::vector<uint8_t>> CReject::Build(const uint8_t* frame, uint32_t length, const FrameView& view,
                                                 Answer* answer) {
    *answer = Answer::kNone;
    if (!view.hasPorts || view.transportOffset > length) return {};
    const uint8_t* packet = frame + view.ipOffset;
    // Without what follows the IP datagram (an Ethernet frame's padding).
    uint32_t packetLength = length - view.ipOffset;
    uint32_t ipLength =
        view.IsIpv4() ? ReadBigEndian16(packet + 2) : kIpv6HeaderLength + ReadBigEndian16(packet + 4);
    if (ipLength >= view.transportOffset - view.ipOffset) packetLength = std::min(packetLength, ipLength);
    IpPacket ip;
    ip.version = view.ipVersion;
    ip.protocol = view.protocol;
    ip.transport = view.transportOffset - view.ipOffset;
    ip.source = packet + (ip.version == 4 ? 12 : 8);
    ip.destination = packet + (ip.version == 4 ? 16 : 24);
    if (ip.protocol == kTcp && ip.transport + kTcpHeaderLength <= packetLength) {
        std::vector<std::vector<uint8_t>> resets = Resets(ip, packet, packetLength);
        if (!resets.empty()) *answer = Answer::kTcpReset;
        return resets;
    }
    if (ip.protocol == kUdp && ip.transport + kUdpHeaderLength <= packetLength && !MulticastOrBroadcast(ip)) {
        *answer = Answer::kPortUnreachable;
        return {PortUnreachable(ip, packet, packetLength)};
    }
    return {};
}

CReject::Answer CReject::Send(const uint8_t* frame, uint32_t length, const FrameView& view) {
    Answer answer = Answer::kNone;
    for (const std::vector<uint8_t>& reply : Build(frame, length, view, &answer)) {
        if (!Transmit(reply)) {
            ++m_counters.failures;
            continue;
        }
        if (answer == Answer::kTcpReset) ++m_counters.resets;
        if (answer == Answer::kPortUnreachable) ++m_counters.unreachables;
    }
    return answer;
}

bool CReject::Transmit(const std::vector<uint8_t>& packet) {
    if ((packet[0] >> 4) == 4) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        std::memcpy(&to.sin_addr, packet.data() + 16, 4);
        return sendto(m_ipv4, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(packet.size());
    }
    if (m_ipv6 < 0) return false;
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    std::memcpy(&to.sin6_addr, packet.data() + 24, 16);
    return sendto(m_ipv6, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(packet.size());
}
