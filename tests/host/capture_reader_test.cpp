// CCaptureReader: link-type normalisation, pcap and pcapng files, truncated files and the messages
// for files that are not captures.
#include "host/capture_reader.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A scratch file that is removed at the end of the test.
class ScratchFile {
  public:
    // The process id keeps test processes running at the same time apart, and the name separates
    // the files of one process. Only the path is built here; the file appears when something
    // writes to it.
    explicit ScratchFile(const std::string& name)
        : m_path(testing::TempDir() + "capture_reader_" + std::to_string(getpid()) + "_" + name) {}
    // If nothing was ever written, remove merely returns an error, which is ignored.
    ~ScratchFile() { std::remove(m_path.c_str()); }
    const std::string& Path() const { return m_path; }

    void Write(const Bytes& bytes) const {
        // The stream is closed when it goes out of scope, so the bytes are in the file before a
        // reader opens it.
        std::ofstream out(m_path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    Bytes Read() const {
        std::ifstream in(m_path, std::ios::binary);
        // The empty braces become a default-constructed iterator, which marks the end of the
        // stream.
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::string m_path;
};

// Writes frames of a link type with libpcap; frame i gets the time 1000 + i seconds and i microseconds.
void WritePcap(const std::string& path, int linkType, const std::vector<Bytes>& frames) {
    // A dead handle belongs to no device; it only supplies the link type and snapshot length for
    // the file header.
    pcap_t* dead = pcap_open_dead(linkType, 65535);
    pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
    // ASSERT macros return from the enclosing function without a value, so this helper has to be
    // void.
    ASSERT_NE(dumper, nullptr);
    for (size_t i = 0; i < frames.size(); ++i) {
        pcap_pkthdr header{};
        header.ts.tv_sec = static_cast<time_t>(1000 + i);
        header.ts.tv_usec = static_cast<suseconds_t>(i);
        // Equal lengths mark the frame as captured whole.
        header.caplen = header.len = static_cast<bpf_u_int32>(frames[i].size());
        // pcap_dump has the signature of a pcap_loop callback, which is why the dumper travels as
        // a u_char pointer.
        pcap_dump(reinterpret_cast<u_char*>(dumper), &header, frames[i].data());
    }
    // Closing the dumper flushes the buffered records, so the file can be read once this helper
    // returns.
    pcap_dump_close(dumper);
    pcap_close(dead);
}

void PutLe32(Bytes* out, uint32_t value) {
    // Lowest byte first: 28 is stored as 1C 00 00 00.
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A little-endian pcapng file: section header, one Ethernet interface, one enhanced packet per frame
// (timestamps in microseconds).
Bytes PcapngFile(const std::vector<Bytes>& frames, uint64_t firstMicroseconds) {
    Bytes file;
    // This block type reads the same in either byte order; the magic number two words later tells
    // the reader which order the section uses.
    PutLe32(&file, 0x0A0D0D0A);
    // 12 bytes for the type and the two length words, plus 16 for magic, version and the 8-byte
    // section length. The total is repeated at the end of the block and both copies must agree.
    PutLe32(&file, 28);
    PutLe32(&file, 0x1A2B3C4D);
    PutLe32(&file, 0x00000001);  // version 1.0
    PutLe32(&file, 0xFFFFFFFF);  // section length unknown
    PutLe32(&file, 0xFFFFFFFF);
    PutLe32(&file, 28);
    PutLe32(&file, 1);  // interface description
    // 12 bytes of framing plus 8 for the link type, reserved field and snapshot length.
    PutLe32(&file, 20);
    PutLe32(&file, 1);  // link type Ethernet, reserved 0
    PutLe32(&file, 65535);
    PutLe32(&file, 20);
    for (size_t i = 0; i < frames.size(); ++i) {
        // Packet data is padded to a multiple of four: 63 bytes become 64, while 60 stay 60. The
        // length fields keep the unpadded size, and only the block total includes the padding.
        uint32_t padded = static_cast<uint32_t>((frames[i].size() + 3) / 4 * 4);
        uint64_t time = firstMicroseconds + i;
        PutLe32(&file, 6);  // enhanced packet
        // 12 bytes of framing plus five words: interface, two time halves, captured length and
        // original length. A 63-byte frame therefore gives a block of 32 + 64 = 96 bytes.
        PutLe32(&file, 32 + padded);
        PutLe32(&file, 0);
        // The high half of the timestamp comes first even in a little-endian file, so the 64-bit
        // value cannot be written as one little-endian number.
        PutLe32(&file, static_cast<uint32_t>(time >> 32));
        PutLe32(&file, static_cast<uint32_t>(time));
        PutLe32(&file, static_cast<uint32_t>(frames[i].size()));
        PutLe32(&file, static_cast<uint32_t>(frames[i].size()));
        file.insert(file.end(), frames[i].begin(), frames[i].end());
        file.insert(file.end(), padded - frames[i].size(), 0);
        PutLe32(&file, 32 + padded);
    }
    return file;
}

// A bare IPv4 header: 0x45 means version 4 and five 32-bit words, and the total length field says
// 20. Its size is also the 802.3 length expected in the LLC case below.
const Bytes kIpv4Packet = {0x45, 0, 0, 20, 0, 1, 0, 0, 64, 17, 0, 0, 10, 0, 0, 1, 10, 0, 0, 2};

Bytes Concat(const Bytes& head, const Bytes& tail) {
    Bytes all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
}

TEST(CaptureReaderNormalize, CookedAndRawFramesGetAnEthernetHeader) {
    const Bytes source = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    // SLL: packet type, hardware type, address length 6, address (8 bytes), protocol
    const Bytes sll = {0, 0, 0, 1, 0, 6, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0, 0x08, 0x00};
    // Protocol 0x0004 marks an 802.2 LLC frame and is no EtherType, so the rebuilt header has to
    // carry the payload length instead, here 20.
    const Bytes sllLlc = {0, 0, 0, 1, 0, 6, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0, 0x00, 0x04};
    // SLL2: protocol, reserved, interface index, hardware type, packet type, address length, address
    const Bytes sll2 = {0x08, 0x00, 0, 0, 0, 0, 0, 2, 0, 1, 0, 6, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55, 0, 0};
    // Raw frames carry no protocol field; the version nibble 6 is what leads to type 0x86DD, so
    // four bytes are enough here.
    const Bytes ipv6 = {0x60, 0, 0, 0};
    struct Case {
        const char* name;
        int linkType;
        Bytes captured;
        Bytes source;
        uint16_t type;
        Bytes payload;
    } cases[] = {
        {"SLL IPv4", DLT_LINUX_SLL, Concat(sll, kIpv4Packet), source, 0x0800, kIpv4Packet},
        {"SLL 802.2 LLC becomes an 802.3 length", DLT_LINUX_SLL, Concat(sllLlc, kIpv4Packet), source, 20,
         kIpv4Packet},
        {"SLL2 IPv4", DLT_LINUX_SLL2, Concat(sll2, kIpv4Packet), source, 0x0800, kIpv4Packet},
        {"raw IPv4", DLT_RAW, kIpv4Packet, Bytes(6, 0), 0x0800, kIpv4Packet},
        {"IPv4 link type", DLT_IPV4, kIpv4Packet, Bytes(6, 0), 0x0800, kIpv4Packet},
        {"raw IPv6", DLT_RAW, ipv6, Bytes(6, 0), 0x86DD, ipv6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        ASSERT_TRUE(CCaptureReader::NormalizeFrame(c.linkType, c.captured.data(),
                                                   static_cast<uint32_t>(c.captured.size()), &out));
        ASSERT_EQ(out.size(), 14 + c.payload.size());
        // Cooked and raw captures do not record a destination address, so it is filled with zeros.
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), Bytes(6, 0));
        EXPECT_EQ(Bytes(out.begin() + 6, out.begin() + 12), c.source);
        // The type is in network byte order: 0x08, 0x00 gives 0x0800. The shift binds more tightly
        // than the OR.
        EXPECT_EQ(out[12] << 8 | out[13], c.type);
        EXPECT_EQ(Bytes(out.begin() + 14, out.end()), c.payload);
    }
}

TEST(CaptureReaderNormalize, CookedFrameShorterThanItsHeaderIsRefused) {
    // Filled beforehand, so the check for an empty result proves that a refusal clears the old
    // content.
    Bytes out = {1, 2, 3};
    // One byte less than the 16-byte SLL header.
    const Bytes shortSll(15, 0);
    EXPECT_FALSE(CCaptureReader::NormalizeFrame(DLT_LINUX_SLL, shortSll.data(), 15, &out));
    EXPECT_TRUE(out.empty());
    // One byte less than the 20-byte SLL2 header.
    const Bytes shortSll2(19, 0);
    EXPECT_FALSE(CCaptureReader::NormalizeFrame(DLT_LINUX_SLL2, shortSll2.data(), 19, &out));
    EXPECT_TRUE(out.empty());
}

TEST(CaptureReaderFile, ReadsPcapFramesWithNumbersAndTimes) {
    ScratchFile file("ethernet.pcap");
    // Different lengths and fill bytes make a swapped or repeated frame show up.
    const Bytes first(60, 0xAB), second(61, 0xCD);
    WritePcap(file.Path(), DLT_EN10MB, {first, second});
    std::string error;
    auto reader = CCaptureReader::OpenFile(file.Path(), &error);
    ASSERT_NE(reader, nullptr) << error;
    CCaptureReader::Frame frame;
    ASSERT_EQ(reader->Next(&frame), CCaptureReader::Status::kFrame);
    EXPECT_EQ(frame.number, 1u);
    EXPECT_EQ(Bytes(frame.data, frame.data + frame.length), first);
    EXPECT_EQ(frame.seconds, 1000);
    EXPECT_EQ(frame.microseconds, 0u);
    ASSERT_EQ(reader->Next(&frame), CCaptureReader::Status::kFrame);
    EXPECT_EQ(frame.number, 2u);
    EXPECT_EQ(frame.length, 61u);
    EXPECT_EQ(frame.seconds, 1001);
    EXPECT_EQ(frame.microseconds, 1u);
    EXPECT_EQ(reader->Next(&frame), CCaptureReader::Status::kEnd);
    // Once the end is reported, the position has reached the file size, so the two can be compared
    // as progress.
    EXPECT_EQ(reader->Position(), reader->FileSize());
}

TEST(CaptureReaderFile, ReadsCookedCapturesAsEthernet) {
    ScratchFile file("cooked.pcap");
    const Bytes sll = {0, 0, 0, 1, 0, 6, 1, 2, 3, 4, 5, 6, 0, 0, 0x08, 0x00};
    WritePcap(file.Path(), DLT_LINUX_SLL, {Concat(sll, kIpv4Packet)});
    std::string error;
    auto reader = CCaptureReader::OpenFile(file.Path(), &error);
    ASSERT_NE(reader, nullptr) << error;
    CCaptureReader::Frame frame;
    ASSERT_EQ(reader->Next(&frame), CCaptureReader::Status::kFrame);
    ASSERT_EQ(frame.length, 34u);
    EXPECT_EQ(frame.data[12], 0x08);
    EXPECT_EQ(Bytes(frame.data + 14, frame.data + 34), kIpv4Packet);
    // The wire length stays that of the recorded frame, 16 + 20 = 36, while the rebuilt frame has
    // 14 + 20 = 34 bytes.
    EXPECT_EQ(frame.wireLength, 36u);
}

TEST(CaptureReaderFile, ReadsPcapng) {
    ScratchFile file("frames.pcapng");
    // The value needs more than 32 bits, so both timestamp words matter. Divided by 1000000 it
    // gives 1767323045 seconds and a remainder of 6 microseconds.
    const uint64_t start = 1767323045000006ull;  // 2026-01-02T03:04:05.000006Z
    file.Write(PcapngFile({Bytes(60, 1), Bytes(63, 2)}, start));
    std::string error;
    auto reader = CCaptureReader::OpenFile(file.Path(), &error);
    ASSERT_NE(reader, nullptr) << error;
    CCaptureReader::Frame frame;
    ASSERT_EQ(reader->Next(&frame), CCaptureReader::Status::kFrame);
    EXPECT_EQ(frame.length, 60u);
    EXPECT_EQ(frame.seconds, 1767323045);
    EXPECT_EQ(frame.microseconds, 6u);
    ASSERT_EQ(reader->Next(&frame), CCaptureReader::Status::kFrame);
    EXPECT_EQ(frame.length, 63u);
    // Index 62 is the last real byte; the padding byte after it is not part of the frame.
    EXPECT_EQ(frame.data[62], 2);
    EXPECT_EQ(reader->Next(&frame), CCaptureReader::Status::kEnd);
}

TEST(CaptureReaderFile, TruncatedFileYieldsEveryCompleteFrameThenTheTruncation) {
    ScratchFile file("truncated.pcap");
    WritePcap(file.Path(), DLT_EN10MB, {Bytes(60, 1), Bytes(60, 2), Bytes(60, 3)});
    for (size_t cut : {size_t{30}, size_t{7}}) {  // inside the last frame's data, inside its header
        SCOPED_TRACE(cut);
        // The complete file is read afresh in each round, because resize cuts this copy.
        Bytes bytes = file.Read();
        ScratchFile shorter("truncated_" + std::to_string(cut) + ".pcap");
        // 24 bytes of file header, then two records of 16 + 60 bytes. A cut of 30 adds a full
        // record header and 30 data bytes, 222 in total; a cut of 7 adds only 7 header bytes, 183
        // in total.
        bytes.resize(24 + 2 * (16 + 60) + (cut == 7 ? 7 : 16 + cut));
        shorter.Write(bytes);
        std::string error;
        auto reader = CCaptureReader::OpenFile(shorter.Path(), &error);
        ASSERT_NE(reader, nullptr) << error;
        CCaptureReader::Frame frame;
        EXPECT_EQ(reader->Next(&frame), CCaptureReader::Status::kFrame);
        EXPECT_EQ(reader->Next(&frame), CCaptureReader::Status::kFrame);
        // Fill byte 2 shows that the frame just before the cut still arrives intact.
        EXPECT_EQ(frame.data[0], 2);
        EXPECT_EQ(reader->Next(&frame), CCaptureReader::Status::kTruncated);
        EXPECT_NE(reader->Error().find("truncated capture after frame 2"), std::string::npos)
            << reader->Error();
    }
}

TEST(CaptureReaderFile, FilesThatAreNoCapturesAreRefusedWithAReason) {
    ScratchFile text("notes.txt");
    text.Write(Bytes(100, 'x'));
    ScratchFile tiny("tiny.pcap");
    // The little-endian pcap magic and the start of the version: enough to be recognised as pcap,
    // but less than the 24-byte file header. The expected reason is therefore truncation, not an
    // unknown format.
    tiny.Write({0xD4, 0xC3, 0xB2, 0xA1, 2, 0});
    ScratchFile loopback("loopback.pcap");
    // A well-formed pcap file, so the link type alone is the ground for refusal.
    WritePcap(loopback.Path(), DLT_NULL, {Bytes(40, 0)});
    struct Case {
        std::string path;
        std::string reason;
    } cases[] = {
        {testing::TempDir() + "no-such-capture.pcap", "No such file or directory"},
        {testing::TempDir(), "is a directory"},
        {text.Path(), "not a pcap or pcapng capture"},
        {tiny.Path(), "truncated"},
        {loopback.Path(), "unsupported link type 0 (NULL)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_EQ(CCaptureReader::OpenFile(c.path, &error), nullptr);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(error.find(c.path), std::string::npos) << "the caller names the file: " << error;
    }
}

}  // namespace

namespace {

// An Ethernet header (addresses 1..12) with the given type words in front of the IPv4 packet.
Bytes TaggedFrame(const std::vector<uint16_t>& types) {
    Bytes frame;
    // Twelve distinct bytes, so removing a tag at the wrong offset would disturb the addresses
    // visibly.
    for (uint8_t i = 1; i <= 12; ++i) frame.push_back(i);
    // Each tag takes two words, its type and its control value, and the last word is the type of
    // the payload. {0x8100, 0x000A, 0x0800} becomes 81 00 00 0A 08 00, which is VLAN 10 carrying
    // IPv4.
    for (uint16_t type : types) {
        frame.push_back(static_cast<uint8_t>(type >> 8));
        frame.push_back(static_cast<uint8_t>(type));
    }
    return Concat(frame, kIpv4Packet);
}

TEST(CaptureReaderVlan, UpToTwoTagsAreRemovedAndTheFrameAsReadIsKept) {
    const Bytes untagged = TaggedFrame({0x0800});
    const struct {
        const char* name;
        Bytes frame;
        uint32_t removed;
        Bytes expected;
    } cases[] = {
        {"untagged", untagged, 0, untagged},
        {"802.1Q", TaggedFrame({0x8100, 0x000A, 0x0800}), 1, untagged},
        {"QinQ", TaggedFrame({0x88A8, 0x0064, 0x8100, 0x000A, 0x0800}), 2, untagged},
        {"old QinQ type", TaggedFrame({0x9100, 0x0064, 0x8100, 0x000A, 0x0800}), 2, untagged},
        {"three tags: the third stays", TaggedFrame({0x88A8, 1, 0x8100, 2, 0x8100, 3, 0x0800}), 2,
         TaggedFrame({0x8100, 3, 0x0800})},
    };
    // All cases share one capture, so the reading loop below must go through them in the order in
    // which they were written.
    std::vector<Bytes> frames;
    for (const auto& c : cases) frames.push_back(c.frame);
    ScratchFile file("vlan.pcap");
    WritePcap(file.Path(), DLT_EN10MB, frames);
    std::string error;
    auto reader = CCaptureReader::OpenFile(file.Path(), &error);
    ASSERT_NE(reader, nullptr) << error;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CCaptureReader::Frame frame;
        ASSERT_EQ(reader->Next(&frame), CCaptureReader::Status::kFrame);
        EXPECT_EQ(frame.vlanTagsRemoved, c.removed);
        EXPECT_EQ(Bytes(frame.data, frame.data + frame.length), c.expected);
        // The raw view keeps the tags: for QinQ it has 12 + 10 + 20 = 42 bytes, while the stripped
        // frame has 34.
        EXPECT_EQ(Bytes(frame.rawData, frame.rawData + frame.rawLength), c.frame);
    }
    // 15 bytes: two addresses, the tag type 0x8100 and a single byte of the control value.
    Bytes tooShort = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x81, 0x00, 0};
    EXPECT_EQ(CCaptureReader::RemoveVlanTags(&tooShort), 0u) << "a tag needs four bytes and a type behind it";
}

TEST(CaptureReaderFile, StandardInputIsReadForADash) {
    ScratchFile file("stdin.pcap");
    WritePcap(file.Path(), DLT_EN10MB, {Bytes(60, 0xAB)});
    // freopen redirects stdin of the whole process, and it stays redirected after this test.
    ASSERT_NE(std::freopen(file.Path().c_str(), "rb", stdin), nullptr);
    std::string error;
    auto reader = CCaptureReader::OpenFile("-", &error);
    ASSERT_NE(reader, nullptr) << error;
    CCaptureReader::Frame frame;
    EXPECT_EQ(reader->Next(&frame), CCaptureReader::Status::kFrame);
    EXPECT_EQ(reader->Next(&frame), CCaptureReader::Status::kEnd);
}

}  // namespace
