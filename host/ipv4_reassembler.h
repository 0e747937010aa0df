// CIpv4Reassembler: IPv4 fragments put back together before the library sees them, so that a rule
// sees the whole datagram and not its first fragment alone.
//
// A fragment of TCP, UDP or ICMP that the frame holds whole is held, keyed by its addresses, protocol
// and IP identification. When every byte from 0 to the end named by the last fragment is there, the
// datagram is offered as one frame, with the number and time of the fragment that completed it: the
// link header and IP header of the first fragment (total length set, more-fragments and offset
// cleared, checksum made again) and the data. Where fragments overlap, the first data received for a
// byte wins; later copies of it are not used, and the datagram counts as overlapping.
//
// Bounds: a datagram not complete within the time limit (capture time, from its first fragment), one
// that would pass 65535 bytes or kMaxFragments fragments, or whose fragments disagree on where it ends,
// is given up; so are the oldest datagrams when the held bytes would pass the memory limit. The
// fragments of a datagram given up, and every frame that is no fragment it can hold, are offered as
// they are, as without reassembly.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "host/capture_reader.h"
#include "host/frame_decoder.h"

struct ReassemblyCounters {
    uint64_t reassembled = 0;  // datagrams offered whole
    uint64_t fragments = 0;    // fragments that went into them (not offered on their own)
    uint64_t timedOut = 0;     // given up: not complete in time, or still incomplete at the end
    uint64_t overlapping = 0;  // reassembled datagrams where a byte came more than once
    uint64_t overLimit = 0;    // given up: over 65535 bytes, too many fragments, or memory
    uint64_t invalid = 0;      // given up: fragments that disagree on the datagram's end

    bool Any() const { return reassembled + timedOut + overLimit + invalid != 0; }
    void Add(const ReassemblyCounters& other);
    nlohmann::ordered_json ToJson() const;
    static ReassemblyCounters FromJson(const nlohmann::json& json);
};

class CIpv4Reassembler {
  public:
    struct Limits {
        uint64_t timeoutMicroseconds = 30'000'000;
        uint64_t memoryBytes = 4u << 20;  // held frames and their bookkeeping
    };
    static constexpr uint32_t kMaxFragments = 1024;       // per datagram
    static constexpr uint32_t kMaxDatagramBytes = 65535;  // IP header included
    // Bookkeeping charged per piece of the byte map and per datagram (list and index nodes), beside
    // the capacity of the held frames and of the fragment vector.
    static constexpr uint64_t kPieceNode = 64;
    static constexpr uint64_t kDatagramOverhead = sizeof(void*) * 16 + 96;

    // What a frame handed on is.
    enum class Offered {
        kFrame,     // a frame that is no fragment it holds, as it is
        kDatagram,  // a whole datagram
        kGivenUp,   // a fragment of a datagram given up, as it came
    };
    // Receives each frame to offer to the library, in the order it is to be offered, and the fragments
    // that went into a datagram (before the datagram). A datagram comes with the number, time, wire
    // length and bytes as read (rawData, rawLength) of the fragment that completed it.
    class ISink {
      public:
        virtual ~ISink() = default;
        virtual void OfferFrame(const CCaptureReader::Frame& frame, Offered what) = 0;
        virtual void FragmentAbsorbed(const CCaptureReader::Frame& fragment) = 0;
    };

    CIpv4Reassembler() : CIpv4Reassembler(Limits{}) {}
    explicit CIpv4Reassembler(const Limits& limits) : m_limits(limits) {}
    CIpv4Reassembler(const CIpv4Reassembler&) = delete;
    CIpv4Reassembler& operator=(const CIpv4Reassembler&) = delete;
    CIpv4Reassembler(CIpv4Reassembler&&) = default;  // the index's list iterators stay valid
    CIpv4Reassembler& operator=(CIpv4Reassembler&&) = default;

    enum class Outcome {
        kPassed,       // not a fragment it holds: offered as it is
        kHeld,         // held until its datagram is complete or given up
        kReassembled,  // it completed its datagram, which was offered
    };
    // Gives up the datagrams whose time ran out by the frame's time, then takes the frame. view is
    // FrameView::Decode of the frame.
    Outcome Offer(const CCaptureReader::Frame& frame, const FrameView& view, ISink& sink);
    // Gives up the datagrams whose time ran out by the given capture time (a live capture's idle wait).
    void Expire(int64_t seconds, uint32_t microseconds, ISink& sink);
    // The end of a capture: every datagram still held is given up (counted as timed out).
    void Flush(ISink& sink);

    const ReassemblyCounters& Counters() const { return m_counters; }
    uint64_t MemoryInUse() const { return m_memory; }
    size_t DatagramsHeld() const { return m_datagrams.size(); }

  private:
    struct Key {
        uint32_t source, destination;
        uint16_t identification;
        uint8_t protocol;
        auto operator<=>(const Key&) const = default;
    };
    struct Fragment {
        CCaptureReader::Frame frame;  // data and rawData point into bytes / raw
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> raw;  // the frame as read, when it differs from bytes
        uint32_t ipOffset = 0, ipHeaderLength = 0;
        uint32_t dataStart = 0, dataEnd = 0;  // byte range of the datagram's data
    };
    struct Piece {  // bytes [start, end) of the datagram come from fragments[fragment]
        uint32_t end;
        uint32_t fragment;
    };
    struct Datagram {
        Key key;
        uint64_t firstSeen = 0;  // microseconds
        std::vector<Fragment> fragments;
        std::map<uint32_t, Piece> pieces;  // by start; never overlapping
        uint32_t covered = 0;              // bytes the pieces hold
        uint32_t end = 0;                  // set by the last fragment
        bool endKnown = false;
        bool overlapping = false;
        uint64_t frameBytes = 0;  // capacity of the held frames
        uint64_t memory = 0;      // what is charged to the limit
    };
    using DatagramList = std::list<Datagram>;  // oldest first

    enum class GiveUp { kTimedOut, kOverLimit, kInvalid };

    static bool Holdable(const CCaptureReader::Frame& frame, const FrameView& view);
    uint64_t Advance(int64_t seconds, uint32_t microseconds);
    void ExpireBefore(uint64_t now, ISink& sink);
    DatagramList::iterator Find(const Key& key, uint64_t now);
    // False when the fragment does not fit the datagram (it is then given up).
    bool Insert(Datagram& datagram, Fragment&& fragment);
    void AddPieces(Datagram& datagram, uint32_t fragment);
    // Gives up the oldest other datagrams while the held memory is over the limit; false when the
    // datagram `keep` alone is over it.
    bool MakeRoom(const DatagramList::iterator& keep, ISink& sink);
    void Charge(Datagram& datagram);
    void Release(DatagramList::iterator datagram, GiveUp why, ISink& sink);
    // Offers the whole datagram; false when its first fragment's header makes it too long (given up).
    bool Complete(DatagramList::iterator datagram, ISink& sink);

    Limits m_limits;
    DatagramList m_datagrams;
    std::map<Key, DatagramList::iterator> m_index;
    uint64_t m_now = 0;  // the latest capture time seen, microseconds
    uint64_t m_memory = 0;
    std::vector<uint8_t> m_datagramFrame;  // the frame last offered whole
    ReassemblyCounters m_counters;
};
