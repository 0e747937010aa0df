// Thread-local match records: eight slots per thread, the least recently used one reused.
#include "pipe/match_records.h"

#include <atomic>

namespace {

constexpr int kSlots = 8;

struct ThreadRecords {
    MatchRecord slots[kSlots];
    uint64_t clock = 0;
};

thread_local ThreadRecords t_records;
std::atomic<uint64_t> s_pipeSerials{0};

}  // namespace

constinit thread_local MatchRecord* t_lastMatchRecord __attribute__((tls_model("initial-exec"))) = nullptr;
constinit thread_local uint64_t t_lastMatchSerial __attribute__((tls_model("initial-exec"))) = 0;

// The slots' lastUse is their last switch-to time, which orders them as their last use does (a
// thread's uses of one pipe between switches are contiguous).
MatchRecord& SwitchMatchRecord(uint64_t pipeSerial) {
    ThreadRecords& records = t_records;
    int chosen = 0;
    for (int i = 0; i < kSlots; ++i) {
        if (records.slots[i].pipeSerial == pipeSerial) {
            chosen = i;
            break;
        }
        if (records.slots[i].lastUse < records.slots[chosen].lastUse) chosen = i;
    }
    MatchRecord* slot = &records.slots[chosen];
    if (slot->pipeSerial != pipeSerial) *slot = MatchRecord{.pipeSerial = pipeSerial};
    slot->lastUse = ++records.clock;
    t_lastMatchRecord = slot;
    t_lastMatchSerial = pipeSerial;
    return *slot;
}

const MatchRecord* FindThreadMatchRecord(uint64_t pipeSerial) {
    for (const MatchRecord& slot : t_records.slots) {
        if (slot.pipeSerial == pipeSerial) return &slot;
    }
    return nullptr;
}

uint64_t NextPipeSerial() {
    return s_pipeSerials.fetch_add(1) + 1;
}
