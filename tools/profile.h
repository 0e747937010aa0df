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

class CProfile {
  public:
    // The largest profile, application map or capture list the CLI reads (--max-input-size).
    static void SetInputLimit(uint64_t bytes);
    static uint64_t InputLimit();

    // Reads and imports the file; null with *error on failure (unreadable or malformed file, missing
    // document element, or an import failure with the reasons the library gave).
    static std::unique_ptr<CProfile> Load(const std::string& path, CliError* error);
    // The same for a profile's text read before (path names it in messages).
    static std::unique_ptr<CProfile> LoadText(const std::string& text, const std::string& path,
                                              CliError* error);

    ~CProfile();
    CProfile(const CProfile&) = delete;
    CProfile& operator=(const CProfile&) = delete;

    IIdsSignatureLib* Library() const { return m_library; }
    const std::string& Path() const { return m_path; }
    // Where the profile's elements stand in the file.
    const ProfileLines& Lines() const { return m_lines; }

  private:
    CProfile(std::string path, IIdsSignatureLib* library);

    std::string m_path;
    IIdsSignatureLib* m_library;
    ProfileLines m_lines;
};
