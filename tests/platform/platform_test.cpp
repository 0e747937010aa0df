// Platform stand-ins: tick count control, debug-string sink, socket start-up, address conversion.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An override is process-wide state, so the test clears it before it ends and the reads after that
// come from the real counter.
TEST(Platform, TickCountCanBePinnedAndWraps) {
    platform::SetTickCountForTest(0xFFFFFFF0u);
    EXPECT_EQ(platform::GetTickCount(), 0xFFFFFFF0u);
    platform::SetTickCountForTest(5);
    // Arithmetic is modulo 2^32: from 0xFFFFFFF0 it takes 16 ticks to reach 0 and 5 more to reach
    // 5, which gives 21.
    EXPECT_EQ(platform::GetTickCount() - 0xFFFFFFF0u, 21u);  // unsigned difference survives the wrap
    platform::ClearTickCountOverride();
    const uint32_t a = platform::GetTickCount();
    const uint32_t b = platform::GetTickCount();
    // The real count is unknown, so the two reads are compared only with each other. A clock that
    // ran backwards would give a huge unsigned difference and fail too.
    EXPECT_LE(b - a, 1000u);
}

// The context must be the vector registered with the sink. Each text is copied into a std::string,
// so the caller's buffer may go away afterwards.
void Collect(const char* text, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
}

TEST(Platform, DebugStringsGoToTheSinkOnly) {
    std::vector<std::string> lines;
    platform::OutputDebugStringA("silent");
    platform::SetDebugStringSink(Collect, &lines);
    platform::OutputDebugStringA("p2r mem: x\n");
    platform::OutputDebugStringA(nullptr);
    // The sink holds a pointer to the local vector, so it has to be detached before the vector is
    // destroyed.
    platform::SetDebugStringSink(nullptr, nullptr);
    platform::OutputDebugStringA("silent again");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "p2r mem: x\n");
}

TEST(Platform, SocketStartupCanBeMadeToFail) {
    platform::WSADATA data{};
    EXPECT_EQ(platform::WSAStartup(0x101, &data), 0);
    EXPECT_EQ(data.version, 0x101);
    platform::SetSocketStartupFailureForTest(true);
    EXPECT_NE(platform::WSAStartup(0x101, &data), 0);
    platform::SetSocketStartupFailureForTest(false);
    EXPECT_EQ(platform::WSACleanup(), 0);
}

TEST(Platform, AddressConversionIsNetworkOrder) {
    const uint32_t address = platform::InetAddr("10.1.2.3");
    // Looking at the bytes in memory checks the order without depending on the host: 10 must lie
    // at the lowest address.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[3], 3);
    EXPECT_EQ(platform::NetToHost32(address), 0x0A010203u);
    EXPECT_EQ(platform::InetAddr("255.255.255.255"), 0xFFFFFFFFu);
    // A failed parse gives the same value as the broadcast address above, so the result alone
    // can't tell the two apart.
    EXPECT_EQ(platform::InetAddr("not an address"), 0xFFFFFFFFu);
    EXPECT_EQ(platform::NetToHost16(platform::HostToNet16(0x1234)), 0x1234);
}

TEST(Platform, HeapFailureCanBeInjected) {
    void* block = platform::GlobalAlloc(0, 256);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(platform::GlobalFree(block), nullptr);
    platform::SetHeapFailureForTest(true);
    EXPECT_EQ(platform::GlobalAlloc(0, 256), nullptr);
    platform::SetHeapFailureForTest(false);
}

}  // namespace
