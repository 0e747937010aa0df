// CItemArray: the ordered list of owned model-object pointers that zones and groups keep.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

template <class Item>
class CItemArray {
  public:
    CItemArray() = default;
    CItemArray(const CItemArray&) = delete;
    CItemArray& operator=(const CItemArray&) = delete;
    ~CItemArray() { RemoveAll(); }

    uint32_t Count() const { return static_cast<uint32_t>(m_items.size()); }
    // The item at index, or null for an index not below the count.
    Item* At(uint32_t index) const { return index < m_items.size() ? m_items[index] : nullptr; }
    void Append(Item* item) { m_items.push_back(item); }
    // Inserts before index; an index not below the count appends.
    void InsertAt(uint32_t index, Item* item) {
        m_items.push_back(item);
        if (index < m_items.size() - 1) {
            std::rotate(m_items.begin() + index, m_items.end() - 1, m_items.end());
        }
    }
    // Deletes the item at index; later items move down by one. Out-of-range indices do nothing.
    void RemoveAt(uint32_t index) {
        if (index >= m_items.size()) return;
        Item* item = m_items[index];
        m_items.erase(m_items.begin() + index);
        delete item;
    }
    // Deletes every non-null item and leaves the array empty.
    void RemoveAll() {
        for (Item*& item : m_items) {
            if (item != nullptr) delete item;
            item = nullptr;
        }
        m_items.clear();
    }

  private:
    std::vector<Item*> m_items;
};
