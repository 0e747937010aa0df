// Fuzz target for the capture reader: arbitrary bytes opened as a capture file (classic pcap or pcapng,
// through an in-memory file) and read to the end; every frame handed out must lie within its buffer,
// and the raw frame is normalized once more under each supported link type.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/capture_reader.h"

namespace {

// Touches every byte, so that the sanitizers see a read beyond the frame.
uint32_t Sum(const uint8_t* data, uint32_t length) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum += data[i];
    return sum;
}

constexpr int kLinkTypes[] = {1, 101, 113, 228, 276};  // Ethernet, raw, cooked, raw IPv4, cooked v2

void ReadAll(const std::string& path) {
    std::string error;
    std::unique_ptr<CCaptureReader> reader = CCaptureReader::OpenFile(path, &error);
    if (reader == nullptr) return;
    CCaptureReader::Frame frame;
    volatile uint32_t sink = 0;
    std::vector<uint8_t> normalized;
    for (int n = 0; n < 10000 && reader->Next(&frame) == CCaptureReader::Status::kFrame; ++n) {
        if (frame.length != 0 && frame.data == nullptr) std::abort();
        sink = sink + Sum(frame.data, frame.length) + Sum(frame.rawData, frame.rawLength);
        for (int linkType : kLinkTypes) {
            if (!CCaptureReader::SupportedLinkType(linkType)) continue;
            if (CCaptureReader::NormalizeFrame(linkType, frame.rawData, frame.rawLength, &normalized))
                sink = sink + Sum(normalized.data(), static_cast<uint32_t>(normalized.size()));
        }
    }
    (void)reader->Position();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("capture", 0);
    if (fd < 0) return 0;
    size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    ReadAll("/proc/self/fd/" + std::to_string(fd));
    close(fd);
    return 0;
}
