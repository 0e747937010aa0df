// CNfQueue: packets from one or more netfilter queues, through libnetfilter_queue, each handed to a
// handler that answers its verdict, which goes back to the kernel at once. Linux only; needs
// CAP_NET_ADMIN in the network namespace of the queues.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct nfq_handle;
struct nfq_q_handle;
struct nfgenmsg;
struct nfq_data;

class CNfQueue {
  public:
    // Netfilter hooks as the kernel numbers them.
    enum Hook : uint8_t { kPreRouting = 0, kLocalIn = 1, kForward = 2, kLocalOut = 3, kPostRouting = 4 };
    enum class Verdict { kAccept, kDrop };

    struct Packet {
        uint16_t queue = 0;
        uint8_t hook = 0;
        uint32_t mark = 0;                 // the packet's netfilter mark
        const uint8_t* payload = nullptr;  // the network-layer packet (IPv4 or IPv6)
        uint32_t length = 0;
    };
    using Handler = std::function<Verdict(const Packet&)>;

    struct Options {
        bool failOpen = false;      // the kernel accepts packets while the queue is full
        uint32_t maxLength = 4096;  // packets the kernel holds for us at most
    };

    // Time from receive to verdict, in whole microseconds (the last bucket holds all longer ones).
    class CLatencyHistogram {
      public:
        static constexpr size_t kBuckets = 4096;
        void Add(uint64_t microseconds) {
            ++m_buckets[microseconds < kBuckets - 1 ? microseconds : kBuckets - 1];
            ++m_count;
            if (microseconds > m_max) m_max = microseconds;
        }
        uint64_t Count() const { return m_count; }
        // The longest sample as it was, also when the last bucket holds it.
        uint64_t Max() const { return m_max; }
        // The smallest value (microseconds) at or below which the given share of the samples lies.
        double Percentile(double share) const;

      private:
        std::array<uint64_t, kBuckets> m_buckets{};
        uint64_t m_count = 0;
        uint64_t m_max = 0;
    };

    struct Counters {
        uint64_t packets = 0;
        uint64_t accepted = 0;
        uint64_t dropped = 0;
        uint64_t verdictFailures = 0;  // verdicts the kernel refused
        uint64_t overruns = 0;         // times our socket overflowed (the kernel then lost packets)
        CLatencyHistogram latency;
    };

    // Binds the queues; null with *error ("queue 3: ...") on failure.
    static std::unique_ptr<CNfQueue> Open(const std::vector<uint16_t>& queues, const Options& options,
                                          Handler handler, std::string* error);
    ~CNfQueue();
    CNfQueue(const CNfQueue&) = delete;
    CNfQueue& operator=(const CNfQueue&) = delete;

    int Fd() const;
    // Reads and answers what is waiting on the socket without blocking, at most limit messages (so
    // that a caller under constant load still gets to its other work); false on a socket error
    // other than an overrun (in *error).
    bool ReceiveWaiting(std::string* error, size_t limit = kBatch);
    static constexpr size_t kBatch = 64;

    const Counters& Statistics() const { return m_counters; }

    // The kernel's drop counters of a queue in this network namespace (from
    // /proc/net/netfilter/nfnetlink_queue): dropped for lack of room, and lost to a full socket.
    struct KernelCounters {
        bool found = false;
        uint64_t queueDropped = 0;
        uint64_t userDropped = 0;
    };
    static KernelCounters ReadKernelCounters(uint16_t queue);

  private:
    // Accepts are sent in batches (one verdict for every packet up to an id); a drop, the end of
    // what was waiting and the batch size send them.
    struct Queue {
        CNfQueue* owner = nullptr;
        uint16_t number = 0;
        nfq_q_handle* handle = nullptr;
        bool acceptPending = false;
        uint32_t lastAccepted = 0;
        std::vector<std::chrono::steady_clock::time_point> pendingSince;  // receive times
    };

    CNfQueue(nfq_handle* handle, Handler handler);
    static int OnPacket(nfq_q_handle* queue, nfgenmsg* message, nfq_data* data, void* context);
    bool ReceiveMessages(std::string* error, size_t limit);
    int Answer(Queue& queue, nfq_data* data);
    void SendAccepts(Queue& queue);
    void SendAllAccepts();
    void CountLatency(std::chrono::steady_clock::time_point received,
                      std::chrono::steady_clock::time_point now);

    std::chrono::steady_clock::time_point m_received{};

    nfq_handle* m_handle;
    Handler m_handler;
    std::vector<std::unique_ptr<Queue>> m_queues;
    std::vector<char> m_buffer;
    Counters m_counters;
};
