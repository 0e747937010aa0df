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
// The slot used last, reached without a call into the dynamic linker on every frame: a thread that
// stays with one pipe finds its record here. (Two words of static TLS.)
thread_local MatchRecord* t_lastRecord __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local uint64_t t_lastSerial __attribute__((tls_model("initial-exec"))) = 0;
std::atomic<uint64_t> g_pipeSerials{0};

// Finds or takes the slot; the slots' lastUse is their last switch-to time, which orders them as
// their last use does (a thread's uses of one pipe between switches are contiguous).
MatchRecord& SwitchRecord(uint64_t pipeSerial) {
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
    t_lastRecord = slot;
    t_lastSerial = pipeSerial;
    return *slot;
}

}  // namespace

MatchRecord& ThreadMatchRecord(uint64_t pipeSerial) {
    if (t_lastSerial == pipeSerial) [[likely]]
        return *t_lastRecord;
    return SwitchRecord(pipeSerial);
}

const MatchRecord* FindThreadMatchRecord(uint64_t pipeSerial) {
    for (const MatchRecord& slot : t_records.slots) {
        if (slot.pipeSerial == pipeSerial) return &slot;
    }
    return nullptr;
}

uint64_t NextPipeSerial() {
    return g_pipeSerials.fetch_add(1) + 1;
}
