// CCaptureReader: frames from a capture file (classic pcap or pcapng) or a live interface, read with
// libpcap and handed out as Ethernet frames. Linux cooked (SLL, SLL2) and raw IPv4 frames get an
// Ethernet II header first; other link types are refused when the capture is opened. Up to two
// 802.1Q/802.1ad (QinQ) tags are removed from Ethernet frames. A file that ends inside a record
// yields every complete frame and then reports the truncation.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct pcap;

class CCaptureReader {
  public:
    // One frame as the library sees it. data stays valid until the next call of Next.
    struct Frame {
        const uint8_t* data = nullptr;
        uint32_t length = 0;      // bytes in data (captured bytes, plus the made-up Ethernet header)
        uint32_t wireLength = 0;  // length of the frame on the wire, as the capture records it
        int64_t seconds = 0;      // capture time, UTC
        uint32_t microseconds = 0;
        uint64_t number = 0;  // 1-based position in the capture
        // The frame as read, before any header was made up or tag removed (valid as long as data).
        const uint8_t* rawData = nullptr;
        uint32_t rawLength = 0;
        uint32_t vlanTagsRemoved = 0;
    };
    static constexpr uint32_t kMaxVlanTagsRemoved = 2;

    enum class Status {
        kFrame,      // *frame holds the next frame
        kTimeout,    // a live capture's wait ran out without a frame
        kEnd,        // the file is exhausted, or a live capture was stopped
        kTruncated,  // the file ends inside a record; Error() says where
        kError,      // a read error; Error() says what
    };

    // Opens a capture file, or standard input for "-"; null with *error set ("cannot open: ...",
    // "unsupported link type ...").
    static std::unique_ptr<CCaptureReader> OpenFile(const std::string& path, std::string* error);
    // Opens a live interface with an optional BPF filter; timeoutMs bounds each wait for a frame.
    static std::unique_ptr<CCaptureReader> OpenLive(const std::string& interfaceName,
                                                    const std::string& filter, int timeoutMs,
                                                    std::string* error);

    ~CCaptureReader();
    CCaptureReader(const CCaptureReader&) = delete;
    CCaptureReader& operator=(const CCaptureReader&) = delete;

    // Reads the next frame.
    Status Next(Frame* frame);
    // Makes a live capture's waiting Next answer kEnd (safe from a signal handler).
    void Stop();

    const std::string& Error() const { return m_error; }
    int LinkType() const { return m_linkType; }
    // Bytes of the file read so far and the file's size (0 for a live capture or when unknown).
    uint64_t Position() const;
    uint64_t FileSize() const { return m_fileSize; }
    // Frames a live capture lost because its buffer was full (0 for a file).
    uint64_t CaptureDrops() const;

    // The link types that are accepted, and the name of a link type for messages.
    static bool SupportedLinkType(int linkType);
    static std::string LinkTypeName(int linkType);

    // Turns one captured frame of the given link type into an Ethernet frame in out. Answers false
    // when the frame is too short for its link header (out is then empty).
    static bool NormalizeFrame(int linkType, const uint8_t* data, uint32_t length, std::vector<uint8_t>* out);
    // Removes up to kMaxVlanTagsRemoved 802.1Q/802.1ad tags behind the addresses of the Ethernet frame
    // in *frame (in place); answers how many.
    static uint32_t RemoveVlanTags(std::vector<uint8_t>* frame);
    // Whether an Ethernet frame carries a VLAN tag behind its addresses.
    static bool HasVlanTag(const uint8_t* data, uint32_t length);

  private:
    CCaptureReader(pcap* handle, bool live, uint64_t fileSize);
    static std::unique_ptr<CCaptureReader> OpenStream(FILE* file, uint64_t fileSize, const std::string& name,
                                                      std::string* error);

    pcap* m_handle;
    bool m_live;
    int m_linkType;
    uint64_t m_fileSize;
    uint64_t m_count = 0;
    std::string m_error;
    std::vector<uint8_t> m_buffer;
};
