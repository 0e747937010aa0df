// CInlineString: the text type of the whole library. Texts of up to 127 characters live in the object
// itself; longer ones grow onto the global heap in blocks of multiples of 256 bytes.
#pragma once

#include <cstdint>

#include "vorlane/export.h"

class VORLANE_API CInlineString final {
  public:
    static constexpr uint32_t kInlineCapacity = 128;

    CInlineString();
    CInlineString(const char* text);  // NOLINT: implicit, texts convert freely
    CInlineString(const CInlineString& other);
    ~CInlineString();

    // Appends a zero-terminated text; null or "" changes nothing. Throws std::bad_alloc when the heap
    // cannot supply a larger block (the text is then unchanged).
    virtual CInlineString& Append(const char* text);
    // Frees a heap block and returns to the empty inline text.
    virtual void Empty();

    CInlineString& operator=(const char* text);
    CInlineString& operator=(const CInlineString& other);

    // Concatenation: a new string, the left operand unchanged.
    CInlineString operator+(const char* text) const;
    CInlineString operator+(const CInlineString& other) const;
    CInlineString operator+(int32_t value) const;  // decimal
    CInlineString operator+(char character) const;

    const char* c_str() const { return m_data; }
    uint32_t GetLength() const { return m_length; }
    uint32_t GetCapacity() const { return m_capacity; }
    bool IsEmpty() const { return m_length == 0; }
    bool UsesInlineBuffer() const { return m_data == m_inline; }

  private:
    void Reserve(uint32_t need);

    char m_inline[kInlineCapacity];
    char* m_data;
    uint32_t m_capacity;
    uint32_t m_length;
};
