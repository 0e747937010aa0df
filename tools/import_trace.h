// CImportTrace: the XML store as the library's import sees it, remembering the last value the import
// read (or the child it looked for in vain), so that a failed import can name the element whose value
// the library refused and the XML line it stands on.
#pragma once

#include <cstdint>
#include <pugixml.hpp>
#include <string>

#include "vorlane/profile_dm.h"
#include "vorlane/xml_profile_store.h"

// The element of a profile that an import failure is about.
struct ImportPlace {
    pugi::xml_node node;   // the element whose value was read last; empty when none was
    std::string what;      // Name="value", the element's text, or the child element looked for
    std::string subject;   // "signature", "group", "macro", "application item", "application group", ""
    std::string name, id;  // the subject's Name (an application item's text) and Id
};

class CImportTrace : public IProfileDM {
  public:
    explicit CImportTrace(CXmlProfileStore& store) : m_store(store) {}

    // Where the import was when it failed.
    ImportPlace LastPlace() const;

    int32_t CloseElement(DmHandle handle) override { return m_store.CloseElement(handle); }
    int32_t CreateElement(DmHandle parent, const char* name, DmHandle* handle) override {
        return m_store.CreateElement(parent, name, handle);
    }
    int32_t GetElementName(DmHandle handle, char* buffer, uint32_t* size) override {
        return m_store.GetElementName(handle, buffer, size);
    }
    int32_t GetElementText(DmHandle handle, int32_t reserved, int32_t type, uint32_t* size,
                           char* buffer) override;
    int32_t SetElementText(DmHandle handle, int32_t reserved, int32_t type, uint32_t length,
                           const char* text) override {
        return m_store.SetElementText(handle, reserved, type, length, text);
    }
    int32_t GetAttribute(DmHandle handle, int32_t reserved, const char* name, int32_t type, uint32_t* size,
                         void* buffer) override;
    int32_t SetAttribute(DmHandle handle, int32_t reserved, const char* name, int32_t type, uint32_t size,
                         const void* buffer) override {
        return m_store.SetAttribute(handle, reserved, name, type, size, buffer);
    }
    int32_t GetChildCount(DmHandle handle, int32_t reserved, uint32_t* count, int32_t reserved2) override {
        return m_store.GetChildCount(handle, reserved, count, reserved2);
    }
    int32_t FindChildElement(DmHandle handle, int32_t reserved, const char* name, uint32_t* position,
                             DmHandle* child) override;
    int32_t GetChildAt(DmHandle handle, uint32_t index, DmHandle* child) override {
        return m_store.GetChildAt(handle, index, child);
    }

  private:
    enum class Read : uint8_t { kNone, kAttribute, kText, kMissingChild };

    void Remember(DmHandle handle, Read read, const char* name);

    CXmlProfileStore& m_store;
    pugi::xml_node m_node;
    Read m_read = Read::kNone;
    const char* m_name = nullptr;  // the model's attribute and element names are literals
};
