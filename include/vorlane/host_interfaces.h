// The host's own components that the traffic pipe calls: the event log, the network table and the
// source of context texts, with the codes the pipe hands them.
//
// Ownership and lifetimes: the host owns these three objects; the pipe keeps the pointers given to
// TavCreateTrafficPipeEx_IDS, only calls them and never releases them, so they must outlive the pipe.
// The context texts may be null (events then carry null texts). A null network table is accepted at
// creation, but the pipe then cannot learn the host's addresses: every UseNewConfig and every
// CheckAddressChange throws "Vorlane : pNetPortMgr is NULL", so such a pipe never holds rules; a host
// without a table of its own hands over one that fills no entry. Every text and byte pointer handed
// to a call is valid for that call only; copy what you keep.
//
// Threads: the pipe calls these objects on the thread that called the pipe (InspectPacket,
// CheckAddressChange, UseNewConfig), while it holds the pipe's lock, so no two of these calls overlap.
// They must not call back into the pipe or delete it.
//
// Byte order: every IPv4 address argument below (and every address in the network table) is the 32-bit
// value of the four address bytes as they stand in the IPv4 header, i.e. network byte order in memory
// (what inet_addr gives). Ports are in host byte order.
#pragma once

#include <cstdint>

#include "vorlane/inline_string.h"

// Event codes: the first argument of ReportEvent and of ReportTraffic.
inline constexpr uint32_t IDS_EVENT_MATCH = 206;        // ReportEvent: a frame matched a rule
inline constexpr uint32_t IDS_EVENT_RAW_TRAFFIC = 401;  // ReportTraffic: the matched frame itself

// Protocol codes of ReportEvent (its protocol argument). They are not the IP protocol numbers: a rule
// for TCP (IP protocol 6) is reported as 2, UDP (17) as 3, ICMP (1) as 4, anything else as 1.
inline constexpr uint32_t IDS_EVENT_PROTOCOL_OTHER = 1;
inline constexpr uint32_t IDS_EVENT_PROTOCOL_TCP = 2;
inline constexpr uint32_t IDS_EVENT_PROTOCOL_UDP = 3;
inline constexpr uint32_t IDS_EVENT_PROTOCOL_ICMP = 4;

// Host-type codes of ReportEvent (its hostType argument). They are not the signature's own host-type
// codes (SIGNATURE_HOST_ACTIVE 1, SIGNATURE_HOST_PASSIVE 2 of vorlane/ids_signature.h): a PASSIVE
// signature is reported as 1, an ACTIVE one as 2, any other (or one whose host type cannot be read) as 0.
inline constexpr uint32_t IDS_EVENT_HOST_OTHER = 0;
inline constexpr uint32_t IDS_EVENT_HOST_PASSIVE = 1;
inline constexpr uint32_t IDS_EVENT_HOST_ACTIVE = 2;

// Direction codes of ReportTraffic (its direction argument), from the direction InspectPacket was given.
inline constexpr uint32_t IDS_TRAFFIC_RECEIVED = 1;  // InspectPacket's direction was not 0
inline constexpr uint32_t IDS_TRAFFIC_SENT = 2;      // InspectPacket's direction was 0

// 112-byte record handed by value to the event callback (layout is the host's business).
struct KEV_EVENT_LOG {
    uint32_t words[28];
};
static_assert(sizeof(KEV_EVENT_LOG) == 112, "KEV_EVENT_LOG crosses the interface as 112 bytes");

// Event log. Results are ignored.
class IOrvLog {
  public:
    virtual ~IOrvLog() = default;

    // Called once per matched packet with IDS_EVENT_MATCH. severity: the signature's, 7 for one above 20.
    // message: the rule's msg (may be null). localAddress, remoteAddress: the frame's IPv4 source and
    // destination (network byte order), the source being local when InspectPacket's direction was 0.
    // protocol: IDS_EVENT_PROTOCOL_*; hostType: IDS_EVENT_HOST_*. hostValue1 and hostValue2 are
    // InspectPacket's, each given twice. appName: InspectPacket's (may be null). The two hardware
    // addresses point at the frame's first 6 and next 6 bytes. The three context texts are those of the
    // ICalvoroData (null pointers without one). reserved6, 8, 16 and 17 are 0, reserved14 is 1.
    virtual int32_t ReportEvent(uint32_t eventCode, uint32_t severity, const char* message,
                                uint32_t localAddress, uint32_t remoteAddress, uint32_t reserved6,
                                uint32_t protocol, uint32_t reserved8, uint32_t hostType, uint32_t hostValue1,
                                uint32_t hostValue2, uint32_t hostValue1Again, uint32_t hostValue2Again,
                                uint32_t reserved14, const char* appName, uint32_t reserved16,
                                uint32_t reserved17, const uint8_t* destinationHardwareAddress,
                                const uint8_t* sourceHardwareAddress, const char* contextText,
                                const char* contextTextFirst, const char* contextTextSecond) = 0;

    // Called after ReportEvent with IDS_EVENT_RAW_TRAFFIC when the matched signature's action asks for
    // raw-traffic logging, for TCP, UDP and ICMP rules. Addresses as in ReportEvent; ports in host byte
    // order (0 for ICMP). direction: IDS_TRAFFIC_SENT or IDS_TRAFFIC_RECEIVED. dropped: 1 when the
    // verdict is IDS_VERDICT_DROP, else 0. reserved4 is 0, reserved7 is 1.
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
    // The first value of each address pair is an IPv4 address in network byte order (0: none). Called
    // by UseNewConfig and CheckAddressChange.
    virtual int32_t GetNetworkTable(void* table, uint32_t size, uint32_t* entryCount, uint32_t* reserved,
                                    int32_t flag) = 0;
};

// Context texts that go unchanged into the last three arguments of ReportEvent. Results are ignored.
// Called once per match, before ReportEvent.
class ICalvoroData {
  public:
    virtual ~ICalvoroData() = default;

    virtual int32_t GetContextText(CInlineString* text) = 0;
    virtual int32_t GetContextTextPair(CInlineString* first, CInlineString* second) = 0;
};
