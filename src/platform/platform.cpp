// POSIX implementation of the platform stand-ins declared in platform.h.
#include "platform/platform.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/mman.h>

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

std::atomic<bool> s_heapFails{false};
std::atomic<size_t> s_heapBlockLimit{0};  // 0: no limit
std::atomic<bool> s_socketStartupFails{false};
std::atomic<int> s_socketStartups{0};
std::atomic<int> s_socketCleanups{0};
std::atomic<bool> s_tickPinned{false};
std::atomic<uint32_t> s_pinnedTicks{0};
std::atomic<DebugStringSink> s_debugSink{nullptr};
std::atomic<void*> s_debugSinkContext{nullptr};

// Linux reports the tracer's process id in the "TracerPid:" line, with 0 for none. The offset 10
// skips that label, and atoi passes over the whitespace after it. If the file can't be read, the
// answer is false.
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
    if (s_heapFails.load()) return nullptr;
    // The limit itself is still allowed: with a limit of 4096, a request for 4096 bytes goes on to
    // malloc and one for 4097 gets null.
    if (const size_t limit = s_heapBlockLimit.load(); limit != 0 && bytes > limit) return nullptr;
    // malloc(0) may return null, which a caller would take for a full heap, so an empty request
    // asks for one byte.
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void* GlobalFree(void* block) {
    std::free(block);
    return nullptr;
}

bool AddressSpaceAvailable(size_t bytes) {
    if (s_heapFails.load()) return false;
    if (const size_t limit = s_heapBlockLimit.load(); limit != 0 && bytes > limit) return false;
    // mmap rejects a length of zero, so zero bytes answers false here, although GlobalAlloc grants
    // such a request.
    void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return false;
    munmap(mapping, bytes);
    return true;
}

// The mutex is constructed and destroyed with its struct, which leaves nothing to do here or in
// DeleteCriticalSection.
void InitializeCriticalSection(CRITICAL_SECTION* /*section*/) {}
void EnterCriticalSection(CRITICAL_SECTION* section) {
    section->mutex.lock();
}
void LeaveCriticalSection(CRITICAL_SECTION* section) {
    section->mutex.unlock();
}
void DeleteCriticalSection(CRITICAL_SECTION* /*section*/) {}

// A pinned value wins over the host's clock, and that over the system clock. The cast keeps the
// low 32 bits, so the count returns to 0 after 4294967296 ms, about 49.7 days.
uint32_t GetTickCount() {
    if (s_tickPinned.load()) return s_pinnedTicks.load();
    // The weak symbol's address is null unless the host program defines the function.
    if (VorlaneHostTickCount != nullptr) return VorlaneHostTickCount();
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void DebugBreak() {
    // Without a debugger, SIGTRAP's default action would end the process.
    if (DebuggerAttached()) raise(SIGTRAP);
}

void OutputDebugStringA(const char* text) {
    // Loaded once, so that the pointer tested is the pointer called.
    DebugStringSink sink = s_debugSink.load();
    if (sink != nullptr && text != nullptr) sink(text, s_debugSinkContext.load());
}

int WSAStartup(uint16_t requestedVersion, WSADATA* data) {
    if (s_socketStartupFails.load()) return 10091;  // the network subsystem is not ready
    ++s_socketStartups;
    if (data != nullptr) {
        data->version = requestedVersion;
        data->highVersion = 0x0202;
    }
    return 0;
}

int WSACleanup() {
    ++s_socketCleanups;
    return 0;
}

uint32_t InetAddr(const char* dotted) {
    in_addr address{};
    if (dotted == nullptr || inet_aton(dotted, &address) == 0) return 0xFFFFFFFFu;
    return address.s_addr;
}

bool InetPton6(const char* text, uint8_t address[16]) {
    return text != nullptr && inet_pton(AF_INET6, text, address) == 1;
}

bool InetNtop6(const uint8_t address[16], char* text, size_t size) {
    // inet_ntop also fails when `size` is too small for the text and its terminating zero.
    return inet_ntop(AF_INET6, address, text, static_cast<socklen_t>(size)) != nullptr;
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
    // Stored before the sink, so that a thread that sees a newly installed sink also finds its
    // context.
    s_debugSinkContext.store(context);
    s_debugSink.store(sink);
}

void SetTickCountForTest(uint32_t ticks) {
    // The value goes in before the flag, or a concurrent GetTickCount could return a stale count.
    s_pinnedTicks.store(ticks);
    s_tickPinned.store(true);
}

void ClearTickCountOverride() {
    s_tickPinned.store(false);
}

void SetSocketStartupFailureForTest(bool fail) {
    s_socketStartupFails.store(fail);
}
int SocketStartupCount() {
    return s_socketStartups.load();
}
int SocketCleanupCount() {
    return s_socketCleanups.load();
}

void SetHeapFailureForTest(bool fail) {
    s_heapFails.store(fail);
}

void SetHeapBlockLimitForTest(size_t bytes) {
    s_heapBlockLimit.store(bytes);
}

}  // namespace platform
