// CContextTexts: fixed context texts for every match event.
#include "host/context_texts.h"

#include <utility>

// Hands out three stored texts on request and counts the requests. One mutex guards texts and
// counters together, so a pair is never mixed from two SetTexts calls. A request is counted even
// when it fails.
CContextTexts::CContextTexts(std::string text, std::string first, std::string second)
    : m_text(std::move(text)), m_first(std::move(first)), m_second(std::move(second)) {}

void CContextTexts::SetTexts(std::string text, std::string first, std::string second) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_text = std::move(text);
    m_first = std::move(first);
    m_second = std::move(second);
}

uint32_t CContextTexts::TextCalls() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_textCalls;
}

uint32_t CContextTexts::PairCalls() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_pairCalls;
}

int32_t CContextTexts::GetContextText(CInlineString* text) {
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_textCalls;
    if (text == nullptr) return -1;
    *text = m_text.c_str();
    return 0;
}

int32_t CContextTexts::GetContextTextPair(CInlineString* first, CInlineString* second) {
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_pairCalls;
    // Both targets are checked before either is written, so a failed call changes neither of them.
    if (first == nullptr || second == nullptr) return -1;
    *first = m_first.c_str();
    *second = m_second.c_str();
    return 0;
}
