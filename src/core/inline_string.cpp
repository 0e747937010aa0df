// CInlineString: inline buffer for short texts, global-heap blocks in multiples of 256 bytes beyond.
#include "vorlane/inline_string.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace {

// The next multiple of 256 strictly above need (129..255 -> 256, 256 -> 512).
uint32_t HeapBlockSize(uint32_t need) {
    return ((need >> 8) + 1) << 8;
}

}  // namespace

// m_data points either at the object's own m_inline or at a heap block it owns. The destructor
// tells the two apart by address, so an object must never be copied byte by byte.
CInlineString::CInlineString() : m_data(m_inline), m_capacity(kInlineCapacity), m_length(0) {
    m_inline[0] = 0;
}

CInlineString::CInlineString(const char* text) : CInlineString() {
    CInlineString::Append(text);
}

CInlineString::CInlineString(const CInlineString& other) : CInlineString() {
    CInlineString::Append(other.m_data);
}

CInlineString::~CInlineString() {
    if (m_data != m_inline) platform::GlobalFree(m_data);
}

void CInlineString::Reserve(uint32_t need) {
    // need counts the terminating zero. Capacity only grows here; Empty is what goes back to the
    // inline buffer.
    if (need <= m_capacity) return;
    char* buffer = m_inline;
    uint32_t capacity = kInlineCapacity;
    if (need > kInlineCapacity) {
        capacity = HeapBlockSize(need);
        buffer = static_cast<char*>(platform::GlobalAlloc(0, capacity));
        // Thrown before any member changes, so the string keeps its old text when memory runs out.
        if (buffer == nullptr) throw std::bad_alloc();
    }
    // The terminating zero is not moved along; Append writes a new one right after this call.
    if (buffer != m_data) std::memmove(buffer, m_data, m_length);
    if (m_data != m_inline) platform::GlobalFree(m_data);
    m_data = buffer;
    m_capacity = capacity;
}

CInlineString& CInlineString::Append(const char* text) {
    if (text == nullptr || text[0] == 0) return *this;
    const uint32_t n = static_cast<uint32_t>(std::strlen(text));
    // Appending a text that lives inside this string (self-concatenation) must survive the move.
    if (text >= m_data && text < m_data + m_capacity) {
        // The copy has its own buffer, so the nested Append cannot take this branch again.
        CInlineString copy(text);
        return Append(copy.m_data);
    }
    Reserve(m_length + n + 1);
    std::memcpy(m_data + m_length, text, n + 1);
    m_length += n;
    return *this;
}

void CInlineString::Empty() {
    if (m_data != m_inline) platform::GlobalFree(m_data);
    m_data = m_inline;
    m_capacity = kInlineCapacity;
    m_length = 0;
    m_inline[0] = 0;
}

CInlineString& CInlineString::operator=(const char* text) {
    // Empty would free or clear the very bytes that text points to, so a piece of this string is
    // copied out first.
    if (text != nullptr && text >= m_data && text < m_data + m_capacity) {
        CInlineString copy(text);
        return *this = copy;
    }
    Empty();
    Append(text);
    return *this;
}

CInlineString& CInlineString::operator=(const CInlineString& other) {
    // Without this test, Empty would wipe the source before it is read.
    if (&other == this) return *this;
    Empty();
    Append(other.m_data);
    return *this;
}

CInlineString CInlineString::operator+(const char* text) const {
    CInlineString result(*this);
    result.Append(text);
    return result;
}

CInlineString CInlineString::operator+(const CInlineString& other) const {
    return *this + other.m_data;
}

CInlineString CInlineString::operator+(int32_t value) const {
    // The longest value, -2147483648, needs 11 characters and the zero.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", static_cast<int>(value));
    return *this + digits;
}

CInlineString CInlineString::operator+(char character) const {
    const char text[2] = {character, 0};
    return *this + text;
}
