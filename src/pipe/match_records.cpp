// Thread-local match records: eight slots per thread, the least recently used one reused.
#include "pipe/match_records.h"

#include <atomic>

namespace {

constexpr int kSlots = 8;

struct ThreadRecords {
    MatchRecord slots[kSlots];
    int last = 0;  // the slot used last: almost every frame of a thread goes to the same pipe
    uint64_t clock = 0;
};

thread_local ThreadRecords t_records;
std::atomic<uint64_t> g_pipeSerials{0};

}  // namespace

MatchRecord& ThreadMatchRecord(uint64_t pipeSerial) {
    ThreadRecords& records = t_records;
    ++records.clock;
    MatchRecord* slot = &records.slots[records.last];
    if (slot->pipeSerial != pipeSerial) {
        int chosen = 0;
        for (int i = 0; i < kSlots; ++i) {
            if (records.slots[i].pipeSerial == pipeSerial) {
                chosen = i;
                break;
            }
            if (records.slots[i].lastUse < records.slots[chosen].lastUse) chosen = i;
        }
        slot = &records.slots[chosen];
        if (slot->pipeSerial != pipeSerial) *slot = MatchRecord{.pipeSerial = pipeSerial};
        records.last = chosen;
    }
    slot->lastUse = records.clock;
    return *slot;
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
