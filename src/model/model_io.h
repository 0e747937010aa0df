// Profile-store helpers shared by the model classes: typed attribute reads and writes done the way every
// model object does them, element text, child lookup and enumeration through a handle guard that closes
// what it opened, the catch-report step of a container whose child failed, the containers' child import
// and deep copies, and the accessors of optional values with a set mark. A helper that throws names the
// file its caller passes.
#pragma once

#include <cstdint>
#include <memory>

#include "core/item_array.h"
#include "core/wex_throw.h"
#include "model/marked.h"
#include "vorlane/inline_string.h"
#include "vorlane/profile_dm.h"
#include "vorlane/wex_exception.h"

namespace model_io {

// -104 (wrong type) and -108 (empty value): the profile holds a value the object must reject.
inline bool IsBadValue(int32_t result) {
    return result == DM_E_WRONG_TYPE || result == DM_E_EMPTY_VALUE;
}

enum class ReadOutcome {
    Stored,    // result 0: the value was written
    Absent,    // any other result: the attribute counts as absent, the value is untouched
    BadValue,  // -104 or -108: the caller resets and throws
};

ReadOutcome Classify(int32_t result);

// GetAttribute(element, 0, name, 0, &size 4, value).
ReadOutcome ReadIntAttribute(IProfileDM* profile, DmHandle element, const char* name, int32_t* value);
// GetAttribute(element, 0, name, 1, &size, bytes) with size = the byte count.
ReadOutcome ReadBytesAttribute(IProfileDM* profile, DmHandle element, const char* name, uint8_t* bytes,
                               uint32_t size);

// An integer attribute read the way every model object reads one: a stored value goes to value (true);
// a bad value calls rejected, which resets the object and throws; an absent one leaves value as it is.
template <class Rejected>
bool ImportInt(IProfileDM* profile, DmHandle element, const char* name, int32_t* value, Rejected&& rejected) {
    switch (ReadIntAttribute(profile, element, name, value)) {
        case ReadOutcome::Stored:
            return true;
        case ReadOutcome::BadValue:
            rejected();
            return false;
        case ReadOutcome::Absent:
            break;
    }
    return false;
}

// A text attribute read in two steps: a size query (size 0, no buffer), then a read into a zero-filled
// buffer of exactly the size learned.
struct TextAttribute {
    int32_t queryResult = DM_OK;  // result of the size query
    uint32_t size = 0;            // size learned, terminating zero included; 0: absent
    int32_t readResult = DM_OK;   // result of the read
    bool readDone = false;        // whether the second read took place
    CInlineString text;           // the value when the read answered 0

    bool Absent() const { return !readDone; }
    bool Read() const { return readDone && readResult == DM_OK; }
};

// Size query and read; a size of 0 skips the read unless readWhenEmpty is set (the read then gets a
// buffer of capacity 0).
TextAttribute ReadTextAttribute(IProfileDM* profile, DmHandle element, const char* name,
                                bool readWhenEmpty = false);
// The size query alone: the size needed, terminating zero included (0 when the store gives none).
uint32_t QueryTextAttributeSize(IProfileDM* profile, DmHandle element, const char* name,
                                int32_t* queryResult = nullptr);

// SetAttribute(element, 0, name, 0, 4, &value).
int32_t WriteIntAttribute(IProfileDM* profile, DmHandle element, const char* name, int32_t value);
// SetAttribute(element, 0, name, 1, size, bytes).
int32_t WriteBytesAttribute(IProfileDM* profile, DmHandle element, const char* name, const uint8_t* bytes,
                            uint32_t size);
// SetAttribute(element, 0, name, 2, length without the zero, text); null writes the empty text.
int32_t WriteTextAttribute(IProfileDM* profile, DmHandle element, const char* name, const char* text);

// GetElementText size query: the size needed, terminating zero included (0 when there is no text).
uint32_t QueryElementTextSize(IProfileDM* profile, DmHandle element);
// GetElementText into buffer of capacity bytes (zero included). The buffer must hold capacity + 1 bytes
// so that the text stays terminated whatever the store writes.
int32_t ReadElementText(IProfileDM* profile, DmHandle element, char* buffer, uint32_t capacity);
// SetElementText(element, 0, 2, length without the zero, text); null writes the empty text.
int32_t WriteElementText(IProfileDM* profile, DmHandle element, const char* text);

// An element handle held by one scope: opened by Create, Find or ChildAt (only a result of 0 keeps a
// handle) and closed once, by Close or at the end of the scope.
class CElement {
  public:
    explicit CElement(IProfileDM* profile) : m_profile(profile) {}
    CElement(const CElement&) = delete;
    CElement& operator=(const CElement&) = delete;
    ~CElement() { Close(); }

    // CreateElement(parent, name, &handle).
    int32_t Create(DmHandle parent, const char* name);
    // FindChildElement(parent, 0, name, &position 0, &handle).
    int32_t Find(DmHandle parent, const char* name);
    // GetChildAt(parent, index, &handle).
    int32_t ChildAt(DmHandle parent, uint32_t index);
    // GetElementName into a buffer of capacity bytes; false when that fails or the name differs.
    bool NameIs(const char* name, uint32_t capacity) const;

    DmHandle Handle() const { return m_handle; }
    bool IsOpen() const { return m_handle != DM_INVALID_HANDLE; }
    void Close();

  private:
    int32_t Keep(int32_t result, DmHandle handle);

    IProfileDM* m_profile;
    DmHandle m_handle = DM_INVALID_HANDLE;
};

// GetChildCount(element, 0, &count, 0); the result is not looked at.
uint32_t ChildCount(IProfileDM* profile, DmHandle element);

// Runs operation; a CWexException it throws is reported to the debug output and deleted, and the
// answer is false. A container uses it where it replaces a child's failure with its own.
template <class Operation>
bool RunReported(Operation&& operation) {
    try {
        operation();
        return true;
    } catch (CWexException* caught) {
        IdsReportCaught(caught);
        return false;
    }
}

// The children a container imports: those named name (read into a buffer of nameCapacity bytes), or
// every child when name is null.
struct ChildFilter {
    const char* name = nullptr;
    uint32_t nameCapacity = 0;
};

// Imports the first count children of element, each into a new Item appended to items. A child that
// cannot be reached calls unreachable; a child whose import fails is reported, its handle closed, and
// failed called. Both reset the container and throw.
template <class Item, class Interface, class Unreachable, class Failed>
void ImportChildren(IProfileDM* profile, DmHandle element, uint32_t count, ChildFilter filter,
                    CItemArray<Interface>* items, Unreachable&& unreachable, Failed&& failed) {
    for (uint32_t index = 0; index < count; ++index) {
        auto item = std::make_unique<Item>();
        CElement child(profile);
        if (child.ChildAt(element, index) != DM_OK) {
            item.reset();
            unreachable();
            return;
        }
        if (filter.name != nullptr && !child.NameIs(filter.name, filter.nameCapacity)) continue;
        if (!RunReported([&] { item->Import(profile, child.Handle()); })) {
            item.reset();
            child.Close();
            failed();
            return;
        }
        child.Close();
        items->Append(item.get());
        item.release();
    }
}

// Inserts before index (an index not below the count appends) a new Item filled by CopyFrom(source);
// a failed copy adds nothing and its exception passes on.
template <class Item, class Interface>
void InsertCopy(CItemArray<Interface>* items, uint32_t index, Interface* source) {
    auto copy = std::make_unique<Item>();
    copy->CopyFrom(source);
    items->InsertAt(index, copy.get());
    copy.release();
}

// Appends a new Item filled by CopyFrom(sourceAt(index)) for each index below count. A copy that fails
// is reported and deleted, and the answer is false; the copies appended before it stay.
template <class Item, class Interface, class SourceAt>
bool AppendCopies(CItemArray<Interface>* items, uint32_t count, SourceAt&& sourceAt) {
    for (uint32_t index = 0; index < count; ++index) {
        auto copy = std::make_unique<Item>();
        if (!RunReported([&] { copy->CopyFrom(sourceAt(index)); })) return false;
        items->Append(copy.get());
        copy.release();
    }
    return true;
}

// The store an operation works on: a null profile is replaced by one that fails every call, so that a
// model operation handed null fails (or finds nothing) instead of dereferencing it.
IProfileDM* StoreOrNone(IProfileDM* profile);

// An optional text with its set mark, read the way every model object reads one: a text attribute that
// is present is stored in value (true); a failed read throws message, naming file, and keeps value.
bool ImportText(IProfileDM* profile, DmHandle element, const char* name, CInlineString* value,
                const char* file, const char* message);

// Getter of an optional text: a null out throws message, naming file; an unset text empties out and
// answers -2, a set one is copied to out (0).
int32_t GetMarkedText(const Marked<CInlineString>& value, CInlineString* out, const char* file,
                      const char* message);
// Setter of an optional text: null empties value and clears the mark, else value becomes a copy, marked.
void SetMarkedText(Marked<CInlineString>* value, const CInlineString* source);

// Characters of a signature or group identifier (128 bits as 32 hex characters).
constexpr uint32_t kIdLength = 32;

// Getter of an optional identifier into buffer (kIdLength characters and the zero): a null buffer
// throws nullMessage; an unset one empties buffer and answers -2; one longer than kIdLength (only an
// import can store it) throws badMessage. Both name file.
int32_t GetMarkedId(const Marked<CInlineString>& id, char* buffer, const char* file, const char* nullMessage,
                    const char* badMessage);
// Setter of an optional identifier: null empties id and clears the mark; a text of other than
// kIdLength characters throws badMessage, naming file; else id becomes a copy, marked.
void SetMarkedId(Marked<CInlineString>* id, const char* source, const char* file, const char* badMessage);

// Setter of an optional value: null gives value unsetValue and clears the mark, else value is *source,
// marked.
inline void SetMarkedValue(Marked<int32_t>* value, const int32_t* source, int32_t unsetValue) {
    value->value = source != nullptr ? *source : unsetValue;
    value->set = source != nullptr ? 1 : 0;
}

// Equal texts, ASCII letters compared without regard to case.
bool EqualIgnoringCase(const char* left, const char* right);

// "TRUE" for a non-zero flag, "FALSE" for 0.
inline const char* FlagText(int32_t value) {
    return value != 0 ? "TRUE" : "FALSE";
}

}  // namespace model_io
