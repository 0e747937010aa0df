// Match details for hosts that want more than ReportEvent carries: which signature matched (its Id,
// name, group and rule number) and the frame's own IPv4 addresses and ports.
#pragma once

#include <cstdint>

#include "vorlane/export.h"

class ITavTrafficPipeEx_IDS;

struct VorlaneMatchInfo {
    uint32_t ruleNumber;      // 1-based position of the signature: groups, then signatures, in order
    char signatureId[33];     // 32 hexadecimal digits; "" when the signature has no Id
    char signatureName[256];  // cut to 255 bytes when longer
    char groupName[256];      // the signature group's name, cut likewise
    uint8_t protocol;         // IP protocol number of the frame (6 TCP, 17 UDP, 1 ICMP)
    uint32_t sourceAddress;   // IPv4, network byte order, as in the frame
    uint32_t destinationAddress;
    uint16_t sourcePort;  // host byte order; 0 for ICMP
    uint16_t destinationPort;
};

// Fills *info with the match of the calling thread's last InspectPacket on this pipe; the record
// stays until that thread's next InspectPacket on the pipe. Answers 0 when *info was filled, 1 when
// there is no match to tell (that call matched nothing, the thread has not inspected with the pipe,
// or a new configuration was compiled since), -1 for a null argument or a pipe the library did not
// create. A thread keeps the records of its eight most recently used pipes.
VORLANE_API int32_t VorlaneGetMatchInfo(ITavTrafficPipeEx_IDS* pipe, VorlaneMatchInfo* info);
