// CContextTexts: a source of context texts (ICalvoroData) that answers every request with the same
// three texts, set at construction or later. The pipe passes them into the last three arguments of
// each match event. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "vorlane/host_interfaces.h"

class CContextTexts : public ICalvoroData {
  public:
    CContextTexts() = default;
    CContextTexts(std::string text, std::string first, std::string second);
    ~CContextTexts() override = default;
    CContextTexts(const CContextTexts&) = delete;
    CContextTexts& operator=(const CContextTexts&) = delete;

    void SetTexts(std::string text, std::string first, std::string second);
    // Number of GetContextText and GetContextTextPair calls so far.
    uint32_t TextCalls() const;
    uint32_t PairCalls() const;

    // Writes the first text.
    int32_t GetContextText(CInlineString* text) override;
    // Writes the second and the third text.
    int32_t GetContextTextPair(CInlineString* first, CInlineString* second) override;

  private:
    mutable std::mutex m_mutex;
    std::string m_text;
    std::string m_first;
    std::string m_second;
    uint32_t m_textCalls = 0;
    uint32_t m_pairCalls = 0;
};
