// Test support: the host's local addresses, written in host order (0x0A000001 is 10.0.0.1), put into a
// network table as the pipe reads them.
#pragma once

#include <cstdint>
#include <vector>

#include "doubles/frames.h"
#include "host/network_table.h"

// Replaces the table's addresses with these, in this order.
inline void SetAddresses(CNetworkTable& network, const std::vector<uint32_t>& hostOrder) {
    network.Clear();
    for (uint32_t address : hostOrder) network.AddAddress(NetAddress(address));
}
