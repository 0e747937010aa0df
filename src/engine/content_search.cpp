// Content search (IdsMatchContentList) with its payload forms, their byte-position indices and the
// scratch buffers behind them (IdsEnsureBuffer, IdsFreeMatchBuffers), and the %-escape decoder
// (IdsHexPair). Every candidate position of a pattern is reached through the index, not by scanning.
#include "engine/content_search.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/debug_output.h"
#include "engine/match_trace.h"
#include "platform/platform.h"

namespace {

// Zero-length forms need no buffer; they point here.
const uint8_t s_emptyForm[1] = {0};

// One payload form with its index, ready to be searched.
struct PayloadForm {
    const uint8_t* bytes;
    int32_t length;
    const int32_t* first;  // 256 entries
    const int32_t* next;   // length entries
};

bool BuildIndex(IDS_MATCH_CONTEXT& match, uint32_t kind, const uint8_t* bytes, int32_t length) {
    IDS_PACKET& packet = match.packet;
    int32_t* first = packet.firstPosition[kind];
    for (int32_t& position : packet.firstPosition[kind]) position = -1;
    if (length == 0) {
        packet.nextPosition[kind] = nullptr;
        return true;
    }
    IDS_SCRATCH* buffer = &match.nextPositions[kind];
    if (!IdsEnsureBuffer(buffer, static_cast<uint32_t>(length) * 4)) return false;
    int32_t* next = reinterpret_cast<int32_t*>(buffer->data);
    for (int32_t i = length - 1; i >= 0; --i) {
        next[i] = first[bytes[i]];
        first[bytes[i]] = i;
    }
    packet.nextPosition[kind] = next;
    return true;
}

// Room for a form of `length` bytes; a zero-length form gets the shared empty one.
uint8_t* FormBuffer(IDS_MATCH_CONTEXT& match, uint32_t kind, int32_t length) {
    if (length == 0) return const_cast<uint8_t*>(s_emptyForm);
    IDS_SCRATCH* buffer = &match.formBytes[kind];
    return IdsEnsureBuffer(buffer, static_cast<uint32_t>(length)) ? buffer->data : nullptr;
}

// Folds `length` bytes into the buffer of `kind`; null when it cannot grow.
const uint8_t* MakeFolded(IDS_MATCH_CONTEXT& match, uint32_t kind, const uint8_t* source, int32_t length) {
    uint8_t* bytes = FormBuffer(match, kind, length);
    if (bytes == nullptr) return nullptr;
    const uint8_t* fold = match.rules->foldTable;
    for (int32_t i = 0; i < length; ++i) bytes[i] = fold[source[i]];
    if (!BuildIndex(match, kind, bytes, length)) return nullptr;
    return bytes;
}

bool StartsWithIgnoringCase(const uint8_t* bytes, int32_t length, const char* prefix) {
    int32_t n = static_cast<int32_t>(std::strlen(prefix));
    if (length < n) return false;
    for (int32_t i = 0; i < n; ++i) {
        uint8_t c = bytes[i];
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
        if (c != static_cast<uint8_t>(prefix[i])) return false;
    }
    return true;
}

bool IsHttpRequest(const uint8_t* payload, int32_t length) {
    return StartsWithIgnoringCase(payload, length, "GET ") ||
           StartsWithIgnoringCase(payload, length, "POST ") ||
           StartsWithIgnoringCase(payload, length, "PUT ") ||
           StartsWithIgnoringCase(payload, length, "HEAD ");
}

// The decoded form: %-escapes of a request turned into their bytes; any other payload stays as it is.
bool MakeDecoded(IDS_MATCH_CONTEXT& match) {
    IDS_PACKET& packet = match.packet;
    const uint8_t* payload = packet.payload;
    int32_t length = packet.payloadLength;
    const uint8_t* decoded = payload;
    int32_t decodedLength = length;
    if (IsHttpRequest(payload, length)) {
        uint8_t* out = FormBuffer(match, IDS_FORM_DECODED, length);
        if (out == nullptr) return false;
        int32_t o = 0;
        for (int32_t i = 0; i < length; ++o) {
            if (payload[i] == '%' && i + 2 < length) {
                out[o] = IdsHexPair(payload[i + 1], payload[i + 2]);
                i += 3;
            } else {
                out[o] = payload[i];
                i += 1;
            }
        }
        decoded = out;
        decodedLength = o;
    }
    if (!BuildIndex(match, IDS_FORM_DECODED, decoded, decodedLength)) return false;
    packet.decoded = decoded;
    packet.decodedLength = static_cast<uint32_t>(decodedLength);
    return true;
}

// Makes the form of `kind` for this packet unless it is there already.
// Inlined into the search even though the trace calls it too: the search's speed depends on it.
[[gnu::always_inline]] inline bool MakeForm(IDS_MATCH_CONTEXT& match, uint32_t kind, PayloadForm* form) {
    IDS_PACKET& packet = match.packet;
    switch (kind) {
        case IDS_FORM_RAW:
            if (!packet.rawIndexBuilt && !BuildIndex(match, kind, packet.payload, packet.payloadLength))
                return false;
            packet.rawIndexBuilt = true;
            form->bytes = packet.payload;
            form->length = packet.payloadLength;
            break;
        case IDS_FORM_FOLDED:
            if (packet.folded == nullptr)
                packet.folded = MakeFolded(match, kind, packet.payload, packet.payloadLength);
            if (packet.folded == nullptr) return false;
            form->bytes = packet.folded;
            form->length = packet.payloadLength;
            break;
        case IDS_FORM_DECODED:
            if (packet.decoded == nullptr && !MakeDecoded(match)) return false;
            form->bytes = packet.decoded;
            form->length = static_cast<int32_t>(packet.decodedLength);
            break;
        default:
            if (packet.decoded == nullptr && !MakeDecoded(match)) return false;
            if (packet.decodedFolded == nullptr) {
                packet.decodedFolded =
                    MakeFolded(match, kind, packet.decoded, static_cast<int32_t>(packet.decodedLength));
            }
            if (packet.decodedFolded == nullptr) return false;
            form->bytes = packet.decodedFolded;
            form->length = static_cast<int32_t>(packet.decodedLength);
            break;
    }
    form->first = packet.firstPosition[kind];
    form->next = packet.nextPosition[kind];
    return true;
}

// The lowest position q >= minimum of the byte `wanted` with form[q - j] = lead, walking on from the
// cursor (positions behind it were ruled out before); -1 if there is none.
int32_t NextPairPosition(const PayloadForm& form, int32_t* cursor, int64_t minimum, uint32_t j,
                         uint8_t lead) {
    int32_t q = *cursor;
    while (q != -1 && (q < minimum || form.bytes[int64_t{q} - j] != lead)) q = form.next[q];
    *cursor = q;
    return q;
}

// The leftmost occurrence of the pattern that starts at or behind `start` and ends before
// start + depth; -1 if there is none. The caller has ensured 1 <= n <= depth and start + depth <= L.
// Inlined like MakeForm.
[[gnu::always_inline]] inline int32_t FindInWindow(const PayloadForm& form, const uint8_t* pattern,
                                                   uint32_t n, int64_t start, int64_t depth) {
    int64_t windowEnd = start + depth;
    int32_t p = form.first[pattern[0]];
    while (p != -1 && p < start) p = form.next[p];
    if (p == -1) return -1;
    uint32_t j = 1;  // first pattern byte that differs from the first one, n if none
    while (j < n && pattern[j] == pattern[0]) ++j;
    int32_t pairCursor = j < n ? form.first[pattern[j]] : -1;
    for (;;) {
        if (p + int64_t{n} - 1 >= windowEnd) return -1;
        if (n == 1) return p;
        bool quick = form.bytes[p + 1] == pattern[1] && form.bytes[p + int64_t{n} - 1] == pattern[n - 1];
        if (quick && std::memcmp(form.bytes + p, pattern, n) == 0) return p;
        p = form.next[p];
        if (p == -1) return -1;
        if (!quick || j == n) continue;
        // Only the full comparison failed: jump to where the first byte and byte j both fit.
        int32_t q = NextPairPosition(form, &pairCursor, int64_t{p} + j, j, pattern[0]);
        if (q == -1) return -1;
        p = q - static_cast<int32_t>(j);
    }
}

// The window of an entry in a form of `formLength` bytes: its start and its length cut to the form
// (negative when it starts behind the form's end). An entry behind the first starts where the one
// before it ended (`carried`); the first one (carried -1) at its offset.
void EntryWindow(const IDS_CONTENT* entry, int64_t carried, int64_t formLength, int64_t* start,
                 int64_t* depth) {
    *start = carried >= 0                                    ? carried
             : (entry->windowFlags & IDS_WINDOW_OFFSET) != 0 ? int64_t{entry->offset}
                                                             : 0;
    *depth = (entry->windowFlags & IDS_WINDOW_DEPTH) != 0 ? int64_t{entry->depth} : formLength;
    if (*depth == 0) *depth = entry->length;
    if (*start + *depth > formLength) *depth = formLength - *start;
}

// Searches one entry in its form; on success `end` is the position behind the occurrence.
bool SearchEntry(IDS_MATCH_CONTEXT& match, const IDS_CONTENT* entry, int64_t carried, int64_t* end) {
    PayloadForm form;
    if (!MakeForm(match, IdsEntryForm(entry->flags), &form)) return false;
    int64_t n = entry->length;
    int64_t start = 0;
    int64_t depth = 0;
    EntryWindow(entry, carried, form.length, &start, &depth);
    if (n > depth) return false;
    if (n == 0) {  // an empty pattern is found at the window's start and reads nothing
        *end = start;
        return true;
    }
    int32_t p = FindInWindow(form, entry->pattern, entry->length, start, depth);
    if (p == -1) return false;
    *end = p + n;
    return true;
}

// Records why an entry of the list was not found: where the pattern lies instead, if anywhere in the form.
[[gnu::cold, gnu::noinline]] void TraceContentMiss(IDS_MATCH_CONTEXT& match, const IDS_CONTENT* first,
                                                   const IDS_CONTENT* entry, int64_t carried) {
    IDS_TRACE_STEP& step = match.trace->step;
    step.test = IDS_TEST_CONTENT;
    step.entry = 1;
    for (const IDS_CONTENT* before = first; before != entry; before = before->next) ++step.entry;
    step.form = IdsEntryForm(entry->flags);
    step.foundAt = -1;
    PayloadForm form;
    if (!MakeForm(match, step.form, &form)) {
        step.miss = IDS_MISS_NO_FORM;
        return;
    }
    int64_t start = 0;
    int64_t depth = 0;
    EntryWindow(entry, carried, form.length, &start, &depth);
    step.windowStart = start;
    step.windowEnd = start + (depth > 0 ? depth : 0);
    if (form.length == 0) {
        step.miss = IDS_MISS_NO_PAYLOAD;
        return;
    }
    int64_t n = entry->length;
    if (n == 0) {  // an empty pattern fails only in a window behind the form's end
        step.miss = IDS_MISS_WINDOW_BEHIND_END;
        return;
    }
    int32_t behind = start < form.length && n <= form.length - start
                         ? FindInWindow(form, entry->pattern, entry->length, start, form.length - start)
                         : -1;
    int32_t anywhere =
        n <= form.length ? FindInWindow(form, entry->pattern, entry->length, 0, form.length) : -1;
    bool carriedStart = entry != first;
    if (behind != -1) {
        step.miss = IDS_MISS_OUTSIDE_WINDOW;
        step.foundAt = behind;
    } else if (anywhere != -1 && (carriedStart || start < form.length)) {
        step.miss = IDS_MISS_BEFORE_START;
        step.foundAt = anywhere;
    } else if (start >= form.length) {
        step.miss = IDS_MISS_WINDOW_BEHIND_END;
    } else if (n > depth) {
        step.miss = IDS_MISS_WINDOW_TOO_SHORT;
    } else {
        step.miss = IDS_MISS_NOT_FOUND;
    }
}

// Records where an entry of the list was found: the occurrence ending at `end` in its form.
[[gnu::cold, gnu::noinline]] void TraceContentFound(IDS_MATCH_CONTEXT& match, const IDS_CONTENT* first,
                                                    const IDS_CONTENT* entry, int64_t end) {
    IDS_TRACE_FOUND found{};
    found.test = IDS_TEST_CONTENT;
    for (const IDS_CONTENT* before = first; before != entry->next; before = before->next) ++found.entry;
    found.form = IdsEntryForm(entry->flags);
    PayloadForm form;
    if (!MakeForm(match, found.form, &form)) return;  // made already: the entry was found in it
    found.start = end - entry->length;
    found.end = end;
    found.bytes = form.bytes;
    found.length = form.length;
    IdsTraceFound(match.trace, found);
}

}  // namespace

bool IdsMatchContentList(IDS_MATCH_CONTEXT& match, const IDS_CONTENT* first) {
    int64_t carried = -1;  // where the entry before ended: the start of the next one
    for (const IDS_CONTENT* entry = first; entry != nullptr; entry = entry->next) {
        int64_t end = 0;
        if (!SearchEntry(match, entry, carried, &end)) {
            if (match.trace != nullptr) TraceContentMiss(match, first, entry, carried);
            return false;
        }
        if (match.trace != nullptr) [[unlikely]]
            TraceContentFound(match, first, entry, end);
        carried = end;
    }
    return true;
}

bool IdsDecodedPayload(IDS_MATCH_CONTEXT& match, const uint8_t** bytes, int32_t* length) {
    IDS_PACKET& packet = match.packet;
    if (packet.decoded == nullptr && IsHttpRequest(packet.payload, packet.payloadLength) &&
        !MakeDecoded(match))
        return false;
    bool made = packet.decoded != nullptr;
    *bytes = made ? packet.decoded : packet.payload;
    *length = made ? static_cast<int32_t>(packet.decodedLength) : packet.payloadLength;
    return true;
}

bool IdsEnsureBuffer(IDS_SCRATCH* buffer, uint32_t n) {
    if (buffer->capacity > n) {
        buffer->size = n;
        return true;
    }
    uint64_t capacity = uint64_t{n} * 2;
    if (buffer->data != nullptr) platform::GlobalFree(buffer->data);
    buffer->data =
        capacity <= UINT32_MAX ? static_cast<uint8_t*>(platform::GlobalAlloc(0, capacity)) : nullptr;
    if (buffer->data == nullptr) {
        buffer->size = 0;
        buffer->capacity = 0;
        char message[64];
        std::snprintf(message, sizeof(message), "Vorlane: Fail to allocate memory! %" PRIu64, capacity);
        IdsEmitDebug(message);
        return false;
    }
    buffer->capacity = static_cast<uint32_t>(capacity);
    buffer->size = n;
    return true;
}

uint8_t IdsHexPair(uint8_t high, uint8_t low) {
    auto value = [](uint8_t c) -> uint32_t {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return c;
    };
    return static_cast<uint8_t>((value(high) * 16 + value(low)) % 256);
}

void IdsClearPayloadForms(IDS_PACKET* packet) {
    packet->folded = nullptr;
    packet->decoded = nullptr;
    packet->decodedLength = 0;
    packet->decodedFolded = nullptr;
    packet->rawIndexBuilt = false;
}

void IdsFreeMatchBuffers(IDS_MATCH_CONTEXT& match) {
    for (uint32_t kind = 0; kind < IDS_FORM_COUNT; ++kind) {
        for (IDS_SCRATCH* buffer : {&match.formBytes[kind], &match.nextPositions[kind]}) {
            if (buffer->data != nullptr) platform::GlobalFree(buffer->data);
            *buffer = IDS_SCRATCH{};
        }
    }
}
