// Test and benchmark support: the frames of a capture file as libpcap alone reads them, the reference
// the CLI and the engine are compared with (and the floor the benchmarks measure against).
#pragma once

#include <pcap/pcap.h>

#include <cstdint>
#include <string>
#include <vector>

// Calls onFrame(header, data) for every frame of the capture, in file order. False when the file does
// not open, with libpcap's reason in *error when one is asked for.
template <class OnFrame>
bool ForEachCaptureFrame(const std::string& path, OnFrame&& onFrame, std::string* error = nullptr) {
    char reason[PCAP_ERRBUF_SIZE];
    pcap_t* handle = pcap_open_offline(path.c_str(), reason);
    if (handle == nullptr) {
        if (error != nullptr) *error = reason;
        return false;
    }
    pcap_pkthdr* header;
    const u_char* data;
    while (pcap_next_ex(handle, &header, &data) == 1) onFrame(*header, data);
    pcap_close(handle);
    return true;
}

// The captured bytes of every frame; none when the file does not open.
inline std::vector<std::vector<uint8_t>> CaptureFrames(const std::string& path) {
    std::vector<std::vector<uint8_t>> frames;
    ForEachCaptureFrame(path, [&frames](const pcap_pkthdr& header, const u_char* data) {
        frames.emplace_back(data, data + header.caplen);
    });
    return frames;
}
