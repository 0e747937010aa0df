// Helpers shared by the model tests: a profile parsed from an XML string with handles on its elements,
// export of an object into a fresh profile as compact XML, catching a thrown CWexException as text,
// capturing debug lines, and setting the process-wide profile version for one test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/shared_state.h"
#include "vorlane/traffic_pipe.h"
#include "vorlane/wex_exception.h"
#include "vorlane/xml_profile_store.h"

// A profile held in an XML store. Element() hands out handles that the fixture closes at its end, so
// that ExtraHandles() counts only what the code under test left open.
class TestProfile {
  public:
    explicit TestProfile(const std::string& xml = "<IdsSignatureLib/>") { store.LoadString(xml, "test.xml"); }
    ~TestProfile() {
        for (DmHandle handle : m_handles) store.CloseElement(handle);
    }

    // The first element on a slash-separated path below the document ("IdsSignatureLib/IdsSignature").
    DmHandle Element(const std::string& path) {
        DmHandle current = store.DocumentHandle();
        std::stringstream parts(path);
        std::string name;
        while (std::getline(parts, name, '/')) {
            uint32_t position = 0;
            DmHandle child = DM_INVALID_HANDLE;
            if (store.FindChildElement(current, 0, name.c_str(), &position, &child) != DM_OK) {
                ADD_FAILURE() << "no element " << path;
                return DM_INVALID_HANDLE;
            }
            m_handles.push_back(child);
            current = child;
        }
        return current;
    }
    DmHandle Root() { return Element("IdsSignatureLib"); }

    size_t ExtraHandles() const { return store.OpenHandleCount() - m_handles.size(); }

    // The element on path as compact XML ("<Action Enable=\"1\"/>").
    std::string Xml(const std::string& path) const {
        pugi::xml_node node = store.Document().first_element_by_path(path.c_str());
        if (!node) return "(no " + path + ")";
        std::ostringstream text;
        node.print(text, "", pugi::format_raw);
        return text.str();
    }

    CXmlProfileStore store;

  private:
    std::vector<DmHandle> m_handles;
};

// What an operation threw: whether a CWexException came, its reason and its file.
struct Thrown {
    bool thrown = false;
    std::string reason;
    std::string file;
};

inline Thrown CatchWex(const std::function<void()>& operation) {
    Thrown result;
    try {
        operation();
    } catch (CWexException* caught) {
        result.thrown = true;
        if (caught != nullptr) {
            result.reason = caught->reason.c_str();
            result.file = caught->file.c_str();
            caught->Delete();
        }
    }
    return result;
}

// The reason of the CWexException an operation throws ("(nothing thrown)" when it returns).
inline std::string ReasonOf(const std::function<void()>& operation) {
    Thrown result = CatchWex(operation);
    return result.thrown ? result.reason : "(nothing thrown)";
}

// The compact XML that an object's Export writes under an empty "IdsSignatureLib" element; checks that
// the export left no handle open.
template <class Model>
std::string ExportedXml(Model* object, const char* element) {
    TestProfile profile;
    object->Export(&profile.store, profile.Root());
    EXPECT_EQ(profile.ExtraHandles(), 0u) << "export left handles open";
    return profile.Xml(std::string("IdsSignatureLib/") + element);
}

// Debug lines received while the capture is alive (each ends with "\n").
class DebugCapture {
  public:
    DebugCapture() { IdsSetDebugOutput(&DebugCapture::Receive, this); }
    ~DebugCapture() { IdsSetDebugOutput(nullptr, nullptr); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    std::vector<std::string> lines;

  private:
    static void Receive(const char* text, void* context) {
        static_cast<DebugCapture*>(context)->lines.push_back(text);
    }
};

// The debug line that reports a caught exception of that reason.
inline std::string ReportedLine(const std::string& reason) {
    return "=======EXCEPTION: WexException ==== \nReason Code: 0, Reason:" + reason + "\n";
}

// Sets the version word of the first imported profile for one test.
class ScopedProfileVersion {
  public:
    explicit ScopedProfileVersion(uint32_t version) : m_saved(g_idsProfileVersion) {
        g_idsProfileVersion = version;
    }
    ~ScopedProfileVersion() { g_idsProfileVersion = m_saved; }

  private:
    uint32_t m_saved;
};

inline constexpr uint32_t kProfileVersion10 = 0x01000000;
inline constexpr uint32_t kProfileVersion11 = 0x01010000;
