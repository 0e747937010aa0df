// FormatHex16: 16 bytes as 32 upper-case hexadecimal characters, byte 0 first.
#pragma once

#include <cstdint>

#include "vorlane/inline_string.h"

CInlineString FormatHex16(const uint8_t* bytes);
