// CReject: the answers an enforcing host sends for a packet it drops, so that neither end waits for
// its timeout: a TCP reset to both ends of the connection, or ICMP port unreachable to the sender of
// a UDP datagram. The answers go out through a raw socket with a netfilter mark of their own
// (SO_MARK): a queue that sees them again knows them by that mark. Linux only; needs CAP_NET_RAW.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/frame_decoder.h"

class CReject {
  public:
    // The mark of the answers (and of nothing else guard sees).
    static constexpr uint32_t kMark = 0x564C5200;

    enum class Answer { kNone, kTcpReset, kPortUnreachable };

    struct Counters {
        uint64_t resets = 0;        // TCP resets sent (two per rejected packet)
        uint64_t unreachables = 0;  // ICMP port unreachable sent
        uint64_t failures = 0;      // answers the kernel refused
    };

    // Opens the raw sockets; null with *error on failure.
    static std::unique_ptr<CReject> Open(std::string* error);
    ~CReject();
    CReject(const CReject&) = delete;
    CReject& operator=(const CReject&) = delete;

    // Answers a dropped frame (Ethernet, as offered to the pipe, with its decode). kNone when it gets
    // no answer: not TCP or UDP, a reset itself, a later fragment, a frame cut short, a datagram sent
    // to a multicast or broadcast address.
    Answer Send(const uint8_t* frame, uint32_t length, const FrameView& view);

    const Counters& Statistics() const { return m_counters; }

    // The answers that Send would give, as packets (network layer first), without sending them.
    static std::vector<std::vector<uint8_t>> Build(const uint8_t* frame, uint32_t length,
                                                   const FrameView& view, Answer* answer);

  private:
    CReject(int ipv4, int ipv6);
    bool Transmit(const std::vector<uint8_t>& packet);

    int m_ipv4;
    int m_ipv6;
    Counters m_counters;
};
