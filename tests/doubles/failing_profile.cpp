// CFailingProfile: forwards to the wrapped store unless a chosen failure matches the call.
#include "doubles/failing_profile.h"

// Puts a decision in front of each call to the wrapped store: answer with a chosen failure or pass
// the arguments on unchanged. FailCall stores the rules, and each override asks Fails with its
// kind of call and the name it was given, if it has one. The rules keep their own counts from call
// to call, so the order of a test's calls decides which one fails. CloseElement differs from the
// rest in that it reaches the store either way.
void CFailingProfile::FailCall(DmCall call, const char* name, int32_t result, uint32_t occurrence) {
    m_rules.push_back(Rule{call, name == nullptr, name != nullptr ? name : "", result, occurrence, 0});
}

// Goes through all rules in the order they were added; the first one that is due supplies the
// result. The result is written only when true is returned.
bool CFailingProfile::Fails(DmCall call, const char* name, int32_t* result) {
    ++m_calls;
    bool failed = false;
    for (Rule& rule : m_rules) {
        if (rule.call != DmCall::Any && rule.call != call) continue;
        // A rule with a name never matches a call that passes null, and the null test also keeps
        // the string comparison from reading a null pointer.
        if (!rule.anyName && (name == nullptr || rule.name != name)) continue;
        // Counts even when an earlier rule has already failed this call. With two rules for the
        // same call, occurrences 1 and 2, the first call fails by the first rule and the second
        // call by the second.
        ++rule.seen;
        if (!failed && (rule.occurrence == 0 || rule.seen == rule.occurrence)) {
            failed = true;
            *result = rule.result;
        }
    }
    // Counts a failed call once, however many rules were due.
    if (failed) ++m_failures;
    return failed;
}

int32_t CFailingProfile::CloseElement(DmHandle handle) {
    int32_t result = 0;
    // a failed close still releases the handle, so that a test leaks nothing
    if (Fails(DmCall::CloseElement, nullptr, &result)) {
        m_store->CloseElement(handle);
        return result;
    }
    return m_store->CloseElement(handle);
}

int32_t CFailingProfile::CreateElement(DmHandle parent, const char* name, DmHandle* handle) {
    int32_t result = 0;
    if (Fails(DmCall::CreateElement, name, &result)) return result;
    return m_store->CreateElement(parent, name, handle);
}

int32_t CFailingProfile::GetElementName(DmHandle handle, char* buffer, uint32_t* size) {
    int32_t result = 0;
    // The name is an output here, so there is none to match: only rules without a name can fail
    // this call.
    if (Fails(DmCall::GetElementName, nullptr, &result)) return result;
    return m_store->GetElementName(handle, buffer, size);
}

int32_t CFailingProfile::GetElementText(DmHandle handle, int32_t reserved, int32_t type, uint32_t* size,
                                        char* buffer) {
    int32_t result = 0;
    if (Fails(DmCall::GetElementText, nullptr, &result)) return result;
    return m_store->GetElementText(handle, reserved, type, size, buffer);
}

int32_t CFailingProfile::SetElementText(DmHandle handle, int32_t reserved, int32_t type, uint32_t length,
                                        const char* text) {
    int32_t result = 0;
    // Only the handle is known here, so a test picks a particular write by its occurrence.
    if (Fails(DmCall::SetElementText, nullptr, &result)) return result;
    return m_store->SetElementText(handle, reserved, type, length, text);
}

int32_t CFailingProfile::GetAttribute(DmHandle handle, int32_t reserved, const char* name, int32_t type,
                                      uint32_t* size, void* buffer) {
    int32_t result = 0;
    if (Fails(DmCall::GetAttribute, name, &result)) return result;
    return m_store->GetAttribute(handle, reserved, name, type, size, buffer);
}

int32_t CFailingProfile::SetAttribute(DmHandle handle, int32_t reserved, const char* name, int32_t type,
                                      uint32_t size, const void* buffer) {
    int32_t result = 0;
    if (Fails(DmCall::SetAttribute, name, &result)) return result;
    return m_store->SetAttribute(handle, reserved, name, type, size, buffer);
}

int32_t CFailingProfile::GetChildCount(DmHandle handle, int32_t reserved, uint32_t* count,
                                       int32_t reserved2) {
    int32_t result = 0;
    if (Fails(DmCall::GetChildCount, nullptr, &result)) return result;
    return m_store->GetChildCount(handle, reserved, count, reserved2);
}

int32_t CFailingProfile::FindChildElement(DmHandle handle, int32_t reserved, const char* name,
                                          uint32_t* position, DmHandle* child) {
    int32_t result = 0;
    if (Fails(DmCall::FindChildElement, name, &result)) return result;
    return m_store->FindChildElement(handle, reserved, name, position, child);
}

int32_t CFailingProfile::GetChildAt(DmHandle handle, uint32_t index, DmHandle* child) {
    int32_t result = 0;
    // The index takes no part in matching. If a loop from index 0 makes the first matching calls,
    // occurrence 3 fails index 2.
    if (Fails(DmCall::GetChildAt, nullptr, &result)) return result;
    return m_store->GetChildAt(handle, index, child);
}
