// CIpv4Reassembler: holding fragments, filling a datagram's byte map (first data wins), giving up
// datagrams on time, size and memory, and making the whole datagram's frame.
#include "host/ipv4_reassembler.h"

#include <cstring>

#include "host/ether_types.h"

namespace {

// Collects IPv4 fragments until their datagram is whole and hands the sink one frame in their
// place. Offer moves the clock, expires old datagrams and passes on what it cannot hold; a
// fragment it can hold is copied, entered in the byte map and charged to the memory total. The
// datagram is then completed, given up or kept, and leaves through Complete or Release, which also
// take it out of m_index and m_memory. m_datagrams stays in order of first arrival, on which both
// expiry and eviction depend.
constexpr uint16_t kMoreFragments = 0x2000;
constexpr uint16_t kOffsetBits = 0x1FFF;

// A time before the epoch becomes 0, as the cast to unsigned would otherwise turn it into a huge
// one.
uint64_t Microseconds(int64_t seconds, uint32_t microseconds) {
    return seconds < 0 ? 0 : static_cast<uint64_t>(seconds) * 1'000'000u + microseconds;
}

void Put16(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

// The one's complement sum of the IP header, taken with its checksum field set to zero. Carries
// are folded back until none is left: 0x2FFFE gives 0x10000, then 0x0001, and the result is
// 0xFFFE.
uint16_t HeaderChecksum(const uint8_t* header, uint32_t length) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i + 1 < length; i += 2) sum += ReadBigEndian16(header + i);
    while ((sum >> 16) != 0) sum = (sum & 0xFFFFu) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

}  // namespace

void ReassemblyCounters::Add(const ReassemblyCounters& other) {
    reassembled += other.reassembled;
    fragments += other.fragments;
    timedOut += other.timedOut;
    overlapping += other.overlapping;
    overLimit += other.overLimit;
    invalid += other.invalid;
}

nlohmann::ordered_json ReassemblyCounters::ToJson() const {
    return {{"reassembled", reassembled}, {"fragments", fragments},  {"timed_out", timedOut},
            {"overlapping", overlapping}, {"over_limit", overLimit}, {"invalid", invalid}};
}

ReassemblyCounters ReassemblyCounters::FromJson(const nlohmann::json& json) {
    ReassemblyCounters counters;
    counters.reassembled = json.value("reassembled", uint64_t{0});
    counters.fragments = json.value("fragments", uint64_t{0});
    counters.timedOut = json.value("timed_out", uint64_t{0});
    counters.overlapping = json.value("overlapping", uint64_t{0});
    counters.overLimit = json.value("over_limit", uint64_t{0});
    counters.invalid = json.value("invalid", uint64_t{0});
    return counters;
}

// A fragment (more-fragments set or an offset) of TCP, UDP or ICMP whose frame holds the whole of it.
bool CIpv4Reassembler::Holdable(const CCaptureReader::Frame& frame, const FrameView& view) {
    // The view must come from this very frame: ipVersion 4 then means that 20 bytes follow
    // ipOffset, and the subtraction cannot wrap.
    if (!view.IsIpv4() || frame.length - view.ipOffset < 20) return false;
    const uint8_t* ip = frame.data + view.ipOffset;
    uint16_t flagsAndOffset = ReadBigEndian16(ip + 6);
    // Don't-fragment is not among these bits, so an ordinary packet with 0x4000 here is not taken
    // for a fragment.
    if ((flagsAndOffset & (kMoreFragments | kOffsetBits)) == 0) return false;
    if (view.protocol != kIpProtocolTcp && view.protocol != kIpProtocolUdp &&
        view.protocol != kIpProtocolIcmp)
        return false;
    uint32_t headerLength = (ip[0] & 0x0Fu) * 4u;
    uint32_t totalLength = ReadBigEndian16(ip + 2);
    // With the total length no smaller than the header and no larger than the captured bytes,
    // Offer can compute the data range and copy from it without further checks.
    return headerLength >= 20 && totalLength >= headerLength && totalLength <= frame.length - view.ipOffset;
}

uint64_t CIpv4Reassembler::Advance(int64_t seconds, uint32_t microseconds) {
    uint64_t time = Microseconds(seconds, microseconds);
    if (time > m_now) m_now = time;  // a capture's clock may step back: time never does here
    return m_now;
}

void CIpv4Reassembler::ExpireBefore(uint64_t now, ISink& sink) {
    // The front has the earliest firstSeen, so the loop stops at the first datagram still in time.
    // Since m_now never falls, the difference cannot wrap. The age runs from the first fragment;
    // later ones do not extend it.
    while (!m_datagrams.empty() && now - m_datagrams.front().firstSeen >= m_limits.timeoutMicroseconds)
        Release(m_datagrams.begin(), GiveUp::kTimedOut, sink);
}

void CIpv4Reassembler::Expire(int64_t seconds, uint32_t microseconds, ISink& sink) {
    ExpireBefore(Advance(seconds, microseconds), sink);
}

// Datagrams still waiting are counted as timed out, whatever their age.
void CIpv4Reassembler::Flush(ISink& sink) {
    while (!m_datagrams.empty()) Release(m_datagrams.begin(), GiveUp::kTimedOut, sink);
}

CIpv4Reassembler::DatagramList::iterator CIpv4Reassembler::Find(const Key& key, uint64_t now) {
    auto known = m_index.find(key);
    if (known != m_index.end()) return known->second;
    // Appending keeps the list sorted by firstSeen. List iterators survive insertions and the
    // removal of other elements, so the index can store them.
    Datagram& datagram = m_datagrams.emplace_back();
    datagram.key = key;
    datagram.firstSeen = now;
    auto created = std::prev(m_datagrams.end());
    m_index.emplace(key, created);
    return created;
}

CIpv4Reassembler::Outcome CIpv4Reassembler::Offer(const CCaptureReader::Frame& frame, const FrameView& view,
                                                  ISink& sink) {
    uint64_t now = Advance(frame.seconds, frame.microseconds);
    ExpireBefore(now, sink);
    if (!Holdable(frame, view)) {
        sink.OfferFrame(frame, Offered::kFrame);
        return Outcome::kPassed;
    }
    const uint8_t* ip = frame.data + view.ipOffset;
    Fragment fragment;
    fragment.ipOffset = view.ipOffset;
    fragment.ipHeaderLength = (ip[0] & 0x0Fu) * 4u;
    // The offset field counts units of 8 bytes: 185 means 1480. With a total length of 1500 and a
    // 20-byte header, the data ends at 1480 + 1500 - 20 = 2960.
    fragment.dataStart = (ReadBigEndian16(ip + 6) & kOffsetBits) * 8u;
    fragment.dataEnd = fragment.dataStart + ReadBigEndian16(ip + 2) - fragment.ipHeaderLength;
    bool last = (ReadBigEndian16(ip + 6) & kMoreFragments) == 0;
    fragment.bytes.assign(frame.data, frame.data + frame.length);
    fragment.frame = frame;
    // The stored frame must point at the copies held here, since the fragment may be offered long
    // after this call. The raw bytes get a copy of their own only when they differ from the
    // frame's data.
    fragment.frame.data = fragment.bytes.data();
    fragment.frame.rawData = fragment.frame.data;
    fragment.frame.rawLength = frame.length;
    if (frame.rawData != nullptr &&
        (frame.rawLength != frame.length || std::memcmp(frame.rawData, frame.data, frame.length) != 0)) {
        fragment.raw.assign(frame.rawData, frame.rawData + frame.rawLength);
        fragment.frame.rawData = fragment.raw.data();
        fragment.frame.rawLength = frame.rawLength;
    }

    Key key{view.sourceAddress, view.destinationAddress, ReadBigEndian16(ip + 4), view.protocol};
    DatagramList::iterator datagram = Find(key, now);
    // The reassembled datagram needs a header as well, so the data must end that much below the
    // limit.
    bool fits = fragment.dataEnd <= kMaxDatagramBytes - fragment.ipHeaderLength;
    // The end, once known, is fixed: a second last fragment must name the same one, and no
    // fragment may reach beyond it.
    bool consistent = !last || !datagram->endKnown || datagram->end == fragment.dataEnd;
    consistent = consistent && (!datagram->endKnown || fragment.dataEnd <= datagram->end);
    // The pieces are sorted and do not overlap, so the last one has the highest end.
    if (last && consistent && !datagram->pieces.empty() &&
        std::prev(datagram->pieces.end())->second.end > fragment.dataEnd)
        consistent = false;  // data already held lies behind the end this fragment names
    if (last && consistent) {
        datagram->end = fragment.dataEnd;
        datagram->endKnown = true;
    }
    // The fragment is stored before the verdicts below, so that Release offers it along with the
    // others. Moving a vector hands over its buffer, which keeps frame.data and frame.rawData
    // valid; a copy would leave them pointing into the source.
    datagram->fragments.push_back(std::move(fragment));
    AddPieces(*datagram, static_cast<uint32_t>(datagram->fragments.size() - 1));
    Charge(*datagram);
    if (!fits || datagram->fragments.size() > kMaxFragments) {
        Release(datagram, GiveUp::kOverLimit, sink);
        return Outcome::kPassed;
    }
    if (!consistent) {
        Release(datagram, GiveUp::kInvalid, sink);
        return Outcome::kPassed;
    }
    // covered counts a byte once however often it was sent, and no piece lies beyond end, so
    // equality means there are no gaps.
    if (datagram->endKnown && datagram->covered == datagram->end) {
        if (!Complete(datagram, sink)) return Outcome::kPassed;
        return Outcome::kReassembled;
    }
    // Room is made only when the datagram stays. If it exceeds the limit even alone, it is given
    // up too, so the limit holds again when Offer returns.
    if (!MakeRoom(datagram, sink)) {
        Release(datagram, GiveUp::kOverLimit, sink);
        return Outcome::kPassed;
    }
    return Outcome::kHeld;
}

// The bytes of the fragment that no earlier fragment gave become pieces of the byte map.
void CIpv4Reassembler::AddPieces(Datagram& datagram, uint32_t fragment) {
    uint32_t start = datagram.fragments[fragment].dataStart;
    const uint32_t end = datagram.fragments[fragment].dataEnd;
    // next is the first piece that starts behind start, so only the piece before it can cover
    // start. With 0-1480 and 2960-4440 held, a fragment 1000-3500 begins at 1480, adds 1480-2960
    // and skips the rest, as 2960 onwards is already there.
    auto next = datagram.pieces.upper_bound(start);
    if (next != datagram.pieces.begin()) {
        auto before = std::prev(next);
        if (before->second.end > start) {
            datagram.overlapping = true;
            start = before->second.end;
        }
    }
    while (start < end) {
        if (next != datagram.pieces.end() && next->first <= start) {
            datagram.overlapping = true;
            start = next->second.end;
            ++next;
            continue;
        }
        uint32_t gapEnd = next != datagram.pieces.end() && next->first < end ? next->first : end;
        datagram.pieces.emplace_hint(next, start, Piece{gapEnd, fragment});
        datagram.covered += gapEnd - start;
        start = gapEnd;
    }
}

// Must run once for each stored fragment, since only the newest one's buffers are added. The
// charge is then worked out anew and replaces the old one in m_memory, because the fragment vector
// and the piece map may have grown as well.
void CIpv4Reassembler::Charge(Datagram& datagram) {
    const Fragment& added = datagram.fragments.back();
    datagram.frameBytes += added.bytes.capacity() + added.raw.capacity();
    uint64_t memory = kDatagramOverhead + datagram.frameBytes +
                      datagram.fragments.capacity() * sizeof(Fragment) + datagram.pieces.size() * kPieceNode;
    m_memory = m_memory - datagram.memory + memory;
    datagram.memory = memory;
}

bool CIpv4Reassembler::MakeRoom(const DatagramList::iterator& keep, ISink& sink) {
    while (m_memory > m_limits.memoryBytes) {
        DatagramList::iterator oldest = m_datagrams.begin();
        // The datagram just added to is passed over even when it is the oldest; the next one in
        // line goes instead.
        if (oldest == keep) oldest = std::next(oldest);
        if (oldest == m_datagrams.end()) return false;
        Release(oldest, GiveUp::kOverLimit, sink);
    }
    return true;
}

// A datagram given up: its fragments offered as they are, in the order they came.
void CIpv4Reassembler::Release(DatagramList::iterator datagram, GiveUp why, ISink& sink) {
    switch (why) {
        case GiveUp::kTimedOut:
            ++m_counters.timedOut;
            break;
        case GiveUp::kOverLimit:
            ++m_counters.overLimit;
            break;
        case GiveUp::kInvalid:
            ++m_counters.invalid;
            break;
    }
    // The fragments are taken out first because the sink is called last, when the datagram is gone
    // and the index and memory total agree again. The key is read before the list node that holds
    // it is erased.
    std::vector<Fragment> fragments = std::move(datagram->fragments);
    m_memory -= datagram->memory;
    m_index.erase(datagram->key);
    m_datagrams.erase(datagram);
    for (const Fragment& fragment : fragments) sink.OfferFrame(fragment.frame, Offered::kGivenUp);
}

// The whole datagram as one frame: the first fragment's link and IP headers, then the data in order.
bool CIpv4Reassembler::Complete(DatagramList::iterator datagram, ISink& sink) {
    // A last fragment has a nonzero offset, or Holdable would have refused it, so end is above 0
    // and a full map has a piece at 0. Its fragment supplies the headers.
    const Fragment& first = datagram->fragments[datagram->pieces.begin()->second.fragment];
    const Fragment& completing = datagram->fragments.back();
    // Offer tested each fragment against its own header length. The first may have a longer one,
    // such as 60 bytes against 20, so the sum is tested again.
    if (first.ipHeaderLength + datagram->end > kMaxDatagramBytes) {
        Release(datagram, GiveUp::kOverLimit, sink);
        return false;
    }
    const uint32_t headerEnd = first.ipOffset + first.ipHeaderLength;
    m_datagramFrame.assign(first.bytes.begin(), first.bytes.begin() + headerEnd);
    for (const auto& [start, piece] : datagram->pieces) {
        const Fragment& from = datagram->fragments[piece.fragment];
        const uint8_t* data = from.bytes.data() + from.ipOffset + from.ipHeaderLength;
        // Piece positions count from the start of the datagram, a fragment's data from its own
        // dataStart. For a piece 1480-2960 of a fragment that starts at 1000, bytes 480 to 1960 of
        // its data are copied.
        m_datagramFrame.insert(m_datagramFrame.end(), data + (start - from.dataStart),
                               data + (piece.end - from.dataStart));
    }
    // Taken only after the inserts, which may have moved the buffer.
    uint8_t* ip = m_datagramFrame.data() + first.ipOffset;
    Put16(ip + 2, first.ipHeaderLength + datagram->end);
    // Clears the fragment bits and keeps don't-fragment.
    Put16(ip + 6, ReadBigEndian16(ip + 6) & ~(kMoreFragments | kOffsetBits));
    // The checksum field must be zero while the sum is taken, or the old value would enter it.
    Put16(ip + 10, 0);
    Put16(ip + 10, HeaderChecksum(ip, first.ipHeaderLength));

    // Time and raw bytes stay those of the fragment that completed the datagram; only the data is
    // replaced. It lies in m_datagramFrame, which the next completed datagram overwrites.
    CCaptureReader::Frame whole = completing.frame;
    whole.data = m_datagramFrame.data();
    whole.length = static_cast<uint32_t>(m_datagramFrame.size());
    whole.vlanTagsRemoved = 0;
    ++m_counters.reassembled;
    m_counters.fragments += datagram->fragments.size();
    if (datagram->overlapping) ++m_counters.overlapping;
    for (const Fragment& fragment : datagram->fragments)
        if (&fragment != &completing) sink.FragmentAbsorbed(fragment.frame);
    sink.OfferFrame(whole, Offered::kDatagram);
    // The datagram is erased only after the sink calls, because the frames passed to them point
    // into its fragments.
    m_memory -= datagram->memory;
    m_index.erase(datagram->key);
    m_datagrams.erase(datagram);
    return true;
}
