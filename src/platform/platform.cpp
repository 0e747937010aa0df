// POSIX implementation of the platform stand-ins declared in platform.h.
#include "platform/platform.h"

#include <arpa/inet.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

// A host may supply the library's clock (a capture replay does): when the host program defines this
// function, the tick count comes from it instead of the system clock.
extern "C" __attribute__((weak)) uint32_t VorlaneHostTickCount(void);

namespace platform {
namespace {

std::atomic<bool> g_heapFails{false};
std::atomic<size_t> g_heapBlockLimit{0};  // 0: no limit
std::atomic<bool> g_socketStartupFails{false};
std::atomic<int> g_socketStartups{0};
std::atomic<int> g_socketCleanups{0};
std::atomic<bool> g_tickPinned{false};
std::atomic<uint32_t> g_pinnedTicks{0};
std::atomic<DebugStringSink> g_debugSink{nullptr};
std::atomic<void*> g_debugSinkContext{nullptr};

bool DebuggerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
    }
    return false;
}

}  // namespace

void* GlobalAlloc(uint32_t /*flags*/, size_t bytes) {
    if (g_heapFails.load()) return nullptr;
    if (const size_t limit = g_heapBlockLimit.load(); limit != 0 && bytes > limit) return nullptr;
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void* GlobalFree(void* block) {
    std::free(block);
    return nullptr;
}

void InitializeCriticalSection(CRITICAL_SECTION* /*section*/) {}
void EnterCriticalSection(CRITICAL_SECTION* section) {
    section->mutex.lock();
}
void LeaveCriticalSection(CRITICAL_SECTION* section) {
    section->mutex.unlock();
}
void DeleteCriticalSection(CRITICAL_SECTION* /*section*/) {}

uint32_t GetTickCount() {
    if (g_tickPinned.load()) return g_pinnedTicks.load();
    if (VorlaneHostTickCount != nullptr) return VorlaneHostTickCount();
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void DebugBreak() {
    if (DebuggerAttached()) raise(SIGTRAP);
}

void OutputDebugStringA(const char* text) {
    DebugStringSink sink = g_debugSink.load();
    if (sink != nullptr && text != nullptr) sink(text, g_debugSinkContext.load());
}

int WSAStartup(uint16_t requestedVersion, WSADATA* data) {
    if (g_socketStartupFails.load()) return 10091;  // the network subsystem is not ready
    ++g_socketStartups;
    if (data != nullptr) {
        data->version = requestedVersion;
        data->highVersion = 0x0202;
    }
    return 0;
}

int WSACleanup() {
    ++g_socketCleanups;
    return 0;
}

uint32_t InetAddr(const char* dotted) {
    in_addr address{};
    if (dotted == nullptr || inet_aton(dotted, &address) == 0) return 0xFFFFFFFFu;
    return address.s_addr;
}

uint32_t NetToHost32(uint32_t value) {
    return ntohl(value);
}
uint16_t NetToHost16(uint16_t value) {
    return ntohs(value);
}
uint32_t HostToNet32(uint32_t value) {
    return htonl(value);
}
uint16_t HostToNet16(uint16_t value) {
    return htons(value);
}

void SetDebugStringSink(DebugStringSink sink, void* context) {
    g_debugSinkContext.store(context);
    g_debugSink.store(sink);
}

void SetTickCountForTest(uint32_t ticks) {
    g_pinnedTicks.store(ticks);
    g_tickPinned.store(true);
}

void ClearTickCountOverride() {
    g_tickPinned.store(false);
}

void SetSocketStartupFailureForTest(bool fail) {
    g_socketStartupFails.store(fail);
}
int SocketStartupCount() {
    return g_socketStartups.load();
}
int SocketCleanupCount() {
    return g_socketCleanups.load();
}

void SetHeapFailureForTest(bool fail) {
    g_heapFails.store(fail);
}

void SetHeapBlockLimitForTest(size_t bytes) {
    g_heapBlockLimit.store(bytes);
}

}  // namespace platform
