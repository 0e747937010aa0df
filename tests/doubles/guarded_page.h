// Memory that ends at a page which cannot be read: bytes copied to its end sit right before the
// no-access page, so a read one byte past them faults, also inside libraries the sanitizers cannot see.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

class GuardedPage {
  public:
    GuardedPage() {
        m_pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* memory =
            mmap(nullptr, m_pageSize * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return;
        m_memory = static_cast<uint8_t*>(memory);
        if (mprotect(m_memory + m_pageSize, m_pageSize, PROT_NONE) != 0) {
            munmap(m_memory, m_pageSize * 2);
            m_memory = nullptr;
        }
    }
    ~GuardedPage() {
        if (m_memory != nullptr) munmap(m_memory, m_pageSize * 2);
    }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    // The bytes copied so that their last one is the page's last; null when they do not fit.
    const uint8_t* AtTheEnd(const std::vector<uint8_t>& bytes) {
        if (m_memory == nullptr || bytes.size() > m_pageSize) return nullptr;
        uint8_t* at = m_memory + m_pageSize - bytes.size();
        if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
        return at;
    }

  private:
    uint8_t* m_memory = nullptr;
    size_t m_pageSize = 0;
};
