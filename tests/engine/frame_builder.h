// Test helper for the matcher's tests: the shared frame builder with the fields the builder fills with
// values of its own (IP identification and flags, TCP sequence number, the ICMP header's last four bytes)
// set to zero, so that a test sees only what it sets.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "doubles/frames.h"

inline FrameSpec WithZeroFill(FrameSpec spec) {
    spec.identification = 0;
    spec.flagsAndOffset = 0;
    spec.sequence = 0;
    spec.icmpRest = 0;
    return spec;
}

inline FrameSpec TcpSpec(uint16_t destinationPort, std::string payload = "") {
    return WithZeroFill(TcpFrame(destinationPort, std::move(payload)));
}

inline FrameSpec UdpSpec(uint16_t destinationPort, std::string payload = "") {
    return WithZeroFill(UdpFrame(destinationPort, std::move(payload)));
}

inline FrameSpec IcmpSpec(uint8_t type, std::string payload = "") {
    FrameSpec spec = WithZeroFill(IcmpFrame(type));
    spec.payload = std::move(payload);
    return spec;
}
