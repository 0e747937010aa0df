// The last match of each pipe on each thread, kept for VorlaneGetMatchInfo: a few fixed slots per
// thread, keyed by the pipe's serial number (never reused, unlike its address), so that recording a
// frame allocates nothing.
#pragma once

#include <cstdint>

struct MatchRecord {
    uint64_t pipeSerial = 0;    // 0: the slot is free
    uint64_t configSerial = 0;  // the pipe's configuration when the match was recorded
    uint64_t lastUse = 0;
    bool matched = false;
    uint32_t ruleNumber = 0;
    uint8_t protocol = 0;
    uint32_t sourceAddress = 0;
    uint32_t destinationAddress = 0;
    uint16_t sourcePort = 0;
    uint16_t destinationPort = 0;
    uint8_t ipVersion = 0;
    uint8_t source[16] = {};  // the frame's addresses (IPv4: 4 bytes, then zeros)
    uint8_t destination[16] = {};
};

// The calling thread's last used slot and its pipe, in two words of static TLS so that every frame
// reaches its record without a call into the dynamic linker.
extern constinit thread_local MatchRecord* t_lastMatchRecord __attribute__((tls_model("initial-exec")));
extern constinit thread_local uint64_t t_lastMatchSerial __attribute__((tls_model("initial-exec")));

// Finds or takes the slot of the pipe (the least recently used one when the pipe has none yet).
MatchRecord& SwitchMatchRecord(uint64_t pipeSerial);

// The calling thread's record of the pipe.
inline MatchRecord& ThreadMatchRecord(uint64_t pipeSerial) {
    if (t_lastMatchSerial == pipeSerial) [[likely]]
        return *t_lastMatchRecord;
    return SwitchMatchRecord(pipeSerial);
}
// The calling thread's record of the pipe, or null when the thread holds none.
const MatchRecord* FindThreadMatchRecord(uint64_t pipeSerial);
// A serial number for a new pipe (from 1, process-wide).
uint64_t NextPipeSerial();
