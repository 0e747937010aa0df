// Content search: decides whether all content entries of a rule occur in the packet's payload, in order.
// Works on up to four payload forms (as it is, upper-cased, HTTP-decoded, both), each made and indexed
// at most once per packet in scratch buffers that only grow and are reused across packets.
#pragma once

#include <cstdint>

#include "engine/packet.h"
#include "engine/rules.h"

// The payload form (IDS_FORM_*) a content entry with these flags is searched in.
inline uint32_t IdsEntryForm(uint32_t flags) {
    bool caseSensitive = (flags & IDS_CONTENT_CASE) != 0;
    bool http = (flags & IDS_CONTENT_HTTP) != 0;
    if (http) return caseSensitive ? IDS_FORM_DECODED : IDS_FORM_DECODED_FOLDED;
    return caseSensitive ? IDS_FORM_RAW : IDS_FORM_FOLDED;
}

// True if every entry of the list is found in match.packet (an empty list is true). Entries after the
// first are searched from the byte behind the previous entry's occurrence (their carried start, which
// lives in the search, not in the rule: the rules stay read-only).
bool IdsMatchContentList(IDS_MATCH_CONTEXT& match, const IDS_CONTENT* first);

// The decoded form of the packet's payload: a request's is made (and indexed) now unless it is there
// already, any other payload is its own decoded form. False when a scratch buffer cannot grow.
bool IdsDecodedPayload(IDS_MATCH_CONTEXT& match, const uint8_t** bytes, int32_t* length);

// Makes room for n bytes (grows to 2n when the capacity is not above n); false, with a debug line, when
// the heap has no block: the buffer is then empty.
bool IdsEnsureBuffer(IDS_SCRATCH* buffer, uint32_t n);

// The byte that '%' followed by these two bytes stands for: hexadecimal digits count their value, any
// other byte counts as itself, and the sum high x 16 + low is taken modulo 256.
uint8_t IdsHexPair(uint8_t high, uint8_t low);

// Marks every payload form of the packet absent (start of every packet).
void IdsClearPayloadForms(IDS_PACKET* packet);

// IdsFreeMatchBuffers (rules.h) releases the context's seven scratch buffers.
