// CAddressWatch: an rtnetlink socket subscribed to IPv4 and IPv6 address changes, an address dump at start
// (and after lost notifications), and the address list those messages describe.
#include "host/address_watch.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Keeps two lists of interface addresses, IPv4 and IPv6, in step with the kernel. The socket joins
// the notification groups before the first dump is requested, so a change made while the dump runs
// still arrives on the same socket. Dump replies and later notifications both go through Apply and
// ApplyAddress, which edit the lists in place. Update drains the socket without blocking and falls
// back to a new dump when the kernel reports an overrun. Receiving and building requests share one
// buffer, so a message must be fully applied before the next call that fills it.
struct Parsed {
    const nlattr* local = nullptr;
    const nlattr* address = nullptr;
};

// The address attributes of a message of the family (4 bytes for IPv4, 16 for IPv6).
struct ParseContext {
    Parsed* parsed;
    size_t length;
};

// Runs once for each attribute of a message. One whose payload is shorter than the family's
// address is passed over without stopping the parse, so the later reads of 4 or 16 bytes stay
// inside the payload.
int KeepAddressAttributes(const nlattr* attribute, void* data) {
    auto* context = static_cast<ParseContext*>(data);
    Parsed* parsed = context->parsed;
    if (mnl_attr_validate2(attribute, MNL_TYPE_BINARY, context->length) < 0) return MNL_CB_OK;
    if (mnl_attr_get_type(attribute) == IFA_LOCAL) parsed->local = attribute;
    if (mnl_attr_get_type(attribute) == IFA_ADDRESS) parsed->address = attribute;
    return MNL_CB_OK;
}

// Builds the mask in host order and then swaps it: for 24, 1 << 8 is 256, less 1 is 0xFF, inverted
// 0xFFFFFF00, which is 255.255.255.0. Prefix length 0 is answered first because shifting a 32-bit
// value by 32 is undefined.
uint32_t MaskOf(uint8_t prefixLength) {
    if (prefixLength == 0) return 0;
    uint32_t hostOrder = prefixLength >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefixLength)) - 1u);
    return htonl(hostOrder);
}

}  // namespace

std::unique_ptr<CAddressWatch> CAddressWatch::Open(std::string* error) {
    mnl_socket* socket = mnl_socket_open(NETLINK_ROUTE);
    if (socket == nullptr ||
        mnl_socket_bind(socket, RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR, MNL_SOCKET_AUTOPID) < 0) {
        *error = std::string("cannot open an rtnetlink socket: ") + std::strerror(errno);
        // The error text is built before this call, since closing the socket may overwrite errno.
        if (socket != nullptr) mnl_socket_close(socket);
        return nullptr;
    }
    // From here the watch owns the socket, so the failure return below closes it through the
    // destructor.
    std::unique_ptr<CAddressWatch> watch(new CAddressWatch(socket));
    if (!watch->ReadAll()) {
        *error = std::string("cannot read the interface addresses: ") + std::strerror(errno);
        return nullptr;
    }
    return watch;
}

CAddressWatch::CAddressWatch(mnl_socket* socket)
    : m_socket(socket), m_buffer(static_cast<size_t>(MNL_SOCKET_BUFFER_SIZE)) {}

CAddressWatch::~CAddressWatch() {
    mnl_socket_close(m_socket);
}

int CAddressWatch::Fd() const {
    return mnl_socket_get_fd(m_socket);
}

// Replaces both lists with the kernel's current ones and blocks until the dump has ended. The
// lists are emptied first, so after a failure they may be empty or partly filled; a caller that
// needs the old contents must keep a copy.
bool CAddressWatch::ReadAll() {
    m_addresses.clear();
    m_ipv6Addresses.clear();
    nlmsghdr* header = mnl_nlmsg_put_header(m_buffer.data());
    header->nlmsg_type = RTM_GETADDR;
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // Apply compares this number with the one in end and error messages, to tell those of this
    // dump from others on the socket.
    header->nlmsg_seq = m_dumpSequence = static_cast<uint32_t>(time(nullptr)) ^ 0x5A5Au;
    auto* request = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(header, sizeof(ifaddrmsg)));
    // AF_UNSPEC asks for both families in one dump.
    request->ifa_family = AF_UNSPEC;
    if (mnl_socket_sendto(m_socket, header, header->nlmsg_len) < 0) return false;
    for (bool done = false; !done;) {
        ssize_t received = mnl_socket_recvfrom(m_socket, m_buffer.data(), m_buffer.size());
        if (received < 0 && errno == EINTR) continue;
        if (received <= 0) return false;
        if (!Apply(m_buffer.data(), static_cast<size_t>(received), &done)) return false;
    }
    return true;
}

// Walks all messages packed into one received buffer. It fails only when the kernel refuses the
// dump, and then sets errno so that Open can report the reason. *done is only ever set to true, so
// the caller must clear it beforehand.
bool CAddressWatch::Apply(const void* buffer, size_t length, bool* done) {
    const auto* message = static_cast<const nlmsghdr*>(buffer);
    int remaining = static_cast<int>(length);
    for (; mnl_nlmsg_ok(message, remaining); message = mnl_nlmsg_next(message, &remaining)) {
        if (message->nlmsg_type == NLMSG_DONE) {
            if (message->nlmsg_seq == m_dumpSequence) *done = true;
            continue;
        }
        if (message->nlmsg_type == NLMSG_ERROR) {
            const auto* failure = static_cast<const nlmsgerr*>(mnl_nlmsg_get_payload(message));
            // An error message with code 0 is an acknowledgement, not a failure.
            if (message->nlmsg_seq == m_dumpSequence && failure->error != 0) {
                errno = -failure->error;
                return false;
            }
            continue;
        }
        // A dump lists its addresses as RTM_NEWADDR too, so listed and newly added addresses take
        // the same path.
        if (message->nlmsg_type == RTM_NEWADDR || message->nlmsg_type == RTM_DELADDR) ApplyAddress(message);
    }
    return true;
}

namespace {

// Adds an address, or (when the interface has it already) takes its prefix length.
template <typename Entry>
void AddTo(std::vector<Entry>& entries, const Entry& entry) {
    // Interface and address identify an entry; the prefix length does not. A repeated announcement
    // therefore updates the entry where it stands and makes no duplicate.
    auto same = std::find_if(entries.begin(), entries.end(), [&](const Entry& held) {
        return held.interfaceIndex == entry.interfaceIndex && held.address == entry.address;
    });
    if (same != entries.end()) {
        same->prefixLength = entry.prefixLength;
        return;
    }
    entries.push_back(entry);
}

template <typename Entry>
void RemoveFrom(std::vector<Entry>& entries, const Entry& entry) {
    // Removing an address that is not held changes nothing.
    std::erase_if(entries, [&](const Entry& held) {
        return held.interfaceIndex == entry.interfaceIndex && held.address == entry.address;
    });
}

template <typename Entry>
void Change(std::vector<Entry>& entries, const Entry& entry, bool added) {
    if (added) {
        AddTo(entries, entry);
    } else {
        RemoveFrom(entries, entry);
    }
}

}  // namespace

// One RTM_NEWADDR or RTM_DELADDR message.
void CAddressWatch::ApplyAddress(const nlmsghdr* message) {
    // The fixed header must be complete before its family and index are read.
    if (mnl_nlmsg_get_payload_len(message) < sizeof(ifaddrmsg)) return;
    const auto* info = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(message));
    if (info->ifa_family != AF_INET && info->ifa_family != AF_INET6) return;
    const bool v4 = info->ifa_family == AF_INET;
    Parsed parsed;
    // This length is the minimum that KeepAddressAttributes demands, and the fixed-size reads of
    // own below depend on it.
    ParseContext context{&parsed, v4 ? 4u : 16u};
    mnl_attr_parse(message, sizeof(ifaddrmsg), KeepAddressAttributes, &context);
    // IFA_LOCAL is the interface's own address; IFA_ADDRESS is the peer on a point-to-point link.
    const nlattr* own = parsed.local != nullptr ? parsed.local : parsed.address;
    if (own == nullptr) return;
    const bool added = message->nlmsg_type == RTM_NEWADDR;
    if (v4) {
        // The value is taken as it lies in the message, so it stays in network byte order as
        // Address requires.
        Change(m_addresses, Address{info->ifa_index, mnl_attr_get_u32(own), info->ifa_prefixlen}, added);
        return;
    }
    Ipv6Address address{info->ifa_index, {}, info->ifa_prefixlen};
    std::memcpy(address.address.data(), mnl_attr_get_payload(own), 16);
    Change(m_ipv6Addresses, address, added);
}

// Compares the lists before and after draining the socket, so an address added and removed again
// within one call counts as no change. Order counts as well: with A, B held, removing and
// re-adding A gives B, A and answers true.
bool CAddressWatch::Update() {
    std::vector<Address> before = m_addresses;
    std::vector<Ipv6Address> beforeIpv6 = m_ipv6Addresses;
    for (;;) {
        // Called directly with MSG_DONTWAIT, because the library's receive call used in ReadAll
        // would wait for a message.
        ssize_t received = recv(Fd(), m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
        if (received < 0 && errno == EINTR) continue;
        if (received < 0 && errno == ENOBUFS) {
            // Notifications were lost: start again from the kernel's list.
            if (!ReadAll()) {
                // ReadAll has already emptied the lists, so the state from the start of this call
                // is put back.
                m_addresses = before;
                m_ipv6Addresses = beforeIpv6;
            }
            continue;
        }
        // Normally reached with EAGAIN, once nothing more is waiting.
        if (received <= 0) break;
        bool done = false;
        Apply(m_buffer.data(), static_cast<size_t>(received), &done);
    }
    return m_addresses != before || m_ipv6Addresses != beforeIpv6;
}

// The result of poll is not needed: after a timeout or a signal, Update finds nothing waiting and
// answers false. A negative timeout waits without limit.
bool CAddressWatch::WaitAndUpdate(int timeoutMs) {
    pollfd descriptor{Fd(), POLLIN, 0};
    poll(&descriptor, 1, timeoutMs);
    return Update();
}

// Groups the IPv4 addresses by interface, in the order in which interfaces first appear; IPv6
// addresses are not part of the table. Only interfaces that hold an address are collected, so no
// entry stays empty.
std::vector<CNetworkTable::Entry> CAddressWatch::TableEntries() const {
    std::vector<CNetworkTable::Entry> entries;
    std::vector<uint32_t> interfaces;
    for (const Address& address : m_addresses) {
        if (std::find(interfaces.begin(), interfaces.end(), address.interfaceIndex) == interfaces.end())
            interfaces.push_back(address.interfaceIndex);
    }
    for (uint32_t interfaceIndex : interfaces) {
        entries.emplace_back();
        for (const Address& address : m_addresses) {
            if (address.interfaceIndex != interfaceIndex) continue;
            // A full entry is followed by another for the same interface: with 16 pairs per entry,
            // 20 addresses give entries of 16 and 4. Addresses and masks are appended together, so
            // equal positions belong together.
            if (entries.back().addresses.size() >= CNetworkTable::kAddressPairs) entries.emplace_back();
            entries.back().addresses.push_back(address.address);
            entries.back().masks.push_back(MaskOf(address.prefixLength));
        }
    }
    return entries;
}

// The separator depends on the text so far, so it also falls correctly between the last IPv4 and
// the first IPv6 address.
std::string CAddressWatch::Describe() const {
    std::string text;
    for (const Address& address : m_addresses) {
        char dotted[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address.address, dotted, sizeof dotted);
        if (!text.empty()) text += ", ";
        text += std::string(dotted) + "/" + std::to_string(address.prefixLength);
    }
    for (const Ipv6Address& address : m_ipv6Addresses) {
        char text6[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, address.address.data(), text6, sizeof text6);
        if (!text.empty()) text += ", ";
        text += std::string(text6) + "/" + std::to_string(address.prefixLength);
    }
    return text.empty() ? "none" : text;
}
