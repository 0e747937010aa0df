// CFlowBlock: the TCP and UDP flows that an enforced drop has blocked. Once a packet of a flow is
// dropped, the flow's later packets (both directions) are dropped without being inspected again, so
// one blocked request gives one alert however often its sender retransmits. A blocked flow is
// forgotten when none of its packets came for its lifetime; the table holds at most its capacity (the
// flow idle longest makes room). Addresses are kept as 16 bytes, IPv4 as mapped IPv6.
// Not thread-safe: one instance per thread.
#pragma once

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>

#include "host/frame_decoder.h"

class CFlowBlock {
  public:
    using Clock = std::chrono::steady_clock;
    using Address = std::array<uint8_t, 16>;

    struct Endpoint {
        Address address{};
        uint16_t port = 0;  // host byte order
        auto operator<=>(const Endpoint& other) const = default;
    };

    // A packet's flow as it travels: source and destination.
    struct Flow {
        uint8_t protocol = 0;  // 6 TCP, 17 UDP
        Endpoint source, destination;
    };

    struct Settings {
        size_t capacity = 65536;                    // flows held at most
        std::chrono::milliseconds lifetime{60000};  // since the flow's last packet
    };

    struct Counters {
        uint64_t flows = 0;    // flows blocked
        uint64_t packets = 0;  // later packets dropped because their flow is blocked
        uint64_t evicted = 0;  // flows forgotten early to make room
        uint64_t expired = 0;  // flows forgotten after their lifetime
    };

    explicit CFlowBlock(const Settings& settings);

    // The TCP or UDP flow of a decoded frame (IPv4 or IPv6), or nullopt: another protocol, a later
    // fragment, a frame cut short before its ports.
    static std::optional<Flow> FlowOf(const FrameView& view);

    // Blocks the flow in both directions.
    void Block(const Flow& flow, Clock::time_point now);
    // Whether the flow is blocked; a blocked flow's packet counts and keeps it blocked.
    bool Blocked(const Flow& flow, Clock::time_point now);

    const Counters& Statistics() const { return m_counters; }
    size_t Size() const { return m_order.size(); }

  private:
    // Both directions of a flow give the same key: the smaller endpoint first.
    struct Key {
        uint8_t protocol = 0;
        Endpoint low, high;
        bool operator==(const Key& other) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };
    struct Entry {
        Key key;
        Clock::time_point lastSeen;
    };
    using Order = std::list<Entry>;  // most recently seen first

    static Key KeyOf(const Flow& flow);
    void Touch(Order::iterator entry, Clock::time_point now);
    void ForgetExpired(Clock::time_point now);

    Settings m_settings;
    Order m_order;
    std::unordered_map<Key, Order::iterator, KeyHash> m_index;
    Counters m_counters;
};
