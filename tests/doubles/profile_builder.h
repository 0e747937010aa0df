// Test support: profiles written as XML from a compact description (groups, signatures, macros,
// application groups), and imported into a signature library through the XML profile store.
//   ProfileSpec profile;
//   profile.groups.push_back({.signatures = {{.id = SignatureId(1), .condition = "rule tcp, dest = (80)"}}});
//   IIdsSignatureLib* library = ImportProfile(ProfileXml(profile));
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vorlane/model.h"
#include "vorlane/wex_exception.h"
#include "vorlane/xml_profile_store.h"

// Turns plain nested structs into profile XML and imports that text into a signature library.
// ProfileXml writes the zones and calls SignatureXml for each signature, and the XmlAttribute
// overloads add escaped attributes or leave out unset ones. ImportProfile loads the text into a
// store of its own and lets a new library read it from the root element. The library comes back as
// a raw pointer, which LibraryPtr can own. Field values are not validated while writing, so a test
// can also describe profiles the import should refuse.
struct SignatureSpec {
    std::string id;  // 32 characters; SignatureId(n) makes one
    std::string condition;
    std::string name = "signature";
    // Unset writes no attribute at all, which lets a test tell a missing Enable from Enable="0".
    std::optional<int> enable;
    // Not optional, so Severity is written even when it is 0.
    int severity = 0;
    std::string hostType;       // "" writes no HostType
    std::string packetProcess;  // "" writes no PacketProcess
    std::optional<int> logRawTraffic;
    std::vector<std::string> links;
    // Setting either of the two expiration fields is enough to write a TriggerExpiration element.
    std::optional<int> expirationTime;
    std::optional<int> expirationPackets;
};

struct GroupSpec {
    std::string name = "group";
    std::optional<int> enable;
    std::string applicationGroupLink;  // "" writes none
    std::vector<SignatureSpec> signatures;
};

struct MacroSpec {
    std::string name;
    std::string content;
    std::optional<int> enable;
};

struct ApplicationGroupSpec {
    std::string name;
    std::vector<std::string> executables;
};

struct ProfileSpec {
    std::string version = "1.1.0";  // "" writes no Version
    std::vector<MacroSpec> macros;  // a MacroZone is written when not empty
    std::vector<ApplicationGroupSpec> applicationGroups;
    std::vector<GroupSpec> groups;
};

// Pads the number with zeros to 32 upper-case hex digits: 26 gives thirty zeros followed by 1A.
// The buffer has room for these and the terminator.
inline std::string SignatureId(unsigned number) {
    char text[40];
    std::snprintf(text, sizeof text, "%032X", number);
    return text;
}

// Works one character at a time into a new string, so the ampersand of an entity just written is
// not escaped again. Apostrophes can stay because attribute values are put in double quotes.
inline std::string XmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The leading space lets calls be chained straight after an element name. An empty value still
// writes the attribute, so callers that want it left out test for that first.
inline std::string XmlAttribute(const char* name, const std::string& value) {
    return std::string(" ") + name + "=\"" + XmlEscaped(value) + "\"";
}

// An unset value gives an empty string, so the caller can add the result without a test. A plain
// int such as the severity converts to a set optional and is therefore written.
inline std::string XmlAttribute(const char* name, std::optional<int> value) {
    // Converting to a string selects the overload above, which does the formatting.
    return value ? XmlAttribute(name, std::to_string(*value)) : std::string();
}

inline std::string SignatureXml(const SignatureSpec& signature) {
    std::string xml = "<IdsSignature" + XmlAttribute("Enable", signature.enable) +
                      XmlAttribute("Id", signature.id) + XmlAttribute("Name", signature.name) +
                      XmlAttribute("Severity", signature.severity);
    if (!signature.hostType.empty()) xml += XmlAttribute("HostType", signature.hostType);
    // The Action element is written even when it ends up with no attributes.
    xml += "><Action";
    if (!signature.packetProcess.empty()) xml += XmlAttribute("PacketProcess", signature.packetProcess);
    xml += XmlAttribute("LogRawTraffic", signature.logRawTraffic) + "/>";
    xml += "<IdsTrafficCondition>" + XmlEscaped(signature.condition) + "</IdsTrafficCondition>";
    for (const std::string& link : signature.links)
        xml += "<SignatureLink>" + XmlEscaped(link) + "</SignatureLink>";
    // With only the time set to 5 this writes TriggerExpiration with Time="5" and no PacketNumber.
    if (signature.expirationTime || signature.expirationPackets) {
        xml += "<TriggerExpiration" + XmlAttribute("Time", signature.expirationTime) +
               XmlAttribute("PacketNumber", signature.expirationPackets) + "/>";
    }
    return xml + "</IdsSignature>";
}

// The signature group zone is written even with no groups, while the application group and macro
// zones appear only when they have entries. Both come after the groups, so the import meets the
// signatures first in document order.
inline std::string ProfileXml(const ProfileSpec& profile) {
    std::string xml = "<IdsSignatureLib>";
    // The version goes in without escaping, unlike the other texts, so it must not contain markup
    // characters.
    if (!profile.version.empty()) xml += "<Version>" + profile.version + "</Version>";
    xml += "<IdsGlobal><IdsSignatureGroupZone>";
    for (const GroupSpec& group : profile.groups) {
        xml += "<IdsSignatureGroup" + XmlAttribute("Enable", group.enable) + XmlAttribute("Name", group.name);
        if (!group.applicationGroupLink.empty()) {
            xml += XmlAttribute("ApplicationGroupLink", group.applicationGroupLink);
        }
        xml += ">";
        for (const SignatureSpec& signature : group.signatures) xml += SignatureXml(signature);
        xml += "</IdsSignatureGroup>";
    }
    xml += "</IdsSignatureGroupZone>";
    if (!profile.applicationGroups.empty()) {
        xml += "<ApplicationGroupZone>";
        for (const ApplicationGroupSpec& group : profile.applicationGroups) {
            xml += "<ApplicationGroup" + XmlAttribute("Name", group.name) + ">";
            for (const std::string& name : group.executables)
                xml += "<Executable>" + XmlEscaped(name) + "</Executable>";
            xml += "</ApplicationGroup>";
        }
        xml += "</ApplicationGroupZone>";
    }
    if (!profile.macros.empty()) {
        xml += "<MacroZone>";
        for (const MacroSpec& macro : profile.macros) {
            xml += "<Macro" + XmlAttribute("Enable", macro.enable) + XmlAttribute("Name", macro.name) +
                   XmlAttribute("Content", macro.content) + "/>";
        }
        xml += "</MacroZone>";
    }
    return xml + "</IdsGlobal></IdsSignatureLib>";
}

// Signature number (see SignatureId) with the condition given.
inline SignatureSpec Signature(unsigned number, std::string condition) {
    // The remaining fields keep their defaults: no Enable, severity 0, no links and no expiration.
    // A test can change them on the returned value.
    SignatureSpec signature;
    signature.id = SignatureId(number);
    signature.condition = std::move(condition);
    return signature;
}

// A profile of one group holding the signatures given.
inline ProfileSpec OneGroup(std::vector<SignatureSpec> signatures, std::string version = "1.1.0") {
    ProfileSpec profile;
    profile.version = std::move(version);
    GroupSpec group;
    group.signatures = std::move(signatures);
    profile.groups.push_back(std::move(group));
    return profile;
}

// Owns a signature library: deleted with TavDeleteIdsSignatureLib.
struct LibraryDeleter {
    // The unique_ptr calls this only for a non-null pointer.
    void operator()(IIdsSignatureLib* library) const { TavDeleteIdsSignatureLib(library); }
};
using LibraryPtr = std::unique_ptr<IIdsSignatureLib, LibraryDeleter>;

// The reason of a CWexException* thrown by call, or "" when nothing was thrown.
template <class Call>
std::string ThrownReason(Call call) {
    // Only CWexException pointers are caught; other exceptions pass through to the test. An
    // exception with an empty reason gives the same answer as no exception.
    try {
        call();
    } catch (CWexException* caught) {
        // Copies the reason before Delete releases the record that holds it. A thrown null pointer
        // gets a text of its own, so it is not mistaken for a call that did not throw.
        std::string reason = caught != nullptr ? caught->reason.c_str() : "<null exception>";
        if (caught != nullptr) caught->Delete();
        return reason;
    }
    return "";
}

// A new library imported from the XML text; the caller deletes it with TavDeleteIdsSignatureLib.
// A CWexException* from the import is turned into std::runtime_error with its reason.
inline IIdsSignatureLib* ImportProfile(const std::string& xml) {
    // The store lives only for this call, so the root handle is closed on both ways out, before
    // the store is destroyed.
    CXmlProfileStore store;
    store.LoadString(xml);
    IIdsSignatureLib* library = TavCreateIdsSignatureLib();
    const DmHandle root = store.OpenRootElement();
    try {
        library->Import(&store, root);
    } catch (CWexException* caught) {
        // The text is needed for the message below, after the record is gone, so it is copied
        // first.
        std::string reason = caught->reason.c_str();
        caught->Delete();
        store.CloseElement(root);
        // The caller gets no pointer when the import fails, so the half-filled library has to be
        // deleted here.
        TavDeleteIdsSignatureLib(library);
        // GoogleTest prints the message of a std::exception that escapes a test, so the import's
        // reason shows up in the test output.
        throw std::runtime_error("profile import failed: " + reason);
    }
    store.CloseElement(root);
    return library;
}

// Ownership and failure are the same as for the text form, which does the work.
inline IIdsSignatureLib* ImportProfile(const ProfileSpec& profile) {
    return ImportProfile(ProfileXml(profile));
}
