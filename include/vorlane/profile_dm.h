// IProfileDM: the host's tree-shaped profile store (elements with a name, named attributes and a text),
// through which every configuration object imports and exports itself. Elements are reached by 32-bit
// handles; -6 is never a valid handle. Every operation answers 0 on success.
#pragma once

#include <cstdint>

using DmHandle = int32_t;

// Value types of attributes.
inline constexpr int32_t DM_TYPE_INT = 0;    // 32-bit integer, size 4
inline constexpr int32_t DM_TYPE_BYTES = 1;  // raw bytes
inline constexpr int32_t DM_TYPE_TEXT = 2;   // text; set without, read with the terminating zero

// Results that callers rely on.
inline constexpr int32_t DM_OK = 0;
inline constexpr int32_t DM_INVALID_HANDLE = -6;    // never a valid handle
inline constexpr int32_t DM_E_WRONG_TYPE = -104;    // the stored value has another type
inline constexpr int32_t DM_E_EMPTY_VALUE = -108;   // the value is empty
inline constexpr int32_t DM_CHILD_COUNT_OK = -110;  // the answer of a successful GetChildCount

// Further results of Vorlane's own stores (the XML profile store); callers treat them as "failed" or,
// for GetAttribute and FindChildElement, as "absent".
inline constexpr int32_t DM_E_BAD_HANDLE = -102;        // unknown or closed handle
inline constexpr int32_t DM_E_NOT_FOUND = -105;         // no such attribute or child element
inline constexpr int32_t DM_E_BUFFER_TOO_SMALL = -106;  // size in is below the need; size receives it
inline constexpr int32_t DM_E_BAD_ARGUMENT = -107;      // null pointer, bad XML name or type, second root
inline constexpr int32_t DM_E_BAD_INDEX = -109;         // child index not below the count

class IProfileDM {
  public:
    virtual ~IProfileDM() = default;

    // 1. Releases a handle from CreateElement, FindChildElement or GetChildAt.
    virtual int32_t CloseElement(DmHandle handle) = 0;
    // 2. Appends a new child element.
    virtual int32_t CreateElement(DmHandle parent, const char* name, DmHandle* handle) = 0;
    // 3. size in = buffer capacity including the terminating zero.
    virtual int32_t GetElementName(DmHandle handle, char* buffer, uint32_t* size) = 0;
    // 4. size 0 and no buffer: size receives the capacity needed (zero included).
    virtual int32_t GetElementText(DmHandle handle, int32_t reserved, int32_t type, uint32_t* size,
                                   char* buffer) = 0;
    // 5. length without the terminating zero.
    virtual int32_t SetElementText(DmHandle handle, int32_t reserved, int32_t type, uint32_t length,
                                   const char* text) = 0;
    // 6. Reads an attribute of the given type; see the result codes above.
    virtual int32_t GetAttribute(DmHandle handle, int32_t reserved, const char* name, int32_t type,
                                 uint32_t* size, void* buffer) = 0;
    // 7. Writes an attribute; texts are given with their length without the terminating zero.
    virtual int32_t SetAttribute(DmHandle handle, int32_t reserved, const char* name, int32_t type,
                                 uint32_t size, const void* buffer) = 0;
    // 8. A successful count answers DM_CHILD_COUNT_OK (-110).
    virtual int32_t GetChildCount(DmHandle handle, int32_t reserved, uint32_t* count, int32_t reserved2) = 0;
    // 9. First child with that name at or after *position; non-zero: no such child.
    virtual int32_t FindChildElement(DmHandle handle, int32_t reserved, const char* name, uint32_t* position,
                                     DmHandle* child) = 0;
    // 10. index 0 to count-1.
    virtual int32_t GetChildAt(DmHandle handle, uint32_t index, DmHandle* child) = 0;
};
