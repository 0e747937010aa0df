// CAddressWatch: the IPv4 and IPv6 addresses of this host's interfaces (in the network namespace where it is
// opened), read from rtnetlink at start and kept current from the kernel's address notifications.
// Update reads what is waiting without blocking; Fd can be polled. Linux only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/network_table.h"

struct mnl_socket;

class CAddressWatch {
  public:
    struct Address {
        uint32_t interfaceIndex = 0;
        uint32_t address = 0;  // network byte order
        uint8_t prefixLength = 0;
        bool operator==(const Address& other) const = default;
    };
    struct Ipv6Address {
        uint32_t interfaceIndex = 0;
        std::array<uint8_t, 16> address{};
        uint8_t prefixLength = 0;
        bool operator==(const Ipv6Address& other) const = default;
    };

    // Subscribes to address changes and reads the current addresses; null with *error on failure.
    static std::unique_ptr<CAddressWatch> Open(std::string* error);
    ~CAddressWatch();
    CAddressWatch(const CAddressWatch&) = delete;
    CAddressWatch& operator=(const CAddressWatch&) = delete;

    int Fd() const;
    // Applies the notifications that have arrived; true when the addresses changed. When the kernel
    // reports lost notifications the addresses are read again.
    bool Update();
    // Waits up to timeoutMs for a notification, then Update.
    bool WaitAndUpdate(int timeoutMs);

    // In the order the kernel listed or added them.
    const std::vector<Address>& Addresses() const { return m_addresses; }
    const std::vector<Ipv6Address>& Ipv6Addresses() const { return m_ipv6Addresses; }
    // The addresses as network table entries: one per interface (an interface with more than 16
    // addresses fills several), with the masks of their prefixes.
    std::vector<CNetworkTable::Entry> TableEntries() const;
    // "10.0.0.1/24, 127.0.0.1/8, ::1/128" (IPv4 first)
    std::string Describe() const;

  private:
    explicit CAddressWatch(mnl_socket* socket);
    bool ReadAll();
    bool Apply(const void* buffer, size_t length, bool* done);
    void ApplyAddress(const struct nlmsghdr* message);

    mnl_socket* m_socket;
    uint32_t m_dumpSequence = 0;
    std::vector<Address> m_addresses;
    std::vector<Ipv6Address> m_ipv6Addresses;
    std::vector<uint8_t> m_buffer;
};
