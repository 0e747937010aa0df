// CSocketOwner: the program that owns the local end of a TCP or UDP flow on this host, as the base
// name of its executable ("python3.11", "curl"). The socket is found through the kernel's socket
// diagnostics (netlink NETLINK_SOCK_DIAG, inet_diag, exact lookup by protocol and 4-tuple: socket
// inode and uid); the inode leads to a process through /proc/PID/fd, and the process to its name
// through /proc/PID/exe. Linux only.
//
// Answers are cached per flow and per socket with a bounded size and aged out; a flow without an
// owner (forwarded traffic, a closed socket) is remembered for a shorter time. A lookup that has to search
// /proc stops at its time budget and then gives no name, so a verdict never waits long for it; the next
// packet of the flow takes the search up where it stopped.
// Not thread-safe: one instance per thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct mnl_socket;

class CSocketOwner {
  public:
    using Clock = std::chrono::steady_clock;

    // The flow as seen from this host: addresses in network byte order, ports in host byte order.
    struct Flow {
        uint8_t protocol = 0;       // 6 TCP, 17 UDP; others have no owner
        uint32_t localAddress = 0;  // IPv4
        uint16_t localPort = 0;
        uint32_t remoteAddress = 0;
        uint16_t remotePort = 0;
        bool ipv6 = false;  // the addresses are these instead:
        std::array<uint8_t, 16> localIpv6{};
        std::array<uint8_t, 16> remoteIpv6{};
    };

    struct Settings {
        size_t capacity = 4096;                           // flows held at most
        std::chrono::milliseconds ownedLifetime{5000};    // how long a found owner is believed
        std::chrono::milliseconds unownedLifetime{1000};  // how long "no owner" is believed
        std::chrono::microseconds budget{5000};           // time one lookup may spend in /proc
    };

    struct Counters {
        uint64_t hits = 0;        // answered from the cache of flows
        uint64_t socketHits = 0;  // asked the kernel, the socket's owner known already
        uint64_t lookups = 0;     // asked the kernel
        uint64_t unowned = 0;     // lookups without an owner
        uint64_t overBudget = 0;  // lookups given up at the time budget
    };

    CSocketOwner();
    explicit CSocketOwner(const Settings& settings);
    ~CSocketOwner();
    CSocketOwner(const CSocketOwner&) = delete;
    CSocketOwner& operator=(const CSocketOwner&) = delete;

    // The owner's executable base name, or null. The text stays valid until the next call.
    const char* Find(const Flow& flow);

    const Counters& Statistics() const { return m_counters; }
    size_t CachedFlows() const { return m_flows.size(); }

    // The base name of a process's executable ("" when it cannot be read, e.g. a kernel thread).
    static std::string ExecutableName(int pid);

  private:
    struct FlowKey {
        std::array<uint8_t, 16> local;  // IPv4 as mapped IPv6
        std::array<uint8_t, 16> remote;
        uint32_t portsAndProtocol;
        uint8_t protocol;
        bool operator==(const FlowKey& other) const = default;
    };
    struct FlowKeyHash {
        size_t operator()(const FlowKey& key) const;
    };
    struct FlowEntry {
        std::string name;  // empty: no owner
        Clock::time_point expires;
    };
    struct SocketId {
        uint64_t inode = 0;
        uint32_t uid = 0;
    };

    static FlowKey KeyOf(const Flow& flow);
    // The socket of the flow through sock_diag (IPv4, then IPv4-mapped IPv6; IPv6 flows as they are);
    // inode 0 when none.
    SocketId QuerySocket(const Flow& flow);
    SocketId QueryFamily(const Flow& flow, uint8_t family);
    SocketId ReceiveAnswer();
    // The name of the process holding the socket inode, searching /proc until the deadline.
    std::string OwnerOfSocket(const SocketId& socket, Clock::time_point now, bool* overBudget);
    std::string OwnerOfInode(const SocketId& socket, Clock::time_point deadline, bool* overBudget);
    template <typename Map, typename Key>
    void Store(Map& map, const Key& key, std::string name, Clock::time_point expires);
    bool ProcessHoldsInode(int pid, uint64_t inode);
    void Remember(const FlowKey& key, std::string name, Clock::time_point now);
    void RememberOwner(int pid);

    Settings m_settings;
    mnl_socket* m_socket = nullptr;
    uint32_t m_sequence = 0;
    std::vector<uint8_t> m_buffer;
    std::unordered_map<FlowKey, FlowEntry, FlowKeyHash> m_flows;
    std::unordered_map<uint64_t, FlowEntry> m_sockets;  // inode -> owner
    uint64_t m_searchInode = 0;                         // the socket of a search that ran out of time
    int m_searchedUpTo = 0;                             // the last process that search read
    std::vector<int> m_recentOwners;                    // processes that owned sockets lately: searched first
    Counters m_counters;
};
