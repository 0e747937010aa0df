// CProfile: a profile file read into the XML store and imported into a new signature library through
// the library's export, as a firewall agent does at start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/library_output.h"
#include "tools/profile_lines.h"
#include "vorlane/vorlane.h"
#include "vorlane/xml_profile_store.h"

// Why a profile did not load, for a report that names the place: the code, the XML line (0 when
// unknown), the element the failure is about and the reason without the file and line.
struct ProfileLoadFailure {
    std::string code;  // "unreadable", "xml-error", "no-document-element", "import-failed", "out-of-memory"
    int line = 0;
    std::string subject;  // "signature", "group", "macro", "application item", "application group", ""
    std::string name, id;
    std::string message;
};

// How a finding or failure names its subject: signature "NAME" (ID), group "NAME", macro "NAME",
// application item "NAME", application group "NAME"; "" without a subject. Control characters of
// the name are escaped for the terminal.
std::string SubjectText(const std::string& subject, const std::string& name, const std::string& id);

class CProfile {
  public:
    // The largest profile, application map or capture list the CLI reads (--max-input-size).
    static void SetInputLimit(uint64_t bytes);
    static uint64_t InputLimit();

    // Reads and imports the file; null with *error on failure (unreadable or malformed file, missing
    // document element, or an import failure with the reasons the library gave).
    // With failure, also the parts of the failure (the same as error->message says).
    static std::unique_ptr<CProfile> Load(const std::string& path, CliError* error,
                                          ProfileLoadFailure* failure = nullptr);
    // The same for a profile's text read before (path names it in messages).
    static std::unique_ptr<CProfile> LoadText(const std::string& text, const std::string& path,
                                              CliError* error, ProfileLoadFailure* failure = nullptr);

    ~CProfile();
    CProfile(const CProfile&) = delete;
    CProfile& operator=(const CProfile&) = delete;

    IIdsSignatureLib* Library() const { return m_library; }
    const std::string& Path() const { return m_path; }
    // Where the profile's elements stand in the file.
    const ProfileLines& Lines() const { return m_lines; }

  private:
    CProfile(std::string path, IIdsSignatureLib* library);
    static std::unique_ptr<CProfile> LoadOrFail(const std::string& path, CliError* error,
                                                ProfileLoadFailure* failure);
    static std::unique_ptr<CProfile> ImportText(const std::string& text, const std::string& path,
                                                CliError* error, ProfileLoadFailure* failure);

    std::string m_path;
    IIdsSignatureLib* m_library;
    ProfileLines m_lines;
};
