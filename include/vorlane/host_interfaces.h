// The host's own components that the traffic pipe calls: the event log, the network table and the
// source of context texts. The host owns them; the pipe only calls them and never releases them.
#pragma once

#include <cstdint>

#include "vorlane/inline_string.h"

// 112-byte record handed by value to the event callback (layout is the host's business).
struct KEV_EVENT_LOG {
    uint32_t words[28];
};
static_assert(sizeof(KEV_EVENT_LOG) == 112, "KEV_EVENT_LOG crosses the interface as 112 bytes");

// Event log. Results are ignored.
class IOrvLog {
  public:
    virtual ~IOrvLog() = default;

    // Called once per matched packet with event code 206.
    virtual int32_t ReportEvent(uint32_t eventCode, uint32_t severity, const char* message,
                                uint32_t localAddress, uint32_t remoteAddress, uint32_t reserved6,
                                uint32_t protocol, uint32_t reserved8, uint32_t hostType, uint32_t hostValue1,
                                uint32_t hostValue2, uint32_t hostValue1Again, uint32_t hostValue2Again,
                                uint32_t reserved14, const char* appName, uint32_t reserved16,
                                uint32_t reserved17, const uint8_t* destinationHardwareAddress,
                                const uint8_t* sourceHardwareAddress, const char* contextText,
                                const char* contextTextFirst, const char* contextTextSecond) = 0;

    // Called with event code 401 when the matched signature asks for raw-traffic logging.
    virtual int32_t ReportTraffic(uint32_t eventCode, uint32_t localAddress, uint32_t remoteAddress,
                                  uint32_t reserved4, uint32_t localPort, uint32_t remotePort,
                                  uint32_t reserved7, const char* appName, const uint8_t* frame,
                                  int32_t frameLength, uint32_t direction, uint32_t dropped) = 0;
};

// The host's network table.
class INetPortManager {
  public:
    // Layout of the table the pipe hands over: packed entries of 1378 bytes.
    static constexpr uint32_t kEntrySize = 1378;
    static constexpr uint32_t kEntryCount = 64;
    static constexpr uint32_t kAddressCountOffset = 1242;  // 32-bit count of addresses
    static constexpr uint32_t kAddressPairsOffset = 1246;  // up to 16 pairs of 32-bit values
    static constexpr uint32_t kAddressPairs = 16;

    virtual ~INetPortManager() = default;

    // Fills up to size / kEntrySize entries; 0 means success and entryCount holds the filled entries.
    virtual int32_t GetNetworkTable(void* table, uint32_t size, uint32_t* entryCount, uint32_t* reserved,
                                    int32_t flag) = 0;
};

// Context texts that go unchanged into the last three arguments of ReportEvent. Results are ignored.
class ICalvoroData {
  public:
    virtual ~ICalvoroData() = default;

    virtual int32_t GetContextText(CInlineString* text) = 0;
    virtual int32_t GetContextTextPair(CInlineString* first, CInlineString* second) = 0;
};
