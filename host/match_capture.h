// CMatchCapture: the frames that matched, written to a classic pcap file of link type Ethernet through
// libpcap's dump functions. A frame of an Ethernet capture is written exactly as it was read (VLAN
// tags included); a Linux cooked or raw IPv4 frame as the library saw it, with its made-up Ethernet
// header.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

struct pcap;
struct pcap_dumper;

class CMatchCapture {
  public:
    static constexpr int kSnapLength = 262144;

    // Creates (or truncates) the file; null with *error set.
    static std::unique_ptr<CMatchCapture> Open(const std::string& path, std::string* error);
    // Writes to an open file (a worker's unnamed part), which stays the caller's to close.
    static std::unique_ptr<CMatchCapture> Open(FILE* file, std::string* error);
    ~CMatchCapture();
    CMatchCapture(const CMatchCapture&) = delete;
    CMatchCapture& operator=(const CMatchCapture&) = delete;

    void Write(int64_t seconds, uint32_t microseconds, const uint8_t* data, uint32_t capturedLength,
               uint32_t wireLength);
    // Appends every frame of another capture of link type Ethernet (a worker's part), read from the
    // start of file; the file stays the caller's.
    bool AppendFile(FILE* file, std::string* error);
    // Flushes and closes; false with *error when the file could not be written completely.
    bool Close(std::string* error);
    uint64_t Frames() const { return m_frames; }

  private:
    CMatchCapture(pcap* handle, pcap_dumper* dumper, bool ownsFile);

    pcap* m_handle;
    pcap_dumper* m_dumper;
    bool m_ownsFile;
    uint64_t m_frames = 0;
};
