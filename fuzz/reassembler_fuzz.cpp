// Fuzz target for the IPv4 reassembler: the input is a run of fragments of four datagrams (offsets up
// to the largest the header can name, any lengths, overlaps, duplicates, holes, clock steps past the
// time limit) offered to a reassembler with small limits. Checked: every frame handed on lies within
// itself, the held memory never passes its limit, every fragment comes out exactly once (offered,
// absorbed into a datagram or given up), and each whole datagram holds, byte by byte, the first data
// a plain byte map received for it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/ipv4_reassembler.h"

namespace {

constexpr uint32_t kIpOffset = 14;
constexpr uint32_t kKeys = 4;

void Check(bool condition) {
    if (!condition) std::abort();
}

// The plain twin: per datagram, each byte as first received.
struct PlainDatagram {
    std::vector<int16_t> bytes = std::vector<int16_t>(65536, -1);
    std::vector<uint32_t> touched;
    void Set(uint32_t at, uint8_t value) {
        if (at >= bytes.size() || bytes[at] >= 0) return;
        bytes[at] = value;
        touched.push_back(at);
    }
    void Reset() {
        for (uint32_t at : touched) bytes[at] = -1;
        touched.clear();
    }
};

struct CCheckingSink : CIpv4Reassembler::ISink {
    std::array<PlainDatagram, kKeys>* plain = nullptr;
    uint64_t handedOn = 0;  // fragments offered as they are or absorbed, plus one per whole datagram

    static uint32_t KeyOf(const CCaptureReader::Frame& frame) {
        return frame.data[kIpOffset + 5] % kKeys;  // the low byte of the identification
    }
    void OfferFrame(const CCaptureReader::Frame& frame, CIpv4Reassembler::Offered what) override {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < frame.length; ++i) sum += frame.data[i];
        for (uint32_t i = 0; i < frame.rawLength; ++i) sum += frame.rawData[i];
        (void)sum;
        ++handedOn;
        PlainDatagram& datagram = (*plain)[KeyOf(frame)];
        const uint8_t* ip = frame.data + kIpOffset;
        bool whole = what == CIpv4Reassembler::Offered::kDatagram;
        Check(whole == (frame.data != frame.rawData));  // a datagram comes with its last fragment as read
        bool fragment = (ip[6] & 0x3F) != 0 || ip[7] != 0;
        if (whole) {
            uint32_t total = static_cast<uint32_t>(ip[2] << 8 | ip[3]);
            Check(total == frame.length - kIpOffset && total >= 20);
            for (uint32_t i = 0; i < total - 20; ++i) Check(datagram.bytes[i] == ip[20 + i]);
        }
        if (whole || fragment) datagram.Reset();  // given up or complete: the next one starts anew
    }
    void FragmentAbsorbed(const CCaptureReader::Frame&) override { ++handedOn; }
};

std::vector<uint8_t> Fragment(uint32_t key, uint32_t offsetUnits, uint32_t length, bool more, uint8_t fill) {
    std::vector<uint8_t> frame(kIpOffset + 20 + length, 0);
    frame[12] = 0x08;
    uint8_t* ip = frame.data() + kIpOffset;
    ip[0] = 0x45;
    ip[2] = static_cast<uint8_t>((20 + length) >> 8);
    ip[3] = static_cast<uint8_t>(20 + length);
    ip[4] = 0x77;
    ip[5] = static_cast<uint8_t>(key);
    uint32_t flags = (more ? 0x2000u : 0u) | (offsetUnits & 0x1FFFu);
    ip[6] = static_cast<uint8_t>(flags >> 8);
    ip[7] = static_cast<uint8_t>(flags);
    ip[8] = 64;
    ip[9] = 17;
    ip[12] = 10, ip[15] = 1, ip[16] = 10, ip[19] = 2;
    for (uint32_t i = 0; i < length; ++i) ip[20 + i] = static_cast<uint8_t>(fill + i);
    return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CIpv4Reassembler::Limits limits;
    limits.timeoutMicroseconds = 5'000'000;
    limits.memoryBytes = 24 << 10;
    CIpv4Reassembler reassembler(limits);
    static std::array<PlainDatagram, kKeys> plain;
    for (PlainDatagram& datagram : plain) datagram.Reset();
    CCheckingSink sink;
    sink.plain = &plain;
    uint64_t offered = 0;
    int64_t seconds = 1000;
    for (size_t at = 0; at + 5 <= size; at += 5) {
        const uint8_t* op = data + at;
        uint32_t key = op[0] & 3u;
        bool more = (op[0] & 4u) != 0;
        seconds += (op[0] >> 3) & 7;  // now and then past the time limit
        uint32_t offsetUnits = static_cast<uint32_t>(op[1] << 8 | op[2]) & 0x1FFFu;
        if ((op[0] & 0x40u) == 0) offsetUnits &= 0xFFu;  // mostly near the start
        uint32_t length = op[3] * 8u + (more ? 0u : op[4] & 7u);
        std::vector<uint8_t> bytes = Fragment(key, offsetUnits, length, more, op[4]);
        CCaptureReader::Frame frame;
        frame.data = bytes.data();
        frame.length = static_cast<uint32_t>(bytes.size());
        frame.rawData = frame.data;
        frame.rawLength = frame.length;
        frame.seconds = seconds;
        frame.number = ++offered;
        reassembler.Expire(seconds, 0, sink);  // what runs out goes before the plain twin is fed
        if (offsetUnits != 0 || more) {
            for (uint32_t i = 0; i < length; ++i)
                plain[key].Set(offsetUnits * 8 + i, bytes[kIpOffset + 20 + i]);
        }
        reassembler.Offer(frame, FrameView::Decode(frame.data, frame.length), sink);
        Check(reassembler.MemoryInUse() <= limits.memoryBytes);
    }
    reassembler.Flush(sink);
    Check(sink.handedOn == offered);
    Check(reassembler.MemoryInUse() == 0 && reassembler.DatagramsHeld() == 0);
    return 0;
}
