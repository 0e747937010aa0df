// CProfile: loading and import of a profile file, with failures turned into one clear line.
#include "tools/profile.h"

#include <sys/stat.h>

#include <cstring>
#include <exception>
#include <optional>

#include "host/bounded_file.h"

namespace {

uint64_t s_inputLimit = kDefaultInputLimit;

}  // namespace

void CProfile::SetInputLimit(uint64_t bytes) {
    s_inputLimit = bytes;
}

uint64_t CProfile::InputLimit() {
    return s_inputLimit;
}

CProfile::CProfile(std::string path, IIdsSignatureLib* library)
    : m_path(std::move(path)), m_library(library) {}

CProfile::~CProfile() {
    TavDeleteIdsSignatureLib(m_library);
}

std::unique_ptr<CProfile> CProfile::Load(const std::string& path, CliError* error) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        error->message = path + ": is a directory";
        return nullptr;
    }
    BoundedRead file = ReadBoundedFile(path, s_inputLimit);
    if (file.status == BoundedRead::Status::kTooLarge) {
        error->message = path + ": " + TooLargeMessage(s_inputLimit);
        return nullptr;
    }
    if (file.status != BoundedRead::Status::kOk) {
        error->message = "cannot read profile file '" + path + "': " + std::strerror(file.error);
        return nullptr;
    }
    return LoadText(file.text, path, error);
}

std::unique_ptr<CProfile> CProfile::LoadText(const std::string& text, const std::string& path,
                                             CliError* error) {
    std::optional<CXmlProfileStore> store;
    store.emplace();
    try {
        store->LoadString(text, path);
    } catch (const XmlProfileError& failure) {
        error->message = failure.what();
        return nullptr;
    } catch (const std::exception& failure) {
        error->message = path + ": cannot read profile: " + failure.what();
        return nullptr;
    }
    DmHandle root = store->OpenRootElement();
    if (root == DM_INVALID_HANDLE) {
        error->message = path + ": no document element";
        return nullptr;
    }
    IIdsSignatureLib* library = TavCreateIdsSignatureLib();
    if (library == nullptr) {
        store->CloseElement(root);
        error->message = path + ": out of memory";
        return nullptr;
    }
    CDebugLines::StartRecording();
    try {
        library->Import(&*store, root);
    } catch (CWexException* exception) {
        std::string reason = TakeReason(exception);
        std::vector<std::string> causes = ReasonsIn(CDebugLines::TakeRecording());
        store->CloseElement(root);
        TavDeleteIdsSignatureLib(library);
        error->message = path + ": profile import failed: " + reason;
        if (!causes.empty()) error->message += " (cause: " + causes.front() + ")";
        for (auto cause = causes.rbegin(); cause != causes.rend(); ++cause) {
            error->details.push_back("because: " + *cause);
        }
        return nullptr;
    }
    CDebugLines::TakeRecording();
    store->CloseElement(root);
    store.reset();  // the imported library holds everything: the document goes before the line scan
    std::unique_ptr<CProfile> profile(new CProfile(path, library));
    profile->m_lines = FindProfileLines(text);
    return profile;
}
