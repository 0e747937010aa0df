// Once warm, the packet path allocates nothing: a pipe configured with the example profile inspects
// the frames of a few shared captures (web requests with SQL injection, browsing, DNS, ICMP) once, and
// again while every heap allocation of the process is counted (malloc and its kin, which operator new,
// the engine's heap and the prefilter's library all end in). The second pass must count none:
// prefilter scans, content search, regular expressions, link activation and match records included;
// and the same with IPv6 inspection on and the IPv6 twins of the frames offered too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "doubles/capture_frames.h"
#include "doubles/frames.h"
#include "doubles/profile_builder.h"
#include "doubles/programs.h"
#include "host/network_table.h"
#include "vorlane/vorlane.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORLANE_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORLANE_SANITIZED_HEAP 1
#endif

namespace {

std::atomic<bool> s_counting{false};
std::atomic<long> s_allocations{0};

void Count() {
    if (s_counting.load(std::memory_order_relaxed)) ++s_allocations;
}

}  // namespace

#if defined(VORLANE_SANITIZED_HEAP)
// The sanitizers own malloc; they call these hooks for every allocation and release (declared here:
// g++ ships the runtime without its header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
namespace {
void OnMalloc(const volatile void*, size_t) {
    Count();
}
void OnFree(const volatile void*) {}
[[maybe_unused]] const int s_hooks = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
}  // namespace
#else
// Without a sanitizer the binary's own malloc family takes every allocation and hands it to glibc.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);

void* malloc(size_t size) noexcept {
    Count();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) noexcept {
    Count();
    return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) noexcept {
    Count();
    return __libc_realloc(block, size);
}
void* memalign(size_t alignment, size_t size) noexcept {
    Count();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) noexcept {
    Count();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) noexcept {
    Count();
    *out = __libc_memalign(alignment, size);
    return *out != nullptr ? 0 : 12;  // ENOMEM
}
void free(void* block) noexcept {
    __libc_free(block);
}
}
#endif

namespace {

// A host log that keeps only counts: reporting allocates nothing.
class CCountingLog : public IOrvLog {
  public:
    int32_t ReportEvent(uint32_t, uint32_t, const char*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                        uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char*, uint32_t,
                        uint32_t, const uint8_t*, const uint8_t*, const char*, const char*,
                        const char*) override {
        ++events;
        return 0;
    }
    int32_t ReportTraffic(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const char*,
                          const uint8_t*, int32_t, uint32_t, uint32_t) override {
        ++traffic;
        return 0;
    }
    long events = 0;
    long traffic = 0;
};

struct Frame {
    std::vector<uint8_t> bytes;
    const char* app;
    int32_t direction;
};

std::vector<Frame> SharedFrames() {
    const struct {
        const char* capture;
        const char* app;
    } sources[] = {
        {"http-sqli-dvwa.pcap", "httpd.exe"}, {"http-browsing.pcap", "browser.exe"},
        {"http-uri-pct2e.pcap", "httpd.exe"}, {"dns-udp-queries.pcap", "resolver.exe"},
        {"icmp-echo-ping.pcap", nullptr},     {"mixed-8023-stp-http-dns.pcap", "httpd.exe"},
    };
    std::vector<Frame> frames;
    for (const auto& source : sources) {
        for (std::vector<uint8_t>& bytes :
             CaptureFrames(std::string(VORLANE_CAPTURES_DIR) + "/" + source.capture))
            frames.push_back({std::move(bytes), source.app, static_cast<int32_t>(frames.size() % 2)});
    }
    return frames;
}

class PacketAllocations : public testing::TestWithParam<bool> {};

TEST_P(PacketAllocations, NoneOnceWarm) {
    const bool ipv6 = GetParam();
    std::vector<Frame> frames = SharedFrames();
    ASSERT_GT(frames.size(), 100u) << "the shared captures are missing";
    if (ipv6) {
        const size_t ipv4Frames = frames.size();
        for (size_t i = 0; i < ipv4Frames; ++i) {
            std::vector<uint8_t> twin = Ipv6TwinOf(frames[i].bytes);
            if (!twin.empty()) frames.push_back({std::move(twin), frames[i].app, frames[i].direction});
        }
        ASSERT_GT(frames.size(), ipv4Frames + 100);
    }
    const std::string xml = ReadFile(std::string(VORLANE_SOURCE_DIR) + "/examples/profile.xml");
    ASSERT_FALSE(xml.empty());
    LibraryPtr library(ImportProfile(xml));
    CNetworkTable network;
    network.AddAddress(0x0100007F);
    CCountingLog log;
    ITavTrafficPipeEx_IDS* pipe = TavCreateTrafficPipeEx_IDS(nullptr, &log, &network, nullptr);
    ASSERT_NE(pipe, nullptr);
    ASSERT_EQ(VorlaneSetIpv6Inspection(pipe, ipv6 ? 1 : 0), 0);
    pipe->UseNewConfig(library.get());

    auto offerAll = [&] {
        int32_t failures = 0;
        for (const Frame& frame : frames) {
            int32_t verdict = 0, mark = 0;
            failures +=
                pipe->InspectPacket(frame.app, frame.bytes.data(), static_cast<int32_t>(frame.bytes.size()),
                                    frame.direction, 1, 2, &verdict, &mark) != 0;
        }
        return failures;
    };
    ASSERT_EQ(offerAll(), 0);  // warm: the scratch buffers grow to the largest frames
    const long warmEvents = log.events;
    ASSERT_GT(warmEvents, 0) << "the frames should match some rules";

    s_allocations = 0;
    s_counting = true;
    void* (*volatile allocate)(size_t) = std::malloc;  // not elided: the count must see it
    std::free(allocate(16));
    const long seen = s_allocations.exchange(0);
    const int32_t failures = offerAll();
    s_counting = false;
    EXPECT_EQ(failures, 0);
    EXPECT_GT(log.events, warmEvents) << "the second pass matches too";
    ASSERT_EQ(seen, 1) << "the allocation counter does not see the heap";
    EXPECT_EQ(s_allocations.load(), 0) << "allocations while inspecting " << frames.size() << " warm frames";
    TavDeleteTrafficPipeEx_IDS(pipe);
}

INSTANTIATE_TEST_SUITE_P(Ipv6, PacketAllocations, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                             return param.param ? "On" : "Off";
                         });

}  // namespace
