// Our stand-ins for the operating-system services the library calls: the global heap, critical
// sections, the millisecond tick count, the debugger break, debug-string output, socket start-up and
// address conversion. Everything the library needs from the platform passes through this one header,
// so that a Windows build can map it onto the real calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace platform {

// Global heap in fixed mode. Returns null when no block can be had.
void* GlobalAlloc(uint32_t flags, size_t bytes);
// Returns null on success, like the system call.
void* GlobalFree(void* block);
// Whether a block of `bytes` could be had now, asked of the system as for a large heap block (private,
// writable, committed) and given back at once, never touched; the heap test controls apply.
bool AddressSpaceAvailable(size_t bytes);

// Critical sections: a recursive lock, entered and left by the same thread.
struct CRITICAL_SECTION {
    std::recursive_mutex mutex;
};
void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

// Milliseconds since start-up, 32 bits, wrapping.
uint32_t GetTickCount();

// Raises a debugger break when a debugger is attached; does nothing otherwise.
void DebugBreak();

// Debug-string output: goes to the installed sink, silent while none is installed.
void OutputDebugStringA(const char* text);

// Windows Sockets start-up and clean-up. Start-up answers 0 on success.
struct WSADATA {
    uint16_t version;
    uint16_t highVersion;
};
int WSAStartup(uint16_t requestedVersion, WSADATA* data);
int WSACleanup();

// Dotted-quad text to an IPv4 address in network byte order; 0xFFFFFFFF for a malformed text.
uint32_t InetAddr(const char* dotted);
// IPv6 text (RFC 4291 forms, "::" and a dotted IPv4 tail included) to its 16 bytes; false when malformed.
bool InetPton6(const char* text, uint8_t address[16]);
// The 16 bytes of an IPv6 address as its shortest text; kInet6TextMax bytes hold any. False on failure.
constexpr size_t kInet6TextMax = 46;
bool InetNtop6(const uint8_t address[16], char* text, size_t size);
uint32_t NetToHost32(uint32_t value);
uint16_t NetToHost16(uint16_t value);
uint32_t HostToNet32(uint32_t value);
uint16_t HostToNet16(uint16_t value);

// ---- Controls for tests and for hosts that drive the library's clock ----------------------------
using DebugStringSink = void (*)(const char* text, void* context);
void SetDebugStringSink(DebugStringSink sink, void* context);

// Pins the tick count to a value (tests, capture replay); ClearTickCountOverride returns to the clock.
void SetTickCountForTest(uint32_t ticks);
void ClearTickCountOverride();

// Makes the next socket start-ups fail (true) or succeed again (false).
void SetSocketStartupFailureForTest(bool fail);
// Counts of socket start-ups and clean-ups seen, for life-cycle tests.
int SocketStartupCount();
int SocketCleanupCount();

// Makes every further global-heap allocation fail (true) or succeed again (false).
void SetHeapFailureForTest(bool fail);
// Makes global-heap requests above `bytes` fail, as under a memory cap; 0 lifts the limit.
void SetHeapBlockLimitForTest(size_t bytes);

}  // namespace platform
