// CSocketOwner against sockets this test opens itself on the loopback: the owner of either end of a
// TCP connection, of a listening socket, of a bound UDP socket and of a dual-stack IPv6 socket is
// this test program; a flow without a socket, a closed socket and a lookup out of time have none.
#include "host/socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Opens real sockets on the loopback and asks CSocketOwner which program holds them. Socket owns a
// descriptor and tells the port the kernel picked, LoopbackFlow makes a flow of it as seen from
// the local end, and Find's answer is compared with m_self, the name ExecutableName gives for this
// process. A socket has to stay open until Find has run, since a closed one has no owner.
// Addresses are kept in network order and ports in host order. The settings vary per test: a long
// budget where the answer matters, and extreme values where ageing, time or capacity is tested.
const uint32_t kLoopback = htonl(INADDR_LOOPBACK);

class Socket {
  public:
    Socket(int family, int type) : m_fd(socket(family, type, 0)) {}
    ~Socket() { Close(); }
    // A copy would close the same descriptor a second time.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    explicit Socket(int fd) : m_fd(fd) {}

    int Fd() const { return m_fd; }
    void Close() {
        if (m_fd >= 0) close(m_fd);
        // Forgetting the number keeps the destructor from closing it again, when it may already
        // belong to another socket.
        m_fd = -1;
    }
    // Binds to the loopback on a port the kernel picks; answers the port (host order).
    uint16_t BindLoopback() {
        // The port stays 0 from the zeroing, which asks the kernel to pick a free one; 0 as an
        // answer thus means that binding failed.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = kLoopback;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
        return LocalPort();
    }
    uint16_t LocalPort() const {
        // Large enough for either family: the dual-stack test asks for the port of an IPv6 socket.
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                                  : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }

  private:
    int m_fd;
};

bool ConnectLoopback(int fd, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = kLoopback;
    address.sin_port = htons(port);
    return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

CSocketOwner::Flow LoopbackFlow(uint8_t protocol, uint16_t localPort, uint16_t remotePort) {
    return {protocol, kLoopback, localPort, kLoopback, remotePort};
}

std::string Name(const char* found) {
    // A std::string must not be built from a null pointer, and "(none)" reads well in a failed
    // comparison.
    return found == nullptr ? "(none)" : found;
}

// A budget that a search of a busy machine's /proc fits into: these tests are about the answers.
CSocketOwner::Settings Patient() {
    CSocketOwner::Settings settings;
    settings.budget = std::chrono::seconds(2);
    return settings;
}

class SocketOwner : public testing::Test {
  protected:
    void SetUp() override {
        m_self = CSocketOwner::ExecutableName(getpid());
        ASSERT_FALSE(m_self.empty());
    }
    std::string m_self;
};

TEST_F(SocketOwner, NamesThisProgramForBothEndsOfATcpConnectionAndTheListener) {
    Socket listener(AF_INET, SOCK_STREAM);
    uint16_t serverPort = listener.BindLoopback();
    ASSERT_NE(serverPort, 0);
    ASSERT_EQ(listen(listener.Fd(), 4), 0);
    Socket client(AF_INET, SOCK_STREAM);
    ASSERT_TRUE(ConnectLoopback(client.Fd(), serverPort));
    // The connection is complete once connect returns, as the kernel finishes it from the backlog,
    // so accept does not wait.
    Socket accepted(accept(listener.Fd(), nullptr, nullptr));
    uint16_t clientPort = client.LocalPort();

    CSocketOwner owner(Patient());
    // Peers 1 and 2 have no connection to this port, so only the listening socket can answer for
    // them.
    struct Case {
        const char* what;
        CSocketOwner::Flow flow;
    } cases[] = {
        {"server end", LoopbackFlow(IPPROTO_TCP, serverPort, clientPort)},
        {"client end", LoopbackFlow(IPPROTO_TCP, clientPort, serverPort)},
        {"listener, new peer", LoopbackFlow(IPPROTO_TCP, serverPort, 1)},
        {"listener, another new peer", LoopbackFlow(IPPROTO_TCP, serverPort, 2)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(Name(owner.Find(test.flow)), m_self);
    }
    EXPECT_EQ(owner.Statistics().lookups, 4u);
    // Four different flows lead to three sockets: the accepted one, the client and the listener.
    // Only the fourth flow meets a socket that is already known.
    EXPECT_EQ(owner.Statistics().socketHits, 1u);  // the listener's owner known from the first peer
    // Asked again: from the cache.
    EXPECT_EQ(Name(owner.Find(cases[0].flow)), m_self);
    EXPECT_EQ(owner.Statistics().hits, 1u);
}

TEST_F(SocketOwner, NamesThisProgramForABoundUdpSocket) {
    Socket bound(AF_INET, SOCK_DGRAM);
    uint16_t port = bound.BindLoopback();
    ASSERT_NE(port, 0);
    CSocketOwner owner(Patient());
    // Nothing is open on 40000 for this test: an unconnected UDP socket takes datagrams from any
    // peer, so its local port alone decides.
    EXPECT_EQ(Name(owner.Find(LoopbackFlow(IPPROTO_UDP, port, 40000))), m_self);
}

TEST_F(SocketOwner, FindsIpv4FlowsOfADualStackSocket) {
    Socket listener(AF_INET6, SOCK_STREAM);
    if (listener.Fd() < 0) GTEST_SKIP() << "no IPv6 here";
    // With this option off, the IPv6 socket also takes IPv4 connections, which is what the IPv4
    // flow below relies on.
    int off = 0;
    setsockopt(listener.Fd(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    ASSERT_EQ(bind(listener.Fd(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(listen(listener.Fd(), 4), 0);
    CSocketOwner owner(Patient());
    EXPECT_EQ(Name(owner.Find(LoopbackFlow(IPPROTO_TCP, listener.LocalPort(), 5555))), m_self);
}

// An IPv6-only socket on ::1: found by its IPv6 flow, not by an IPv4 flow of the same ports.
TEST_F(SocketOwner, FindsIpv6Flows) {
    Socket listener(AF_INET6, SOCK_STREAM);
    ASSERT_GE(listener.Fd(), 0);
    int on = 1;
    setsockopt(listener.Fd(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    ASSERT_EQ(bind(listener.Fd(), reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0)
        << "no IPv6 loopback: " << std::strerror(errno);
    ASSERT_EQ(listen(listener.Fd(), 4), 0);
    CSocketOwner owner(Patient());
    CSocketOwner::Flow flow = LoopbackFlow(IPPROTO_TCP, listener.LocalPort(), 5555);
    EXPECT_EQ(Name(owner.Find(flow)), "(none)");
    flow.ipv6 = true;
    std::memcpy(flow.localIpv6.data(), &in6addr_loopback, 16);
    std::memcpy(flow.remoteIpv6.data(), &in6addr_loopback, 16);
    EXPECT_EQ(Name(owner.Find(flow)), m_self);
}

TEST_F(SocketOwner, FlowsWithoutASocketHaveNoOwner) {
    Socket probe(AF_INET, SOCK_DGRAM);
    uint16_t unusedPort = probe.BindLoopback();  // free again once closed
    probe.Close();
    CSocketOwner owner(Patient());
    struct Case {
        const char* what;
        CSocketOwner::Flow flow;
    } cases[] = {
        {"tcp, nobody listens", LoopbackFlow(IPPROTO_TCP, unusedPort, 1234)},
        {"udp, nobody bound", LoopbackFlow(IPPROTO_UDP, unusedPort, 1234)},
        {"icmp", LoopbackFlow(IPPROTO_ICMP, 0, 0)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(owner.Find(test.flow), nullptr);
    }
    EXPECT_EQ(owner.Statistics().unowned, 2u);  // ICMP is not looked up at all
}

TEST_F(SocketOwner, AClosedSocketLosesItsOwnerOnceTheAnswerHasAged) {
    CSocketOwner::Settings settings = Patient();
    // With a lifetime of 0 the first answer is too old by the next Find; a longer one could still
    // give the name after the socket is closed.
    settings.ownedLifetime = std::chrono::milliseconds(0);
    CSocketOwner owner(settings);
    Socket bound(AF_INET, SOCK_DGRAM);
    uint16_t port = bound.BindLoopback();
    CSocketOwner::Flow flow = LoopbackFlow(IPPROTO_UDP, port, 40000);
    EXPECT_EQ(Name(owner.Find(flow)), m_self);
    bound.Close();
    EXPECT_EQ(owner.Find(flow), nullptr);
}

TEST_F(SocketOwner, ALookupOutOfTimeGivesNoNameAndIsTriedAgain) {
    Socket bound(AF_INET, SOCK_DGRAM);
    uint16_t port = bound.BindLoopback();
    CSocketOwner::Settings settings;
    // No time at all: even a socket that exists is not found. The result must not be cached as "no
    // owner", so the second Find runs out of time again and the count reaches 2.
    settings.budget = std::chrono::microseconds(0);
    CSocketOwner owner(settings);
    CSocketOwner::Flow flow = LoopbackFlow(IPPROTO_UDP, port, 40000);
    EXPECT_EQ(owner.Find(flow), nullptr);
    EXPECT_EQ(owner.Find(flow), nullptr);
    EXPECT_EQ(owner.Statistics().overBudget, 2u);
    EXPECT_EQ(owner.CachedFlows(), 0u);
}

TEST_F(SocketOwner, TheCacheStaysWithinItsCapacity) {
    CSocketOwner::Settings settings = Patient();
    settings.capacity = 8;
    CSocketOwner owner(settings);
    // Fifty flows that differ in the remote port alone, against room for 8.
    for (uint16_t port = 1; port <= 50; ++port) owner.Find(LoopbackFlow(IPPROTO_TCP, 1, port));
    EXPECT_LE(owner.CachedFlows(), 8u);
}

}  // namespace
