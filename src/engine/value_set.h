// IdsValueSet: a growable array of distinct values with count and capacity. The port tables keep the
// application hashes of appOnly rules (32-bit values) and the distinct candidate arrays (pointers) in it.
// Storage comes from the global heap; it starts with room for 80 values and grows by 80 when full.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

template <typename T>
class IdsValueSet {
  public:
    static constexpr uint32_t kGrowth = 80;

    // Constant-initialised and trivially destructible: the owner returns the storage with Clear (a
    // rule set does when its port tables are released).
    constexpr IdsValueSet() = default;
    IdsValueSet(const IdsValueSet&) = delete;
    IdsValueSet& operator=(const IdsValueSet&) = delete;

    // Adds the value unless it is present; false only when the storage cannot grow.
    bool Add(T value) { return Contains(value) || Append(value); }

    // Adds a value the caller knows to be absent (a freshly allocated array), skipping the scan.
    bool Append(T value) {
        if (m_count == m_capacity && !Grow()) return false;
        m_values[m_count++] = value;
        return true;
    }

    bool Contains(T value) const {
        for (uint32_t i = 0; i < m_count; ++i) {
            if (m_values[i] == value) return true;
        }
        return false;
    }

    uint32_t Count() const { return m_count; }
    T At(uint32_t index) const { return m_values[index]; }

    // Empties the set and returns its storage to the heap.
    void Clear() {
        if (m_values != nullptr) platform::GlobalFree(m_values);
        m_values = nullptr;
        m_count = 0;
        m_capacity = 0;
    }

  private:
    bool Grow() {
        uint32_t capacity = m_capacity + kGrowth;
        T* values = static_cast<T*>(platform::GlobalAlloc(0, sizeof(T) * capacity));
        if (values == nullptr) return false;
        if (m_count != 0) std::memcpy(values, m_values, sizeof(T) * m_count);
        if (m_values != nullptr) platform::GlobalFree(m_values);
        m_values = values;
        m_capacity = capacity;
        return true;
    }

    T* m_values = nullptr;
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
};
