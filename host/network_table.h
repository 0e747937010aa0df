// CNetworkTable: the host's network table as the pipe reads it. A host (or a test) fills it with the
// IPv4 addresses of its interfaces, one entry per interface; GetNetworkTable packs the entries into
// the caller's buffer as 1378-byte records, the address count at byte 1242 and the address pairs from
// byte 1246. Thread-safe: the host may change the addresses while a pipe reads them.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorlane/host_interfaces.h"

class CNetworkTable : public INetPortManager {
  public:
    // One interface: up to kAddressPairs IPv4 addresses in network byte order (0 stands for an empty
    // slot), each with its network mask (network byte order, 0 when not known).
    struct Entry {
        std::vector<uint32_t> addresses;
        std::vector<uint32_t> masks;
    };

    CNetworkTable() = default;
    ~CNetworkTable() override = default;
    CNetworkTable(const CNetworkTable&) = delete;
    CNetworkTable& operator=(const CNetworkTable&) = delete;

    // Appends an interface with these addresses; throws std::invalid_argument for more than 16.
    void AddEntry(const std::vector<uint32_t>& addresses);
    void AddEntry(const Entry& entry);
    // Replaces every entry at once (an address change as the pipe sees it).
    void SetEntries(const std::vector<Entry>& entries);
    // Appends one address to the last entry, opening a new entry when there is none or it is full.
    void AddAddress(uint32_t address, uint32_t mask = 0);
    void Clear();
    // Takes the entries and the result of another table (a second view of the same interfaces, as for a
    // second pipe); the call count stays this table's own.
    void CopyFrom(const CNetworkTable& other);

    // Makes GetNetworkTable answer this result (non-zero: failure, nothing written); 0 restores.
    void SetResult(int32_t result);
    // Number of GetNetworkTable calls so far.
    uint32_t CallCount() const;

    // Dotted-quad text ("192.168.0.5") to an address in network byte order; nullopt when malformed.
    static std::optional<uint32_t> ParseAddress(std::string_view dotted);
    // IPv6 text ("2001:db8::5", "::1") to its 16 bytes; nullopt when malformed.
    static std::optional<std::array<uint8_t, 16>> ParseIpv6Address(const std::string& text);

    int32_t GetNetworkTable(void* table, uint32_t size, uint32_t* entryCount, uint32_t* reserved,
                            int32_t flag) override;

  private:
    static void CheckEntry(const Entry& entry);
    static void PackEntry(const Entry& entry, uint8_t* record);

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    int32_t m_result = 0;
    uint32_t m_calls = 0;
};
