// CFlowBlock: blocked flows in a hash index over a list ordered by last packet.
#include "host/flow_block.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

// IPv4 as mapped IPv6 (::ffff:a.b.c.d), IPv6 as it is.
CFlowBlock::Address AddressOf(const FrameView& view, uint32_t ipv4, const uint8_t* ipv6) {
    CFlowBlock::Address address{};
    if (view.IsIpv6()) {
        std::memcpy(address.data(), ipv6, 16);
        return address;
    }
    address[10] = 0xFF;
    address[11] = 0xFF;
    std::memcpy(address.data() + 12, &ipv4, 4);
    return address;
}

}  // namespace

CFlowBlock::CFlowBlock(const Settings& settings) : m_settings(settings) {
    // With buckets for the full capacity set up here, inserting up to that many flows does not
    // rehash.
    m_index.reserve(settings.capacity);
}

std::optional<CFlowBlock::Flow> CFlowBlock::FlowOf(const FrameView& view) {
    if (!view.hasPorts) return std::nullopt;
    Flow flow;
    flow.protocol = view.protocol;
    flow.source = {AddressOf(view, view.sourceAddress, view.sourceIpv6), view.sourcePort};
    flow.destination = {AddressOf(view, view.destinationAddress, view.destinationIpv6), view.destinationPort};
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
    // Expired entries go first, so that a flow whose lifetime has passed counts as new instead of
    // being revived, and a live flow is not evicted while stale ones hold places.
    ForgetExpired(now);
    Key key = KeyOf(flow);
    auto found = m_index.find(key);
    if (found != m_index.end()) {
        Touch(found->second, now);
        return;
    }
    if (m_order.size() >= m_settings.capacity) {
        // The index entry goes before the list node, because the key to erase is read from that
        // node.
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

// splice relinks the node without copying it, so the iterator kept in m_index stays valid. The new
// time and the move to the front belong together, or the list would lose its order.
void CFlowBlock::Touch(Order::iterator entry, Clock::time_point now) {
    entry->lastSeen = now;
    m_order.splice(m_order.begin(), m_order, entry);
}

void CFlowBlock::ForgetExpired(Clock::time_point now) {
    // Stopping at the first live entry is enough only while callers pass times that do not go
    // back. With a lifetime of 60000 ms, a flow idle for exactly 60000 ms is forgotten.
    while (!m_order.empty() && now - m_order.back().lastSeen >= m_settings.lifetime) {
        m_index.erase(m_order.back().key);
        m_order.pop_back();
        ++m_counters.expired;
    }
}
