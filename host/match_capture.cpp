// CMatchCapture: pcap_dump of the matched frames.
#include "host/match_capture.h"

#include <pcap/pcap.h>

#include <cerrno>
#include <cstring>

CMatchCapture::CMatchCapture(pcap* handle, pcap_dumper* dumper, std::string path)
    : m_handle(handle), m_dumper(dumper), m_path(std::move(path)) {}

CMatchCapture::~CMatchCapture() {
    if (m_dumper != nullptr) pcap_dump_close(m_dumper);
    pcap_close(m_handle);
}

std::unique_ptr<CMatchCapture> CMatchCapture::Open(const std::string& path, std::string* error) {
    pcap_t* handle =
        pcap_open_dead_with_tstamp_precision(DLT_EN10MB, kSnapLength, PCAP_TSTAMP_PRECISION_MICRO);
    if (handle == nullptr) {
        *error = "cannot create a capture";
        return nullptr;
    }
    pcap_dumper_t* dumper = pcap_dump_open(handle, path.c_str());
    if (dumper == nullptr) {
        *error = pcap_geterr(handle);
        pcap_close(handle);
        return nullptr;
    }
    return std::unique_ptr<CMatchCapture>(new CMatchCapture(handle, dumper, path));
}

void CMatchCapture::Write(int64_t seconds, uint32_t microseconds, const uint8_t* data,
                          uint32_t capturedLength, uint32_t wireLength) {
    pcap_pkthdr header{};
    header.ts.tv_sec = static_cast<time_t>(seconds);
    header.ts.tv_usec = static_cast<suseconds_t>(microseconds);
    header.caplen = capturedLength;
    header.len = wireLength < capturedLength ? capturedLength : wireLength;
    pcap_dump(reinterpret_cast<u_char*>(m_dumper), &header, data);
    ++m_frames;
}

bool CMatchCapture::AppendFile(const std::string& path, std::string* error) {
    char errorBuffer[PCAP_ERRBUF_SIZE] = {};
    pcap_t* part =
        pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, errorBuffer);
    if (part == nullptr) {
        *error = errorBuffer;
        return false;
    }
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    int result = 0;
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
    bool ok = pcap_dump_flush(m_dumper) == 0 && !std::ferror(pcap_dump_file(m_dumper));
    if (!ok) *error = std::strerror(errno);
    pcap_dump_close(m_dumper);
    m_dumper = nullptr;
    return ok;
}
