// Profile-store helpers shared by the model classes (see model_io.h).
#include "model/model_io.h"

#include <cstring>
#include <vector>

namespace model_io {

// Wraps the calls of the profile store so that model classes need not repeat size queries, buffers
// and result checks. Integer and byte reads pass through Classify, which counts a failure that is
// not a bad value as absent. Text takes two calls, a size query and then the read, and ImportText
// builds on them to fill a field or throw. CElement holds one open handle at a time and closes it
// before taking another. The functions on marked values change a value and its mark together, and
// StoreOrNone swaps a null store for one whose calls all fail.
ReadOutcome Classify(int32_t result) {
    if (result == DM_OK) return ReadOutcome::Stored;
    return IsBadValue(result) ? ReadOutcome::BadValue : ReadOutcome::Absent;
}

ReadOutcome ReadIntAttribute(IProfileDM* profile, DmHandle element, const char* name, int32_t* value) {
    // The store writes into a local, so the caller's value, often a default, survives a failed
    // read.
    int32_t read = 0;
    uint32_t size = sizeof(read);
    ReadOutcome outcome = Classify(profile->GetAttribute(element, 0, name, DM_TYPE_INT, &size, &read));
    if (outcome == ReadOutcome::Stored) *value = read;
    return outcome;
}

ReadOutcome ReadBytesAttribute(IProfileDM* profile, DmHandle element, const char* name, uint8_t* bytes,
                               uint32_t size) {
    // Starts zeroed and is copied out whole on success: if the store fills 4 of 16 bytes, the
    // caller gets those 4 and 12 zeros. On failure the caller's bytes stay as they were.
    std::vector<uint8_t> read(size);
    uint32_t capacity = size;
    ReadOutcome outcome =
        Classify(profile->GetAttribute(element, 0, name, DM_TYPE_BYTES, &capacity, read.data()));
    // The size test keeps memcpy away from the null pointers that an empty vector or a caller with
    // no bytes may supply.
    if (outcome == ReadOutcome::Stored && size != 0) std::memcpy(bytes, read.data(), size);
    return outcome;
}

uint32_t QueryTextAttributeSize(IProfileDM* profile, DmHandle element, const char* name,
                                int32_t* queryResult) {
    uint32_t size = 0;
    // A null buffer with size 0 asks only for the length. Because size starts at 0, a failing call
    // that leaves it alone reads as an empty text; queryResult lets the caller tell the two apart.
    int32_t result = profile->GetAttribute(element, 0, name, DM_TYPE_TEXT, &size, nullptr);
    if (queryResult != nullptr) *queryResult = result;
    return size;
}

TextAttribute ReadTextAttribute(IProfileDM* profile, DmHandle element, const char* name, bool readWhenEmpty) {
    TextAttribute attribute;
    attribute.size = QueryTextAttributeSize(profile, element, name, &attribute.queryResult);
    // With nothing to read, readDone is left unset, which separates a skipped read from one that
    // was tried and failed.
    if (attribute.size == 0 && !readWhenEmpty) return attribute;
    // one spare zero byte keeps the text terminated whatever the store writes
    std::vector<char> buffer(attribute.size + 1, '\0');
    // For a size of 5 the buffer has 6 bytes but the store is told 5, so the last zero is out of
    // its reach.
    uint32_t capacity = attribute.size;
    attribute.readResult = profile->GetAttribute(element, 0, name, DM_TYPE_TEXT, &capacity, buffer.data());
    attribute.readDone = true;
    if (attribute.readResult == DM_OK) attribute.text = buffer.data();
    return attribute;
}

int32_t WriteIntAttribute(IProfileDM* profile, DmHandle element, const char* name, int32_t value) {
    return profile->SetAttribute(element, 0, name, DM_TYPE_INT, sizeof(value), &value);
}

int32_t WriteBytesAttribute(IProfileDM* profile, DmHandle element, const char* name, const uint8_t* bytes,
                            uint32_t size) {
    return profile->SetAttribute(element, 0, name, DM_TYPE_BYTES, size, bytes);
}

int32_t WriteTextAttribute(IProfileDM* profile, DmHandle element, const char* name, const char* text) {
    // strlen cannot take null, so null is written as an empty text. The size passed on leaves out
    // the terminating zero: "UDP_PORT" goes out as 8.
    if (text == nullptr) text = "";
    return profile->SetAttribute(element, 0, name, DM_TYPE_TEXT, static_cast<uint32_t>(std::strlen(text)),
                                 text);
}

uint32_t QueryElementTextSize(IProfileDM* profile, DmHandle element) {
    uint32_t size = 0;
    profile->GetElementText(element, 0, DM_TYPE_TEXT, &size, nullptr);
    return size;
}

int32_t ReadElementText(IProfileDM* profile, DmHandle element, char* buffer, uint32_t capacity) {
    uint32_t size = capacity;
    int32_t result = profile->GetElementText(element, 0, DM_TYPE_TEXT, &size, buffer);
    // The buffer must have capacity + 1 bytes, since this zero lands just past the capacity told
    // to the store. It is written after a failed read too.
    buffer[capacity] = '\0';
    return result;
}

int32_t WriteElementText(IProfileDM* profile, DmHandle element, const char* text) {
    if (text == nullptr) text = "";
    return profile->SetElementText(element, 0, DM_TYPE_TEXT, static_cast<uint32_t>(std::strlen(text)), text);
}

// The store's call is made before Keep: as arguments of one call, the handle could be read first.
int32_t CElement::Keep(int32_t result, DmHandle handle) {
    // The callers have closed the old element by now, so after a failure the object holds no
    // handle and Close has nothing to do.
    if (result == DM_OK) m_handle = handle;
    return result;
}

int32_t CElement::Create(DmHandle parent, const char* name) {
    // Releases the element held so far, whose handle would otherwise be overwritten and never
    // closed. This lets one CElement serve several elements in turn.
    Close();
    DmHandle handle = DM_INVALID_HANDLE;
    const int32_t result = m_profile->CreateElement(parent, name, &handle);
    return Keep(result, handle);
}

int32_t CElement::Find(DmHandle parent, const char* name) {
    Close();
    DmHandle handle = DM_INVALID_HANDLE;
    uint32_t position = 0;
    const int32_t result = m_profile->FindChildElement(parent, 0, name, &position, &handle);
    return Keep(result, handle);
}

int32_t CElement::ChildAt(DmHandle parent, uint32_t index) {
    Close();
    DmHandle handle = DM_INVALID_HANDLE;
    const int32_t result = m_profile->GetChildAt(parent, index, &handle);
    return Keep(result, handle);
}

bool CElement::NameIs(const char* name, uint32_t capacity) const {
    std::vector<char> buffer(capacity + 1, '\0');
    uint32_t size = capacity;
    // The capacity must cover the expected name: "MacroZone" needs at least 9. A name that cannot
    // be read counts as no match.
    if (m_profile->GetElementName(m_handle, buffer.data(), &size) != DM_OK) return false;
    return std::strcmp(buffer.data(), name) == 0;
}

void CElement::Close() {
    if (m_handle == DM_INVALID_HANDLE) return;
    m_profile->CloseElement(m_handle);
    // Forgetting the handle makes a second Close do nothing instead of closing the same element
    // twice.
    m_handle = DM_INVALID_HANDLE;
}

namespace {

// Answers every call with "bad handle" and touches no output.
class CNoProfile : public IProfileDM {
  public:
    int32_t CloseElement(DmHandle) override { return DM_E_BAD_HANDLE; }
    int32_t CreateElement(DmHandle, const char*, DmHandle*) override { return DM_E_BAD_HANDLE; }
    int32_t GetElementName(DmHandle, char*, uint32_t*) override { return DM_E_BAD_HANDLE; }
    int32_t GetElementText(DmHandle, int32_t, int32_t, uint32_t*, char*) override { return DM_E_BAD_HANDLE; }
    int32_t SetElementText(DmHandle, int32_t, int32_t, uint32_t, const char*) override {
        return DM_E_BAD_HANDLE;
    }
    int32_t GetAttribute(DmHandle, int32_t, const char*, int32_t, uint32_t*, void*) override {
        return DM_E_BAD_HANDLE;
    }
    int32_t SetAttribute(DmHandle, int32_t, const char*, int32_t, uint32_t, const void*) override {
        return DM_E_BAD_HANDLE;
    }
    int32_t GetChildCount(DmHandle, int32_t, uint32_t*, int32_t) override { return DM_E_BAD_HANDLE; }
    int32_t FindChildElement(DmHandle, int32_t, const char*, uint32_t*, DmHandle*) override {
        return DM_E_BAD_HANDLE;
    }
    int32_t GetChildAt(DmHandle, uint32_t, DmHandle*) override { return DM_E_BAD_HANDLE; }
};

}  // namespace

IProfileDM* StoreOrNone(IProfileDM* profile) {
    // One stateless object serves all callers, who must not delete it. As it leaves outputs
    // untouched, helpers that preset theirs give a plain answer: ChildCount returns 0 for a null
    // store.
    static CNoProfile none;
    return profile != nullptr ? profile : &none;
}

bool ImportText(IProfileDM* profile, DmHandle element, const char* name, CInlineString* value,
                const char* file, const char* message) {
    TextAttribute attribute = ReadTextAttribute(profile, element, name);
    // Absent is tested before Read, so a missing attribute returns false and leaves the target
    // alone, while a failed read throws. Callers raise their mark only on true.
    if (attribute.Absent()) return false;
    if (!attribute.Read()) VORLANE_THROW(file, CInlineString(message));
    *value = attribute.text;
    return true;
}

int32_t GetMarkedText(const Marked<CInlineString>& value, CInlineString* out, const char* file,
                      const char* message) {
    if (out == nullptr) VORLANE_THROW(file, CInlineString(message));
    if (value.set == 0) {
        // Emptied so that a text variable reused for several fields, as in CMacro::CopyFrom, does
        // not keep the previous one.
        out->Empty();
        return -2;
    }
    *out = value.value;
    return 0;
}

int32_t GetMarkedId(const Marked<CInlineString>& id, char* buffer, const char* file, const char* nullMessage,
                    const char* badMessage) {
    if (buffer == nullptr) VORLANE_THROW(file, CInlineString(nullMessage));
    if (id.set == 0) {
        buffer[0] = '\0';
        return -2;
    }
    // The buffer must hold kIdLength + 1 bytes. This limit keeps the copy below, which includes
    // the terminating zero, inside it.
    if (id.value.GetLength() > kIdLength) VORLANE_THROW(file, CInlineString(badMessage));
    std::memcpy(buffer, id.value.c_str(), id.value.GetLength() + 1);
    return 0;
}

void SetMarkedId(Marked<CInlineString>* id, const char* source, const char* file, const char* badMessage) {
    if (source == nullptr) {
        id->value.Empty();
        id->set = 0;
        return;
    }
    // The length must match exactly, and the check comes before any change, so a rejected id
    // leaves the old one set.
    if (std::strlen(source) != kIdLength) VORLANE_THROW(file, CInlineString(badMessage));
    id->value = CInlineString(source);
    id->set = 1;
}

void SetMarkedText(Marked<CInlineString>* value, const CInlineString* source) {
    // Null clears the value and its mark, whereas an empty text is stored as a given value with
    // the mark at 1.
    if (source == nullptr) {
        value->value.Empty();
        value->set = 0;
        return;
    }
    value->value = CInlineString(*source);  // a copy first: source may be the value itself
    value->set = 1;
}

// Equal texts, ASCII letters compared without regard to case.
bool EqualIgnoringCase(const char* left, const char* right) {
    for (;; ++left, ++right) {
        const unsigned char a = static_cast<unsigned char>(*left);
        const unsigned char b = static_cast<unsigned char>(*right);
        // Folds to upper case by offset: 'b' is 98, and 98 - 97 + 65 gives 66, 'B'. Bytes outside
        // a to z compare unchanged.
        const unsigned char foldedA = (a >= 'a' && a <= 'z') ? a - 'a' + 'A' : a;
        const unsigned char foldedB = (b >= 'a' && b <= 'z') ? b - 'a' + 'A' : b;
        if (foldedA != foldedB) return false;
        // Reached only when both characters are equal, so a zero here ends both texts. "ab"
        // against "abc" has already failed by comparing 0 with 'C'.
        if (a == 0) return true;
    }
}

uint32_t ChildCount(IProfileDM* profile, DmHandle element) {
    uint32_t count = 0;
    // The result is ignored: a failed call that leaves count alone means no children, so import
    // loops simply do not run.
    profile->GetChildCount(element, 0, &count, 0);
    return count;
}

}  // namespace model_io
