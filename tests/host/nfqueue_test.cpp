// CNfQueue: the latency percentiles, and (as root, in a network namespace the test creates) UDP
// datagrams on the loopback queued by an iptables NFQUEUE rule: the handler sees each with its hook
// and payload, and its verdict decides whether the datagram arrives.
#include "host/nfqueue.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "doubles/programs.h"

namespace {

// Checks the latency histogram by itself and then a live queue in the kernel. The fixture builds
// in order a namespace, its loopback, an iptables rule that sends UDP for kPort to queue 4, and
// then the queue and two sockets inside that namespace. SendThrough sends its texts, waits until
// the queue's descriptor is readable and calls ReceiveWaiting, which brings the packets to Decide.
// Decide records hook, queue number and payload and drops texts that begin with "drop". These
// records and the queue's counters add up over several sends, so the last checks compare sums.
TEST(NfQueueLatency, PercentilesOfTheSamples) {
    CNfQueue::CLatencyHistogram histogram;
    EXPECT_EQ(histogram.Percentile(0.5), 0);
    for (uint64_t microseconds = 1; microseconds <= 100; ++microseconds) histogram.Add(microseconds);
    histogram.Add(1000000);  // beyond the last bucket: counted there
    // Of the 101 samples the middle one is the 51st, with value 51, and the 100th has value 100.
    // The last one sits in the last bucket, so its percentile is that bucket's index and not
    // 1000000.
    const struct {
        double share;
        double expected;
    } cases[] = {{0.0, 1}, {0.5, 51}, {0.99, 100}, {1.0, CNfQueue::CLatencyHistogram::kBuckets - 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.share);
        EXPECT_EQ(histogram.Percentile(c.share), c.expected);
    }
    EXPECT_EQ(histogram.Count(), 101u);
    EXPECT_EQ(histogram.Max(), 1000000u) << "the longest sample as it was, beyond the last bucket";
}

class NfQueueInNamespace : public testing::Test {
  protected:
    static constexpr uint16_t kPort = 9555;

    void SetUp() override {
        // A skip leaves SetUp at once, but TearDown still runs, which is why the descriptors start
        // at -1 and the queue at null.
        if (geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
        if (!m_namespace.Create()) GTEST_SKIP() << "cannot create a namespace";
        // The loopback of a new network namespace is down until it is brought up.
        ASSERT_EQ(In({"ip", "link", "set", "lo", "up"}), 0);
        if (In({"iptables", "-A", "OUTPUT", "-p", "udp", "--dport", std::to_string(kPort), "-j", "NFQUEUE",
                "--queue-num", "4"}) != 0) {
            GTEST_SKIP() << "no NFQUEUE target here";
        }
        std::string error;
        // A socket belongs to the network namespace it was created in, so the queue and both
        // sockets are opened inside and can be used from outside afterwards.
        ASSERT_TRUE(m_namespace.Enter([&] {
            m_queue = CNfQueue::Open(
                {4}, {}, [this](const CNfQueue::Packet& packet) { return Decide(packet); }, &error);
            m_receiver = Bound(kPort);
            m_sender = socket(AF_INET, SOCK_DGRAM, 0);
        }));
        ASSERT_NE(m_queue, nullptr) << error;
    }

    void TearDown() override {
        // The queue goes first because its handler holds a pointer to this fixture.
        m_queue.reset();
        for (int fd : {m_receiver, m_sender}) {
            if (fd >= 0) close(fd);
        }
    }

    int In(const std::vector<std::string>& command) { return m_namespace.Run(command).status; }

    static int Bound(uint16_t port) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return fd;
    }

    CNfQueue::Verdict Decide(const CNfQueue::Packet& packet) {
        m_hooks.push_back(packet.hook);
        m_queues.push_back(packet.queue);
        std::string payload;
        // The payload starts at the IP header: 20 bytes of IPv4 header without options and 8 of
        // UDP header come before the text.
        if (packet.length > 28) {
            payload.assign(reinterpret_cast<const char*>(packet.payload) + 28, packet.length - 28);
        }
        m_payloads.push_back(payload);
        return payload.rfind("drop", 0) == 0 ? CNfQueue::Verdict::kDrop : CNfQueue::Verdict::kAccept;
    }

    // Sends the texts to the receiver through the queue, lets the queue answer them all at once and
    // answers what arrived, in order.
    std::vector<std::string> SendThrough(const std::vector<std::string>& texts) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(kPort);
        // The kernel holds these datagrams until they get a verdict, so none can arrive before
        // ReceiveWaiting.
        for (const std::string& text : texts)
            sendto(m_sender, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd queued{m_queue->Fd(), POLLIN, 0};
        if (poll(&queued, 1, 2000) != 1) return {"(not queued)"};
        std::string error;
        EXPECT_TRUE(m_queue->ReceiveWaiting(&error)) << error;
        std::vector<std::string> arrived;
        pollfd waiting{m_receiver, POLLIN, 0};
        // Ends after 200 ms without a datagram; a send whose texts are all dropped therefore gives
        // an empty list.
        while (poll(&waiting, 1, 200) == 1) {
            char buffer[256];
            ssize_t length = recv(m_receiver, buffer, sizeof buffer, 0);
            if (length > 0) arrived.emplace_back(buffer, static_cast<size_t>(length));
        }
        return arrived;
    }

    ScratchNamespace m_namespace{"vorlane-nfq"};
    std::unique_ptr<CNfQueue> m_queue;
    int m_receiver = -1, m_sender = -1;
    std::vector<uint8_t> m_hooks;
    std::vector<uint16_t> m_queues;
    std::vector<std::string> m_payloads;
};

// The datagrams of one send wait together in the queue: the accepts around a drop go in batches.
TEST_F(NfQueueInNamespace, TheVerdictDecidesWhetherADatagramArrives) {
    using Texts = std::vector<std::string>;
    EXPECT_EQ(SendThrough({"pass me"}), Texts{"pass me"});
    EXPECT_EQ(SendThrough({"drop me"}), Texts{});
    EXPECT_EQ(SendThrough({"pass 1", "pass 2", "drop 3", "pass 4", "drop 5", "drop 6", "pass 7"}),
              (Texts{"pass 1", "pass 2", "pass 4", "pass 7"}));
    // The three sends hold 1 + 1 + 7 datagrams; 1 + 4 of them are accepted and 1 + 3 dropped.
    EXPECT_EQ(m_payloads.size(), 9u);
    EXPECT_EQ(m_hooks, (std::vector<uint8_t>(9, CNfQueue::kLocalOut)));
    EXPECT_EQ(m_queues, (std::vector<uint16_t>(9, 4)));
    const CNfQueue::Counters& counters = m_queue->Statistics();
    EXPECT_EQ(counters.packets, 9u);
    EXPECT_EQ(counters.accepted, 5u);
    EXPECT_EQ(counters.dropped, 4u);
    EXPECT_EQ(counters.latency.Count(), 9u);
    EXPECT_EQ(counters.verdictFailures, 0u);
}

}  // namespace
