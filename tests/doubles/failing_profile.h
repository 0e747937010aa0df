// CFailingProfile: an IProfileDM that forwards every call to another store but fails the calls a test
// chooses (an element that cannot be created, an attribute that cannot be written, a read that answers
// -104, ...). A failed call answers the chosen result without reaching the store or touching any output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vorlane/profile_dm.h"

enum class DmCall {
    Any,
    CloseElement,
    CreateElement,
    GetElementName,
    GetElementText,
    SetElementText,
    GetAttribute,
    SetAttribute,
    GetChildCount,
    FindChildElement,
    GetChildAt,
};

class CFailingProfile : public IProfileDM {
  public:
    explicit CFailingProfile(IProfileDM* store) : m_store(store) {}

    // Fails the occurrence-th call (counted from 1) among those that match call and name with result;
    // occurrence 0 fails every matching call. name is the element name of CreateElement and
    // FindChildElement and the attribute name of GetAttribute and SetAttribute; null matches any call.
    void FailCall(DmCall call, const char* name, int32_t result, uint32_t occurrence = 1);
    // Forgets every chosen failure.
    void Clear() { m_rules.clear(); }

    uint32_t CallCount() const { return m_calls; }        // calls seen, failed ones included
    uint32_t FailureCount() const { return m_failures; }  // calls answered with a chosen failure

    int32_t CloseElement(DmHandle handle) override;
    int32_t CreateElement(DmHandle parent, const char* name, DmHandle* handle) override;
    int32_t GetElementName(DmHandle handle, char* buffer, uint32_t* size) override;
    int32_t GetElementText(DmHandle handle, int32_t reserved, int32_t type, uint32_t* size,
                           char* buffer) override;
    int32_t SetElementText(DmHandle handle, int32_t reserved, int32_t type, uint32_t length,
                           const char* text) override;
    int32_t GetAttribute(DmHandle handle, int32_t reserved, const char* name, int32_t type, uint32_t* size,
                         void* buffer) override;
    int32_t SetAttribute(DmHandle handle, int32_t reserved, const char* name, int32_t type, uint32_t size,
                         const void* buffer) override;
    int32_t GetChildCount(DmHandle handle, int32_t reserved, uint32_t* count, int32_t reserved2) override;
    int32_t FindChildElement(DmHandle handle, int32_t reserved, const char* name, uint32_t* position,
                             DmHandle* child) override;
    int32_t GetChildAt(DmHandle handle, uint32_t index, DmHandle* child) override;

  private:
    struct Rule {
        DmCall call;
        bool anyName;
        std::string name;
        int32_t result;
        uint32_t occurrence;
        uint32_t seen;
    };

    // Counts the call against every rule; true (and *result) when one of them fails it.
    bool Fails(DmCall call, const char* name, int32_t* result);

    IProfileDM* m_store;
    std::vector<Rule> m_rules;
    uint32_t m_calls = 0;
    uint32_t m_failures = 0;
};
