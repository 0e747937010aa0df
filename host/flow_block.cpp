// CFlowBlock: blocked flows in a hash index over a list ordered by last packet.
#include "host/flow_block.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "host/ip_packet.h"

namespace {

constexpr uint8_t kTcp = 6;
constexpr uint8_t kUdp = 17;

CFlowBlock::Address AddressOf(const IpPacket& ip, const uint8_t* address) {
    CFlowBlock::Address full{};
    if (ip.version == 6) {
        std::memcpy(full.data(), address, 16);
        return full;
    }
    // IPv4 as mapped IPv6: ::ffff:a.b.c.d
    full[10] = 0xFF;
    full[11] = 0xFF;
    std::memcpy(full.data() + 12, address, 4);
    return full;
}

}  // namespace

CFlowBlock::CFlowBlock(const Settings& settings) : m_settings(settings) {
    m_index.reserve(settings.capacity);
}

std::optional<CFlowBlock::Flow> CFlowBlock::FlowOf(const uint8_t* packet, uint32_t length) {
    std::optional<IpPacket> ip = IpPacket::Parse(packet, length);
    if (!ip || !ip->firstFragment || (ip->protocol != kTcp && ip->protocol != kUdp)) return std::nullopt;
    if (ip->transport + 4 > length) return std::nullopt;
    Flow flow;
    flow.protocol = ip->protocol;
    flow.source = {AddressOf(*ip, ip->source), ReadBigEndian16(packet + ip->transport)};
    flow.destination = {AddressOf(*ip, ip->destination), ReadBigEndian16(packet + ip->transport + 2)};
    return flow;
}

size_t CFlowBlock::KeyHash::operator()(const Key& key) const {
    // FNV-1a over the key's fields.
    uint64_t hash = 1469598103934665603ull;
    auto add = [&hash](uint8_t byte) { hash = (hash ^ byte) * 1099511628211ull; };
    add(key.protocol);
    for (const Endpoint* endpoint : {&key.low, &key.high}) {
        for (uint8_t byte : endpoint->address) add(byte);
        add(static_cast<uint8_t>(endpoint->port >> 8));
        add(static_cast<uint8_t>(endpoint->port));
    }
    return static_cast<size_t>(hash);
}

CFlowBlock::Key CFlowBlock::KeyOf(const Flow& flow) {
    Key key;
    key.protocol = flow.protocol;
    key.low = std::min(flow.source, flow.destination);
    key.high = flow.source < flow.destination ? flow.destination : flow.source;
    return key;
}

void CFlowBlock::Block(const Flow& flow, Clock::time_point now) {
    if (m_settings.capacity == 0) return;
    ForgetExpired(now);
    Key key = KeyOf(flow);
    auto found = m_index.find(key);
    if (found != m_index.end()) {
        Touch(found->second, now);
        return;
    }
    if (m_order.size() >= m_settings.capacity) {
        m_index.erase(m_order.back().key);
        m_order.pop_back();
        ++m_counters.evicted;
    }
    m_order.push_front(Entry{key, now});
    m_index.emplace(key, m_order.begin());
    ++m_counters.flows;
}

bool CFlowBlock::Blocked(const Flow& flow, Clock::time_point now) {
    if (m_order.empty()) return false;
    ForgetExpired(now);
    auto found = m_index.find(KeyOf(flow));
    if (found == m_index.end()) return false;
    Touch(found->second, now);
    ++m_counters.packets;
    return true;
}

void CFlowBlock::Touch(Order::iterator entry, Clock::time_point now) {
    entry->lastSeen = now;
    m_order.splice(m_order.begin(), m_order, entry);
}

void CFlowBlock::ForgetExpired(Clock::time_point now) {
    while (!m_order.empty() && now - m_order.back().lastSeen >= m_settings.lifetime) {
        m_index.erase(m_order.back().key);
        m_order.pop_back();
        ++m_counters.expired;
    }
}
