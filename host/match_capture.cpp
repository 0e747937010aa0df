// CMatchCapture: pcap_dump of the matched frames.
#include "host/match_capture.h"

#include <pcap/pcap.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Writes frames to a pcap file through a dumper made from a handle that captures nothing and only
// supplies the link type, snapshot length and timestamp precision. The two Open functions pair
// handle and dumper and differ in who owns the stream, which m_ownsFile records. Write and
// AppendFile need the dumper, so they must come before Close, which clears it. The handle lives
// until the object is destroyed.
CMatchCapture::CMatchCapture(pcap* handle, pcap_dumper* dumper, bool ownsFile)
    : m_handle(handle), m_dumper(dumper), m_ownsFile(ownsFile) {}

CMatchCapture::~CMatchCapture() {
    // Does nothing more if Close already ran; otherwise a failure here is dropped, so a caller who
    // needs the result calls Close first.
    std::string ignored;
    Close(&ignored);
    pcap_close(m_handle);
}

namespace {

pcap_t* DeadEthernetHandle() {
    return pcap_open_dead_with_tstamp_precision(DLT_EN10MB, CMatchCapture::kSnapLength,
                                                PCAP_TSTAMP_PRECISION_MICRO);
}

}  // namespace

std::unique_ptr<CMatchCapture> CMatchCapture::Open(const std::string& path, std::string* error) {
    pcap_t* handle = DeadEthernetHandle();
    if (handle == nullptr) {
        *error = "cannot create a capture";
        return nullptr;
    }
    pcap_dumper_t* dumper = pcap_dump_open(handle, path.c_str());
    if (dumper == nullptr) {
        *error = pcap_geterr(handle);
        // The error text lives in the handle, so it is copied out before the handle is closed.
        pcap_close(handle);
        return nullptr;
    }
    return std::unique_ptr<CMatchCapture>(new CMatchCapture(handle, dumper, true));
}

std::unique_ptr<CMatchCapture> CMatchCapture::Open(FILE* file, std::string* error) {
    pcap_t* handle = DeadEthernetHandle();
    if (handle == nullptr) {
        *error = "cannot create a capture";
        return nullptr;
    }
    pcap_dumper_t* dumper = pcap_dump_fopen(handle, file);
    if (dumper == nullptr) {
        *error = pcap_geterr(handle);
        pcap_close(handle);
        return nullptr;
    }
    return std::unique_ptr<CMatchCapture>(new CMatchCapture(handle, dumper, false));
}

void CMatchCapture::Write(int64_t seconds, uint32_t microseconds, const uint8_t* data,
                          uint32_t capturedLength, uint32_t wireLength) {
    pcap_pkthdr header{};
    header.ts.tv_sec = static_cast<time_t>(seconds);
    header.ts.tv_usec = static_cast<suseconds_t>(microseconds);
    header.caplen = capturedLength;
    // Keeps the wire length from falling below the captured one: 74 captured with 60 given is
    // written as 74.
    header.len = wireLength < capturedLength ? capturedLength : wireLength;
    pcap_dump(reinterpret_cast<u_char*>(m_dumper), &header, data);
    ++m_frames;
}

bool CMatchCapture::AppendFile(FILE* file, std::string* error) {
    // libpcap closes the stream it reads: it gets a descriptor of its own.
    std::rewind(file);
    int descriptor = dup(fileno(file));
    FILE* copy = descriptor >= 0 ? fdopen(descriptor, "rb") : nullptr;
    if (copy == nullptr) {
        if (descriptor >= 0) close(descriptor);
        *error = std::strerror(errno);
        return false;
    }
    char errorBuffer[PCAP_ERRBUF_SIZE] = {};
    pcap_t* part = pcap_fopen_offline_with_tstamp_precision(copy, PCAP_TSTAMP_PRECISION_MICRO, errorBuffer);
    if (part == nullptr) {
        *error = errorBuffer;
        return false;
    }
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    int result = 0;
    // Ends with PCAP_ERROR_BREAK at the end of the part and with another value on a read error.
    // Frames copied before an error stay written and counted.
    while ((result = pcap_next_ex(part, &header, &data)) == 1) {
        pcap_dump(reinterpret_cast<u_char*>(m_dumper), header, data);
        ++m_frames;
    }
    if (result != PCAP_ERROR_BREAK) *error = pcap_geterr(part);
    pcap_close(part);
    return result == PCAP_ERROR_BREAK;
}

bool CMatchCapture::Close(std::string* error) {
    if (m_dumper == nullptr) return true;
    // pcap_dump returns nothing, so a failed write shows only here, in the flush or in the
    // stream's error flag.
    bool ok = pcap_dump_flush(m_dumper) == 0 && !std::ferror(pcap_dump_file(m_dumper));
    if (!ok) *error = std::strerror(errno);
    // A dumper is its stream: closing it closes the file, which an owner other than this one keeps.
    if (m_ownsFile) pcap_dump_close(m_dumper);
    // Makes a second Close, such as the destructor's, return true at once.
    m_dumper = nullptr;
    return ok;
}
