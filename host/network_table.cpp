// CNetworkTable: packs the host's interface addresses into the records that the pipe reads.
#include "host/network_table.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>
#include <stdexcept>

namespace {

// Keeps a list of interface entries and copies it into a caller's buffer as fixed-size records.
// The writers (AddEntry, SetEntries, AddAddress, Clear) and GetNetworkTable take the same mutex,
// so a reader gets the table from before or after a change, not a mixture. CheckEntry limits whole
// entries before they are stored and AddAddress opens a new entry at the same limit, which is why
// PackEntry writes without a bounds test. ParseAddress uses none of this state.
void Store32(uint8_t* at, uint32_t value) {
    std::memcpy(at, &value, sizeof value);
}

// Reads one decimal byte value ("0" to "255") from text, advancing it; false when there is none.
bool TakeOctet(std::string_view& text, uint32_t& octet) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    auto [end, error] = std::from_chars(first, last, octet);
    // An overflowing number sets error, "256" fails the range test and "0001" the length test,
    // while "007" passes as 7.
    if (error != std::errc() || end == first || end - first > 3 || octet > 255) return false;
    text.remove_prefix(static_cast<size_t>(end - first));
    return true;
}

}  // namespace

void CNetworkTable::CheckEntry(const Entry& entry) {
    if (entry.addresses.size() > kAddressPairs || entry.masks.size() > kAddressPairs) {
        throw std::invalid_argument("a network table entry holds at most 16 addresses");
    }
}

void CNetworkTable::AddEntry(const std::vector<uint32_t>& addresses) {
    AddEntry(Entry{addresses, {}});
}

void CNetworkTable::AddEntry(const Entry& entry) {
    CheckEntry(entry);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_entries.push_back(entry);
}

void CNetworkTable::SetEntries(const std::vector<Entry>& entries) {
    // All entries are checked before the table is touched, so one oversized entry throws and
    // leaves the old table whole.
    for (const Entry& entry : entries) CheckEntry(entry);
    std::lock_guard<std::mutex> guard(m_mutex);
    m_entries = entries;
}

void CNetworkTable::AddAddress(uint32_t address, uint32_t mask) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_entries.empty() || m_entries.back().addresses.size() >= kAddressPairs) m_entries.emplace_back();
    Entry& entry = m_entries.back();
    // Evens out the two lists so that the new mask gets the index of its address: with 3 addresses
    // and no masks, three zeros go in first.
    entry.masks.resize(entry.addresses.size(), 0);
    entry.addresses.push_back(address);
    entry.masks.push_back(mask);
}

void CNetworkTable::Clear() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_entries.clear();
}

void CNetworkTable::CopyFrom(const CNetworkTable& other) {
    if (&other == this) return;
    std::scoped_lock guard(m_mutex, other.m_mutex);
    m_entries = other.m_entries;
    m_result = other.m_result;
}

void CNetworkTable::SetResult(int32_t result) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_result = result;
}

uint32_t CNetworkTable::CallCount() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_calls;
}

std::optional<std::array<uint8_t, 16>> CNetworkTable::ParseIpv6Address(const std::string& text) {
    std::array<uint8_t, 16> address{};
    if (inet_pton(AF_INET6, text.c_str(), address.data()) != 1) return std::nullopt;
    return address;
}

std::optional<uint32_t> CNetworkTable::ParseAddress(std::string_view dotted) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (dotted.empty() || dotted.front() != '.') return std::nullopt;
            dotted.remove_prefix(1);
        }
        uint32_t octet = 0;
        if (!TakeOctet(dotted, octet)) return std::nullopt;
        bytes[i] = static_cast<uint8_t>(octet);
    }
    if (!dotted.empty()) return std::nullopt;
    uint32_t address;  // the bytes in storage order are the network order
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

// One record: the address count at kAddressCountOffset, then (address, mask) pairs.
void CNetworkTable::PackEntry(const Entry& entry, uint8_t* record) {
    Store32(record + kAddressCountOffset, static_cast<uint32_t>(entry.addresses.size()));
    for (size_t i = 0; i < entry.addresses.size(); ++i) {
        uint8_t* pair = record + kAddressPairsOffset + i * 8;
        Store32(pair, entry.addresses[i]);
        Store32(pair + 4, i < entry.masks.size() ? entry.masks[i] : 0);
    }
}

int32_t CNetworkTable::GetNetworkTable(void* table, uint32_t size, uint32_t* entryCount, uint32_t* reserved,
                                       int32_t /*flag*/) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Counted before the early returns, so failed calls show in CallCount too.
    ++m_calls;
    if (m_result != 0) return m_result;
    if (table == nullptr || entryCount == nullptr) return -1;
    // Only whole records are filled: 3000 bytes hold two records of 1378, so of five entries the
    // first two are packed and the count is 2.
    size_t capacity = size / kEntrySize;
    size_t filled = m_entries.size() < capacity ? m_entries.size() : capacity;
    auto* records = static_cast<uint8_t*>(table);
    for (size_t i = 0; i < filled; ++i) PackEntry(m_entries[i], records + i * kEntrySize);
    *entryCount = static_cast<uint32_t>(filled);
    if (reserved != nullptr) *reserved = 0;
    return 0;
}
