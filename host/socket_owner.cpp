// CSocketOwner: sock_diag queries, the /proc search from socket inode to process, and the flow cache.
#include "host/socket_owner.h"

#include <dirent.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/inet_diag.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace {

// Finds the name of the program behind a TCP or UDP flow. Find answers from the flow cache if it
// can; otherwise QuerySocket asks the kernel for the socket's inode and uid, and OwnerOfSocket
// turns these into a name from a second cache or a walk through /proc. Both names and "no owner"
// are remembered with an expiry time. A walk that runs out of time is not remembered as an answer,
// but its position stays in members for the next call. Queries share one buffer and one sequence
// counter, so calls must not overlap.
constexpr size_t kRecentOwners = 16;
constexpr std::chrono::milliseconds kReplyWait{20};
constexpr char kSocketPrefix[] = "socket:[";

bool IsTransport(uint8_t protocol) {
    return protocol == IPPROTO_TCP || protocol == IPPROTO_UDP;
}

// A /proc entry name that is a process id, or -1.
int ProcessId(const char* name) {
    int pid = 0;
    const char* end = name + std::strlen(name);
    auto [stop, error] = std::from_chars(name, end, pid);
    // The whole name must be a positive number: "412" passes, while "self", "12a" and "0" give -1.
    return error == std::errc() && stop == end && pid > 0 ? pid : -1;
}

// The inode of a "socket:[12345]" link text, or 0.
uint64_t SocketInode(const char* link, size_t length) {
    constexpr size_t kPrefix = sizeof kSocketPrefix - 1;
    // The text comes from readlinkat without a terminating zero, so only the length bounds it. The
    // prefix has 8 characters, so the shortest link accepted has 10, with one digit between the
    // brackets.
    if (length <= kPrefix + 1 || std::memcmp(link, kSocketPrefix, kPrefix) != 0 || link[length - 1] != ']')
        return 0;
    uint64_t inode = 0;
    auto [stop, error] = std::from_chars(link + kPrefix, link + length - 1, inode);
    return error == std::errc() && stop == link + length - 1 ? inode : 0;
}

// Fills an address of the sock_diag identity: IPv4 in the first word, or IPv4-mapped IPv6.
// An end of the flow as 16 bytes: IPv6 as it is, IPv4 mapped (::ffff:a.b.c.d).
std::array<uint8_t, 16> FullAddress(const CSocketOwner::Flow& flow, bool local) {
    if (flow.ipv6) return local ? flow.localIpv6 : flow.remoteIpv6;
    std::array<uint8_t, 16> mapped{};
    mapped[10] = 0xFF;
    mapped[11] = 0xFF;
    uint32_t address = local ? flow.localAddress : flow.remoteAddress;
    std::memcpy(mapped.data() + 12, &address, 4);
    return mapped;
}

// An address in a sock_diag request: AF_INET in the first word, AF_INET6 in all four.
void PutAddress(uint8_t family, const std::array<uint8_t, 16>& address, __be32* words) {
    std::memset(words, 0, 4 * sizeof(__be32));
    if (family == AF_INET) {
        std::memcpy(words, address.data() + 12, 4);
        return;
    }
    std::memcpy(words, address.data(), 16);
}

}  // namespace

CSocketOwner::CSocketOwner() : CSocketOwner(Settings{}) {}

CSocketOwner::CSocketOwner(const Settings& settings)
    : m_settings(settings), m_buffer(static_cast<size_t>(MNL_SOCKET_BUFFER_SIZE)) {
    m_socket = mnl_socket_open(NETLINK_SOCK_DIAG);
    // A failed open or bind leaves m_socket null. The object still works, but QuerySocket then
    // finds no socket and Find gives null.
    if (m_socket != nullptr && mnl_socket_bind(m_socket, 0, MNL_SOCKET_AUTOPID) < 0) {
        mnl_socket_close(m_socket);
        m_socket = nullptr;
    }
    // Capped so that a very large capacity does not claim its memory up front.
    m_flows.reserve(std::min<size_t>(m_settings.capacity, 4096));
}

CSocketOwner::~CSocketOwner() {
    if (m_socket != nullptr) mnl_socket_close(m_socket);
}

size_t CSocketOwner::FlowKeyHash::operator()(const FlowKey& key) const {
    uint64_t mixed = (static_cast<uint64_t>(key.portsAndProtocol) * 0x9E3779B97F4A7C15ull) ^ key.protocol;
    for (const std::array<uint8_t, 16>* address : {&key.local, &key.remote}) {
        for (size_t at = 0; at < 16; at += 8) {
            uint64_t word;
            std::memcpy(&word, address->data() + at, 8);
            mixed = (mixed ^ word) * 0xBF58476D1CE4E5B9ull;
            mixed ^= mixed >> 29;
        }
    }
    return static_cast<size_t>(mixed);
}

CSocketOwner::FlowKey CSocketOwner::KeyOf(const Flow& flow) {
    return FlowKey{FullAddress(flow, true), FullAddress(flow, false),
                   static_cast<uint32_t>(flow.localPort) << 16 | flow.remotePort, flow.protocol};
}

const char* CSocketOwner::Find(const Flow& flow) {
    if (!IsTransport(flow.protocol)) return nullptr;
    FlowKey key = KeyOf(flow);
    Clock::time_point now = Clock::now();
    auto cached = m_flows.find(key);
    // An expired entry is left in place; Remember overwrites it if the new lookup gives an answer.
    if (cached != m_flows.end() && cached->second.expires > now) {
        ++m_counters.hits;
        return cached->second.name.empty() ? nullptr : cached->second.name.c_str();
    }
    ++m_counters.lookups;
    SocketId socket = QuerySocket(flow);
    std::string name;
    bool overBudget = false;
    // Inode 0 means that the kernel knows no such socket; the name stays empty and is remembered
    // as "no owner".
    if (socket.inode != 0) name = OwnerOfSocket(socket, now, &overBudget);
    if (overBudget) {
        // Not remembered: the next packet of the flow tries again.
        ++m_counters.overBudget;
        return nullptr;
    }
    if (name.empty()) ++m_counters.unowned;
    Remember(key, std::move(name), now);
    // Read back from the map because the returned pointer must outlive this call; the local name
    // has been moved away.
    const std::string& stored = m_flows.find(key)->second.name;
    return stored.empty() ? nullptr : stored.c_str();
}

// Many flows share a socket (a listener, a UDP server): its owner is remembered by inode too.
std::string CSocketOwner::OwnerOfSocket(const SocketId& socket, Clock::time_point now, bool* overBudget) {
    auto cached = m_sockets.find(socket.inode);
    if (cached != m_sockets.end() && cached->second.expires > now) {
        ++m_counters.socketHits;
        return cached->second.name;
    }
    // The budget runs from the time Find took at its start, so the wait for the kernel's answer is
    // part of it.
    std::string name = OwnerOfInode(socket, now + m_settings.budget, overBudget);
    // An empty name is not kept by inode: it may only mean that the time ran out or a process
    // could not be read.
    if (!name.empty()) Store(m_sockets, socket.inode, name, now + m_settings.ownedLifetime);
    return name;
}

template <typename Map, typename Key>
void CSocketOwner::Store(Map& map, const Key& key, std::string name, Clock::time_point expires) {
    // Renewing a key that is already there does not enlarge the map, so nothing has to make room
    // for it.
    if (map.size() >= m_settings.capacity && map.find(key) == map.end()) {
        Clock::time_point now = Clock::now();
        std::erase_if(map, [now](const auto& entry) { return entry.second.expires <= now; });
        // If the map is still full of live entries, it is emptied: at a capacity of 4096, the new
        // entry is then the only one. This is one reason why a pointer from Find is good only
        // until the next call.
        if (map.size() >= m_settings.capacity) map.clear();
    }
    FlowEntry& entry = map[key];
    entry.name = std::move(name);
    entry.expires = expires;
}

void CSocketOwner::Remember(const FlowKey& key, std::string name, Clock::time_point now) {
    // Chosen before the name is moved, since a moved-from string no longer tells whether an owner
    // was found.
    auto lifetime = name.empty() ? m_settings.unownedLifetime : m_settings.ownedLifetime;
    Store(m_flows, key, std::move(name), now + lifetime);
}

CSocketOwner::SocketId CSocketOwner::QuerySocket(const Flow& flow) {
    if (m_socket == nullptr) return {};
    if (flow.ipv6) return QueryFamily(flow, AF_INET6);
    SocketId socket = QueryFamily(flow, AF_INET);
    // A dual-stack IPv6 socket carries IPv4 flows under mapped addresses.
    if (socket.inode == 0) socket = QueryFamily(flow, AF_INET6);
    return socket;
}

CSocketOwner::SocketId CSocketOwner::QueryFamily(const Flow& flow, uint8_t family) {
    nlmsghdr* header = mnl_nlmsg_put_header(m_buffer.data());
    header->nlmsg_type = SOCK_DIAG_BY_FAMILY;
    header->nlmsg_flags = NLM_F_REQUEST;
    header->nlmsg_seq = ++m_sequence;
    auto* request =
        static_cast<inet_diag_req_v2*>(mnl_nlmsg_put_extra_header(header, sizeof(inet_diag_req_v2)));
    request->sdiag_family = family;
    request->sdiag_protocol = flow.protocol;
    request->idiag_states = ~0u;
    // The exact lookup takes the socket's own end as the source for TCP; UDP's lookup has the two
    // ends the other way about.
    bool localIsSource = flow.protocol == IPPROTO_TCP;
    inet_diag_sockid& id = request->id;
    id.idiag_sport = htons(localIsSource ? flow.localPort : flow.remotePort);
    id.idiag_dport = htons(localIsSource ? flow.remotePort : flow.localPort);
    PutAddress(family, FullAddress(flow, localIsSource), id.idiag_src);
    PutAddress(family, FullAddress(flow, !localIsSource), id.idiag_dst);
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (mnl_socket_sendto(m_socket, header, header->nlmsg_len) < 0) return {};

    return ReceiveAnswer();
}

CSocketOwner::SocketId CSocketOwner::ReceiveAnswer() {
    // The kernel answers at once, except when it first has to load its diagnostics module (waited
    // for within the lookup's budget); a late answer to an earlier question is passed over by its
    // sequence number.
    Clock::duration wait = std::min<Clock::duration>(kReplyWait, m_settings.budget);
    Clock::time_point deadline = Clock::now() + wait;
    int fd = mnl_socket_get_fd(m_socket);
    for (;;) {
        // The answer overwrites the request in the shared buffer, which is no longer needed once
        // sent.
        ssize_t received = recv(fd, m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
        if (received < 0 && errno == EINTR) continue;
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Worked out anew on each pass, so passed-over answers and interruptions do not extend
            // the wait. Less than a millisecond left rounds down to 0 and ends it.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return {};
            pollfd descriptor{fd, POLLIN, 0};
            poll(&descriptor, 1, static_cast<int>(left.count()));
            continue;
        }
        if (received <= 0) return {};
        const auto* reply = reinterpret_cast<const nlmsghdr*>(m_buffer.data());
        int remaining = static_cast<int>(received);
        for (; mnl_nlmsg_ok(reply, remaining); reply = mnl_nlmsg_next(reply, &remaining)) {
            if (reply->nlmsg_seq != m_sequence) continue;
            if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY) return {};  // an error: no such socket
            // The size is checked before the payload is read as an inet_diag_msg.
            if (mnl_nlmsg_get_payload_len(reply) < sizeof(inet_diag_msg)) return {};
            const auto* message = static_cast<const inet_diag_msg*>(mnl_nlmsg_get_payload(reply));
            return SocketId{message->idiag_inode, message->idiag_uid};
        }
    }
}

std::string CSocketOwner::OwnerOfInode(const SocketId& socket, Clock::time_point deadline, bool* overBudget) {
    for (int pid : m_recentOwners) {
        if (ProcessHoldsInode(pid, socket.inode)) return ExecutableName(pid);
    }
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return {};
    // A search for the same socket that ran out of time goes on behind the last process it read
    // (/proc lists processes in ascending order).
    int resumeAfter = m_searchInode == socket.inode ? m_searchedUpTo : 0;
    m_searchInode = socket.inode;
    std::string name;
    while (dirent* entry = readdir(processes)) {
        int pid = ProcessId(entry->d_name);
        if (pid < 0 || pid <= resumeAfter) continue;
        if (Clock::now() >= deadline) {
            *overBudget = true;
            break;
        }
        m_searchedUpTo = pid;
        // The socket's uid is its creator's; a process of another user rarely holds it, so only the
        // creator's processes are searched.
        struct stat info {};
        if (fstatat(dirfd(processes), entry->d_name, &info, 0) != 0 || info.st_uid != socket.uid) continue;
        if (!ProcessHoldsInode(pid, socket.inode)) continue;
        name = ExecutableName(pid);
        m_searchInode = 0;
        RememberOwner(pid);
        break;
    }
    closedir(processes);
    if (!*overBudget) m_searchInode = 0;
    return name;
}

// Moves pid to the front of the recent owners, the oldest falling off the end.
void CSocketOwner::RememberOwner(int pid) {
    auto found = std::find(m_recentOwners.begin(), m_recentOwners.end(), pid);
    if (found == m_recentOwners.end()) {
        if (m_recentOwners.size() < kRecentOwners) m_recentOwners.resize(m_recentOwners.size() + 1);
        found = m_recentOwners.end() - 1;
        *found = pid;
    }
    std::rotate(m_recentOwners.begin(), found, found + 1);
}

bool CSocketOwner::ProcessHoldsInode(int pid, uint64_t inode) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/fd", pid);
    DIR* descriptors = opendir(path);
    // A process that has ended or may not be inspected counts as not holding the socket.
    if (descriptors == nullptr) return false;
    bool found = false;
    char link[64];
    while (dirent* entry = readdir(descriptors)) {
        if (entry->d_name[0] == '.') continue;
        // A socket link needs at most 29 characters (8, up to 20 digits and the bracket), so 64
        // are enough; longer links are cut, but they lack the prefix.
        ssize_t length = readlinkat(dirfd(descriptors), entry->d_name, link, sizeof link);
        if (length > 0 && SocketInode(link, static_cast<size_t>(length)) == inode) {
            found = true;
            break;
        }
    }
    closedir(descriptors);
    return found;
}

std::string CSocketOwner::ExecutableName(int pid) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/exe", pid);
    char target[4096];
    ssize_t length = readlink(path, target, sizeof target - 1);
    if (length <= 0) return {};
    std::string name(target, static_cast<size_t>(length));
    constexpr std::string_view kDeleted = " (deleted)";
    // Linux adds this suffix when the running file has been removed or replaced, as an upgrade
    // does: "/usr/bin/curl (deleted)" still gives "curl".
    if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
    size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}
