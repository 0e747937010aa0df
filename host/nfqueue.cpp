// CNfQueue: binding of netfilter queues with libnetfilter_queue, the receive loop and the verdicts.
#include "host/nfqueue.h"

// glibc's netinet/in.h before the kernel's headers, which then leave its definitions alone
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
// clang-format off
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
// clang-format on

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Binds netfilter queues to one netlink socket, asks a handler about the packets and sends its
// verdicts back. ReceiveWaiting drives it: ReceiveMessages reads the socket, the library calls
// OnPacket for a packet, and Answer asks the handler. Accepts collect per queue until SendAccepts
// answers them with one batch verdict, while a drop gets a verdict of its own. m_received carries
// the receive time from the read loop to Answer for the latency figures. Nothing is locked, so the
// calls on one object must not overlap.
constexpr size_t kReceiveBuffer = 256 * 1024;
constexpr uint32_t kSocketBuffer = 8u * 1024 * 1024;
// The largest IPv4 packet is 65535 bytes, so the handler sees such packets uncut.
constexpr uint32_t kCopyRange = 0xFFFF;

std::string Failure(uint16_t queue, const char* what) {
    return "queue " + std::to_string(queue) + ": " + what + ": " + std::strerror(errno);
}

}  // namespace

std::unique_ptr<CNfQueue> CNfQueue::Open(const std::vector<uint16_t>& queues, const Options& options,
                                         Handler handler, std::string* error) {
    nfq_handle* handle = nfq_open();
    if (handle == nullptr) {
        *error = std::string("cannot open a netfilter queue socket: ") + std::strerror(errno);
        return nullptr;
    }
    // The object owns the handle from here on: each later failure return runs the destructor,
    // which unbinds the queues bound so far and closes the socket.
    std::unique_ptr<CNfQueue> queue(new CNfQueue(handle, std::move(handler)));
    for (uint16_t number : queues) {
        // Allocated on its own because the library keeps its address as the callback context;
        // moving the pointer into m_queues does not move the Queue.
        auto entry = std::make_unique<Queue>();
        entry->owner = queue.get();
        entry->number = number;
        // Answer flushes at kBatch entries, so this list does not have to grow while packets are
        // answered.
        entry->pendingSince.reserve(kBatch);
        entry->handle = nfq_create_queue(handle, number, &CNfQueue::OnPacket, entry.get());
        if (entry->handle == nullptr) {
            // EPERM alone does not tell the two cases apart, so the user id decides which hint is
            // given.
            bool denied = errno == EPERM && geteuid() != 0;
            *error = Failure(number, denied ? "cannot bind (needs root, CAP_NET_ADMIN)"
                                            : "cannot bind (is another program bound to it?)");
            return nullptr;
        }
        if (nfq_set_mode(entry->handle, NFQNL_COPY_PACKET, kCopyRange) < 0) {
            *error = Failure(number, "cannot ask for packet copies");
            return nullptr;
        }
        nfq_set_queue_maxlen(entry->handle, options.maxLength);
        // The flag is passed twice: as the mask of flags to change and as their new value.
        if (options.failOpen &&
            nfq_set_queue_flags(entry->handle, NFQA_CFG_F_FAIL_OPEN, NFQA_CFG_F_FAIL_OPEN) < 0) {
            *error = Failure(number, "the kernel does not offer fail-open");
            return nullptr;
        }
        queue->m_queues.push_back(std::move(entry));
    }
    // Room for bursts; ENOBUFS reports are still counted as overruns.
    nfnl_rcvbufsiz(nfq_nfnlh(handle), kSocketBuffer);
    return queue;
}

CNfQueue::CNfQueue(nfq_handle* handle, Handler handler)
    : m_handle(handle), m_handler(std::move(handler)), m_buffer(kReceiveBuffer) {}

CNfQueue::~CNfQueue() {
    // The queues go before the handle they were created on.
    for (const auto& queue : m_queues) nfq_destroy_queue(queue->handle);
    nfq_close(m_handle);
}

int CNfQueue::Fd() const {
    return nfq_fd(m_handle);
}

bool CNfQueue::ReceiveWaiting(std::string* error, size_t limit) {
    // The flush follows a failed read as well; otherwise packets already accepted in a part-filled
    // batch would stay held in the kernel.
    bool ok = ReceiveMessages(error, limit);
    SendAllAccepts();
    return ok;
}

bool CNfQueue::ReceiveMessages(std::string* error, size_t limit) {
    // Interrupted reads and overruns use up the limit too, so a run of them cannot hold the caller
    // here.
    for (size_t messages = 0; messages < limit; ++messages) {
        ssize_t received = recv(Fd(), m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
        if (received > 0) {
            // Taken before the handler runs, so the latency covers the handler's time and the wait
            // for the batch.
            m_received = std::chrono::steady_clock::now();
            nfq_handle_packet(m_handle, m_buffer.data(), static_cast<int>(received));
            continue;
        }
        if (received < 0 && errno == EINTR) continue;
        // An overrun leaves the socket usable, so reading goes on.
        if (received < 0 && errno == ENOBUFS) {
            ++m_counters.overruns;
            continue;
        }
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        *error = received == 0 ? "the netfilter queue socket was closed"
                               : std::string("receive from the netfilter queue: ") + std::strerror(errno);
        return false;
    }
    return true;
}

int CNfQueue::OnPacket(nfq_q_handle* /*queue*/, nfgenmsg* /*message*/, nfq_data* data, void* context) {
    Queue& queue = *static_cast<Queue*>(context);
    return queue.owner->Answer(queue, data);
}

int CNfQueue::Answer(Queue& queue, nfq_data* data) {
    const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
    if (header == nullptr) return 0;
    uint32_t id = ntohl(header->packet_id);
    unsigned char* payload = nullptr;
    int length = nfq_get_payload(data, &payload);
    Packet packet;
    packet.queue = queue.number;
    packet.hook = header->hook;
    packet.mark = nfq_get_nfmark(data);
    packet.payload = payload;
    packet.length = length > 0 ? static_cast<uint32_t>(length) : 0;
    ++m_counters.packets;
    Verdict verdict = Verdict::kAccept;
    if (packet.length > 0) verdict = m_handler(packet);
    if (verdict == Verdict::kAccept) {
        ++m_counters.accepted;
        queue.acceptPending = true;
        queue.lastAccepted = id;
        queue.pendingSince.push_back(m_received);
        if (queue.pendingSince.size() >= kBatch) SendAccepts(queue);
        return 0;
    }
    // The accepts before it go first: a batch verdict covers every packet up to its id.
    SendAccepts(queue);
    ++m_counters.dropped;
    if (nfq_set_verdict(queue.handle, id, NF_DROP, 0, nullptr) < 0) ++m_counters.verdictFailures;
    CountLatency(m_received, std::chrono::steady_clock::now());
    return 0;
}

void CNfQueue::SendAccepts(Queue& queue) {
    // With nothing pending, lastAccepted is an id that was already answered or the initial 0, so
    // no verdict may go out.
    if (!queue.acceptPending) return;
    if (nfq_set_verdict_batch(queue.handle, queue.lastAccepted, NF_ACCEPT) < 0) ++m_counters.verdictFailures;
    // One time serves the whole batch, but each packet is measured from its own receive time.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    for (std::chrono::steady_clock::time_point received : queue.pendingSince) CountLatency(received, now);
    queue.pendingSince.clear();
    queue.acceptPending = false;
}

void CNfQueue::SendAllAccepts() {
    for (const auto& queue : m_queues) SendAccepts(*queue);
}

void CNfQueue::CountLatency(std::chrono::steady_clock::time_point received,
                            std::chrono::steady_clock::time_point now) {
    m_counters.latency.Add(
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - received).count()));
}

double CNfQueue::CLatencyHistogram::Percentile(double share) const {
    if (m_count == 0) return 0;
    // Turns the share into a rank, rounded to the nearest: 0.99 of 200 samples is rank 198, and
    // the first bucket where the running sum reaches 198 is the answer. A share of 0 is raised to
    // rank 1, the smallest sample.
    uint64_t wanted = static_cast<uint64_t>(share * static_cast<double>(m_count) + 0.5);
    if (wanted == 0) wanted = 1;
    uint64_t seen = 0;
    for (size_t bucket = 0; bucket < kBuckets; ++bucket) {
        seen += m_buckets[bucket];
        if (seen >= wanted) return static_cast<double>(bucket);
    }
    // Reached when the rank is above the sample count, as a share above 1 can make it.
    return static_cast<double>(kBuckets - 1);
}

CNfQueue::KernelCounters CNfQueue::ReadKernelCounters(uint16_t queue) {
    // Columns: queue, peer port id, queue total, copy mode, copy range, queue dropped, user dropped,
    // last id, 1.
    KernelCounters counters;
    std::ifstream file("/proc/net/netfilter/nfnetlink_queue");
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        uint64_t number = 0, portId = 0, total = 0, mode = 0, range = 0, queueDropped = 0, userDropped = 0;
        // A line that does not parse is passed over; if the file cannot be opened, the loop does
        // not run and found stays false.
        if (!(fields >> number >> portId >> total >> mode >> range >> queueDropped >> userDropped)) continue;
        if (number != queue) continue;
        counters.found = true;
        counters.queueDropped = queueDropped;
        counters.userDropped = userDropped;
    }
    return counters;
}
