// FormatHex16: the text form of a file checksum.
#include "core/hex.h"

#include <cstdio>

CInlineString FormatHex16(const uint8_t* bytes) {
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02X", bytes[i]);
    return CInlineString(text);
}
