// CCaptureReader: libpcap reading of capture files and live interfaces, with the link-type
// normalisation that gives the library Ethernet frames.
#include "host/capture_reader.h"

#include <pcap/pcap.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/ether_types.h"

namespace {

// Opens a capture through libpcap and hands out its frames one by one in Ethernet form. OpenFile
// and OpenLive build the reader as soon as a handle exists, so that its destructor closes the
// handle on a later failure, and both refuse unsupported link types before a frame is read. Next
// passes untagged Ethernet frames straight from libpcap's memory; the others are rebuilt in
// m_buffer by NormalizeFrame and stripped there by RemoveVlanTags. Both memories are reused, so a
// frame lasts only until the next call.
constexpr size_t kEthernetHeader = 14;
constexpr size_t kSllHeader = 16;
constexpr size_t kSll2Header = 20;
constexpr uint16_t kFirstEtherType = 0x0600;
constexpr size_t kVlanTag = 4;
constexpr size_t kAddresses = 12;  // smaller values are 802.3 lengths or Linux pseudo types
// Live captures: a frame slot of the kernel's ring holds a whole snapshot, so a smaller snapshot and a
// larger buffer let bursts of frames wait without loss.
constexpr int kLiveSnapLength = 65535;
constexpr int kLiveBufferBytes = 32 << 20;

// Writes an Ethernet header in front of payload: type is an EtherType, or for cooked frames that carry
// 802.2 LLC (a Linux pseudo type below 0x0600) the 802.3 length of the payload.
void BuildEthernetFrame(const uint8_t* source, uint16_t type, const uint8_t* payload, size_t payloadLength,
                        std::vector<uint8_t>* out) {
    // A cooked frame with pseudo type 4 and 100 bytes of payload gets 100 in its type field. The
    // field has 16 bits, so a longer payload is capped at 0xFFFF.
    if (type < kFirstEtherType) type = static_cast<uint16_t>(payloadLength > 0xFFFF ? 0xFFFF : payloadLength);
    out->resize(kEthernetHeader + payloadLength);
    uint8_t* frame = out->data();
    std::memset(frame, 0, 6);  // destination unknown
    if (source != nullptr) {
        std::memcpy(frame + 6, source, 6);
    } else {
        std::memset(frame + 6, 0, 6);
    }
    frame[12] = static_cast<uint8_t>(type >> 8);
    frame[13] = static_cast<uint8_t>(type & 0xFF);
    if (payloadLength > 0) std::memcpy(frame + kEthernetHeader, payload, payloadLength);
}

// The six-byte hardware address of a cooked header, or null when it has another length.
const uint8_t* CookedSource(const uint8_t* address, uint32_t addressLength) {
    return addressLength == 6 ? address : nullptr;
}

std::string WithoutPathPrefix(std::string message, const std::string& path) {
    const std::string prefix = path + ": ";
    // rfind with position 0 matches only at the very start, so the same text further inside the
    // message stays.
    if (message.rfind(prefix, 0) == 0) message.erase(0, prefix.size());
    return message;
}

}  // namespace

// Takes ownership of handle. A live handle is not activated yet at this point, so the link type
// read here does not count for it; OpenLive reads it again later.
CCaptureReader::CCaptureReader(pcap* handle, bool live, uint64_t fileSize)
    : m_handle(handle), m_live(live), m_linkType(pcap_datalink(handle)), m_fileSize(fileSize) {}

CCaptureReader::~CCaptureReader() {
    pcap_close(m_handle);
}

std::unique_ptr<CCaptureReader> CCaptureReader::OpenFile(const std::string& path, std::string* error) {
    if (path == "-") return OpenStream(stdin, 0, "standard input", error);
    struct stat info {};
    // Looks at the path before opening it, because fopen can succeed on a directory and the
    // trouble would then show only at the first read.
    if (stat(path.c_str(), &info) != 0) {
        *error = std::strerror(errno);
        return nullptr;
    }
    if (S_ISDIR(info.st_mode)) {
        *error = "is a directory";
        return nullptr;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = std::strerror(errno);
        return nullptr;
    }
    // Only a regular file has a useful size here; pipes and devices pass 0, meaning unknown.
    return OpenStream(file, S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0, path, error);
}

std::unique_ptr<CCaptureReader> CCaptureReader::OpenStream(FILE* file, uint64_t fileSize,
                                                           const std::string& name, std::string* error) {
    char errorBuffer[PCAP_ERRBUF_SIZE] = {};
    // libpcap owns the file from here on and closes it, also on failure.
    pcap_t* handle = pcap_fopen_offline_with_tstamp_precision(file, PCAP_TSTAMP_PRECISION_MICRO, errorBuffer);
    if (handle == nullptr) {
        std::string message = WithoutPathPrefix(errorBuffer, name);
        if (message == "unknown file format") message = "not a pcap or pcapng capture (unknown file format)";
        *error = message;
        return nullptr;
    }
    std::unique_ptr<CCaptureReader> reader(new CCaptureReader(handle, false, fileSize));
    if (!SupportedLinkType(reader->m_linkType)) {
        *error = "unsupported link type " + LinkTypeName(reader->m_linkType) +
                 " (supported: Ethernet, Linux cooked SLL and SLL2, raw IPv4)";
        return nullptr;
    }
    return reader;
}

std::unique_ptr<CCaptureReader> CCaptureReader::OpenLive(const std::string& interfaceName,
                                                         const std::string& filter, int timeoutMs,
                                                         std::string* error) {
    char errorBuffer[PCAP_ERRBUF_SIZE] = {};
    pcap_t* handle = pcap_create(interfaceName.c_str(), errorBuffer);
    if (handle == nullptr) {
        *error = errorBuffer;
        return nullptr;
    }
    std::unique_ptr<CCaptureReader> reader(new CCaptureReader(handle, true, 0));
    // These settings must come between pcap_create and pcap_activate, since libpcap refuses them
    // on an active handle.
    pcap_set_snaplen(handle, kLiveSnapLength);
    pcap_set_buffer_size(handle, kLiveBufferBytes);
    pcap_set_promisc(handle, 1);
    pcap_set_timeout(handle, timeoutMs);
    // Delivers each frame as it arrives instead of letting the kernel gather a batch until the
    // timeout.
    pcap_set_immediate_mode(handle, 1);
    int status = pcap_activate(handle);
    // Positive values are warnings, and the capture goes on in spite of them.
    if (status < 0) {
        std::string detail = pcap_geterr(handle);
        *error = pcap_statustostr(status);
        if (!detail.empty() && detail != *error) *error += ": " + detail;
        return nullptr;
    }
    // Only activation settles the link type, so this replaces the value that the constructor
    // stored.
    reader->m_linkType = pcap_datalink(handle);
    if (!SupportedLinkType(reader->m_linkType)) {
        *error = "unsupported link type " + LinkTypeName(reader->m_linkType);
        return nullptr;
    }
    if (!filter.empty()) {
        bpf_program program{};
        // With the netmask unknown, a filter that tests for IPv4 broadcast addresses does not
        // compile and ends in the "bad filter" error.
        if (pcap_compile(handle, &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) != 0) {
            *error = std::string("bad filter: ") + pcap_geterr(handle);
            return nullptr;
        }
        int set = pcap_setfilter(handle, &program);
        // libpcap keeps its own copy of a filter once set, so the program is freed here whether or
        // not setting it worked.
        pcap_freecode(&program);
        if (set != 0) {
            *error = std::string("cannot set filter: ") + pcap_geterr(handle);
            return nullptr;
        }
    }
    return reader;
}

// A frame too short for its link header still comes back as kFrame and takes a number, but with
// length 0; rawData and rawLength then show what was captured.
CCaptureReader::Status CCaptureReader::Next(Frame* frame) {
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    int result = pcap_next_ex(m_handle, &header, &data);
    if (result == 0) return Status::kTimeout;
    // libpcap gives this same code at the end of a file and after pcap_breakloop, so both become
    // kEnd.
    if (result == PCAP_ERROR_BREAK) return Status::kEnd;
    if (result != 1) {
        std::string message = pcap_geterr(m_handle);
        // There is no separate return code for a file that ends inside a record, so the message
        // text decides. m_count has not moved yet and names the last complete frame.
        bool truncated = message.find("truncated") != std::string::npos;
        m_error = (truncated ? "truncated capture after frame " + std::to_string(m_count) + ": "
                             : "read error after frame " + std::to_string(m_count) + ": ") +
                  message;
        return truncated ? Status::kTruncated : Status::kError;
    }
    ++m_count;
    frame->number = m_count;
    frame->seconds = header->ts.tv_sec;
    // The unit holds for files because they are opened with microsecond precision, which makes
    // libpcap scale nanosecond captures down.
    frame->microseconds = static_cast<uint32_t>(header->ts.tv_usec);
    frame->wireLength = header->len;
    frame->rawData = data;
    frame->rawLength = header->caplen;
    frame->vlanTagsRemoved = 0;
    // An untagged Ethernet frame needs no copy: data and rawData are the same memory. A tagged one
    // has to be copied first, because removing the tag moves bytes.
    if (m_linkType == DLT_EN10MB && !HasVlanTag(data, header->caplen)) {
        frame->data = data;
        frame->length = header->caplen;
        return Status::kFrame;
    }
    NormalizeFrame(m_linkType, data, header->caplen, &m_buffer);
    frame->vlanTagsRemoved = RemoveVlanTags(&m_buffer);
    frame->data = m_buffer.data();
    frame->length = static_cast<uint32_t>(m_buffer.size());
    return Status::kFrame;
}

void CCaptureReader::Stop() {
    pcap_breakloop(m_handle);
}

uint64_t CCaptureReader::Position() const {
    if (m_live) return 0;
    FILE* file = pcap_file(m_handle);
    if (file == nullptr) return 0;
    long position = std::ftell(file);
    // A pipe has no position, so ftell answers -1 and the result is 0.
    return position < 0 ? 0 : static_cast<uint64_t>(position);
}

uint64_t CCaptureReader::CaptureDrops() const {
    pcap_stat statistics{};
    // m_live is tested first because libpcap keeps no statistics for a file. The sum below adds
    // the frames dropped by the interface to those dropped for lack of buffer space, widened first
    // so that it cannot wrap at 32 bits.
    if (!m_live || pcap_stats(m_handle, &statistics) != 0) return 0;
    return static_cast<uint64_t>(statistics.ps_drop) + statistics.ps_ifdrop;
}

bool CCaptureReader::SupportedLinkType(int linkType) {
    return linkType == DLT_EN10MB || linkType == DLT_LINUX_SLL || linkType == DLT_LINUX_SLL2 ||
           linkType == DLT_RAW || linkType == DLT_IPV4;
}

std::string CCaptureReader::LinkTypeName(int linkType) {
    const char* name = pcap_datalink_val_to_name(linkType);
    return std::to_string(linkType) + " (" + (name != nullptr ? name : "unknown") + ")";
}

bool CCaptureReader::NormalizeFrame(int linkType, const uint8_t* data, uint32_t length,
                                    std::vector<uint8_t>* out) {
    out->clear();
    switch (linkType) {
        case DLT_EN10MB:
            out->assign(data, data + length);
            return true;
        case DLT_LINUX_SLL:
            // packet type (2), hardware type (2), address length (2), address (8), protocol (2)
            if (length < kSllHeader) return false;
            // The address length is a 16-bit field in this header but a single byte in SLL2. With
            // any length other than 6 the source address becomes zeros.
            BuildEthernetFrame(CookedSource(data + 6, ReadBigEndian16(data + 4)), ReadBigEndian16(data + 14),
                               data + kSllHeader, length - kSllHeader, out);
            return true;
        case DLT_LINUX_SLL2:
            // protocol (2), reserved (2), interface (4), hardware type (2), packet type (1),
            // address length (1), address (8)
            if (length < kSll2Header) return false;
            BuildEthernetFrame(CookedSource(data + 12, data[11]), ReadBigEndian16(data), data + kSll2Header,
                               length - kSll2Header, out);
            return true;
        case DLT_RAW:
        case DLT_IPV4: {
            // Raw frames have no type field, so the IP version in the top four bits of the first
            // byte decides: 0x45 gives IPv4, 0x60 gives IPv6. An empty frame counts as IPv4.
            uint16_t type = length > 0 && (data[0] >> 4) == 6 ? kEtherTypeIpv6 : kEtherTypeIpv4;
            BuildEthernetFrame(nullptr, type, data, length, out);
            return true;
        }
        default:
            return false;
    }
}

bool CCaptureReader::HasVlanTag(const uint8_t* data, uint32_t length) {
    return length >= kEthernetHeader && IsVlanType(ReadBigEndian16(data + kAddresses));
}

uint32_t CCaptureReader::RemoveVlanTags(std::vector<uint8_t>* frame) {
    uint32_t removed = 0;
    // Asks for 18 bytes so that a full 14-byte header is left after the removal. A tagged frame of
    // 14 to 17 bytes therefore keeps its tag, as does a third tag in a longer one.
    while (removed < kMaxVlanTagsRemoved && frame->size() >= kEthernetHeader + kVlanTag &&
           HasVlanTag(frame->data(), static_cast<uint32_t>(frame->size()))) {
        // Cuts bytes 12 to 15, the tag's type and control field. The inner type moves up to offset
        // 12, where the next round looks for another tag.
        frame->erase(frame->begin() + kAddresses, frame->begin() + kAddresses + kVlanTag);
        ++removed;
    }
    return removed;
}
