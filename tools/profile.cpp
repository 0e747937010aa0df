// CProfile: loading and import of a profile file, with failures turned into one clear line.
#include "tools/profile.h"

#include <sys/stat.h>

#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "host/bounded_file.h"
#include "host/event_writer.h"
#include "tools/import_trace.h"

namespace {

// One limit for the whole process, read at the start of each load from a file. Text handed to
// LoadText is not measured against it.
uint64_t s_inputLimit = kDefaultInputLimit;

}  // namespace

void CProfile::SetInputLimit(uint64_t bytes) {
    s_inputLimit = bytes;
}

uint64_t CProfile::InputLimit() {
    return s_inputLimit;
}

// Takes ownership of the library, which the destructor deletes. Copying is disabled in the class,
// so no second object can delete it again.
CProfile::CProfile(std::string path, IIdsSignatureLib* library)
    : m_path(std::move(path)), m_library(library) {}

CProfile::~CProfile() {
    TavDeleteIdsSignatureLib(m_library);
}

namespace {

// A failure of the load: error->message is "FILE[:LINE][: SUBJECT]: MESSAGE".
std::nullptr_t Fail(const std::string& path, ProfileLoadFailure failure, CliError* error,
                    ProfileLoadFailure* out) {
    error->message = path;
    if (failure.line > 0) error->message += ":" + std::to_string(failure.line);
    const std::string subject = SubjectText(failure.subject, failure.name, failure.id);
    if (!subject.empty()) error->message += ": " + subject;
    error->message += ": " + failure.message;
    // The move comes last because the lines above still read the fields.
    if (out != nullptr) *out = std::move(failure);
    // Null converts to an empty unique_ptr, so a caller can report a failure and return in one
    // statement.
    return nullptr;
}

ProfileLoadFailure Failure(const char* code, std::string message, int line = 0) {
    ProfileLoadFailure failure;
    failure.code = code;
    failure.message = std::move(message);
    failure.line = line;
    return failure;
}

// The reason of an XML error without the "FILE:LINE:COLUMN: " that the store puts in front.
std::string XmlReason(const XmlProfileError& failure) {
    const std::string message = failure.what();
    const std::string place =
        failure.File() + ":" + std::to_string(failure.Line()) + ":" + std::to_string(failure.Column()) + ": ";
    // Fail puts the path and line in front itself, so they are cut here to avoid showing them
    // twice: "p.xml:3:7: bad tag" becomes "bad tag". rfind with position 0 tests only the start of
    // the message.
    if (failure.Line() > 0 && message.rfind(place, 0) == 0) return message.substr(place.size());
    // An error without a known line carries only "FILE: "; the 2 skips the colon and the blank.
    if (message.rfind(failure.File() + ": ", 0) == 0) return message.substr(failure.File().size() + 2);
    return message;
}

// The import's failure, at the element whose value the library refused.
ProfileLoadFailure ImportFailure(const ImportPlace& place, const std::string& text,
                                 const std::string& reason) {
    ProfileLoadFailure failure = Failure("import-failed", "profile import failed: ");
    // The offset counts from the start of the parsed document, so text must be the same string the
    // store loaded. Without a node the line stays 0, meaning unknown.
    if (place.node) failure.line = LineOfOffset(text, place.node.offset_debug());
    failure.subject = place.subject;
    failure.name = place.name;
    failure.id = place.id;
    if (!place.what.empty()) failure.message += place.what + ": ";
    failure.message += reason;
    return failure;
}

}  // namespace

std::string SubjectText(const std::string& subject, const std::string& name, const std::string& id) {
    // Only the name is escaped; the subject is one of the fixed words that the callers set.
    const std::string shown = CEventWriter::EscapeForTerminal(name);
    if (subject == "signature") return "signature \"" + shown + "\" (" + id + ")";
    if (subject.empty()) return "";
    return subject + " \"" + shown + "\"";
}

std::unique_ptr<CProfile> CProfile::Load(const std::string& path, CliError* error, ProfileLoadFailure* out) {
    try {
        return LoadOrFail(path, error, out);
    } catch (const std::bad_alloc&) {
        return Fail(path, Failure("out-of-memory", "out of memory while loading the profile"), error, out);
    }
}

std::unique_ptr<CProfile> CProfile::LoadOrFail(const std::string& path, CliError* error,
                                               ProfileLoadFailure* out) {
    struct stat info {};
    // Tested before reading, because opening a directory may succeed and fail only later with a
    // less helpful reason. When stat itself fails, the read below reports why.
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return Fail(path, Failure("unreadable", "is a directory"), error, out);
    BoundedRead file = ReadBoundedFile(path, s_inputLimit);
    if (file.status == BoundedRead::Status::kTooLarge)
        return Fail(path, Failure("unreadable", TooLargeMessage(s_inputLimit)), error, out);
    if (file.status != BoundedRead::Status::kOk) {
        // Fail fills the parts for the caller's report, then the line for people is replaced by
        // one with its own wording. The order matters: Fail overwrites error->message.
        Fail(path, Failure("unreadable", std::string("cannot read the file: ") + std::strerror(file.error)),
             error, out);
        error->message = "cannot read profile file '" + path + "': " + std::strerror(file.error);
        return nullptr;
    }
    return ImportText(file.text, path, error, out);
}

std::unique_ptr<CProfile> CProfile::LoadText(const std::string& text, const std::string& path,
                                             CliError* error, ProfileLoadFailure* out) {
    try {
        return ImportText(text, path, error, out);
    } catch (const std::bad_alloc&) {
        return Fail(path, Failure("out-of-memory", "out of memory while loading the profile"), error, out);
    }
}

std::unique_ptr<CProfile> CProfile::ImportText(const std::string& text, const std::string& path,
                                               CliError* error, ProfileLoadFailure* out) {
    // An optional, so that the document can be freed before the end of the function.
    std::optional<CXmlProfileStore> store;
    store.emplace();
    try {
        store->LoadString(text, path);
    } catch (const XmlProfileError& failure) {
        // As with an unreadable file, the parts come from Fail and the message is then replaced,
        // here by the store's full text with the column.
        Fail(path, Failure("xml-error", XmlReason(failure), failure.Line()), error, out);
        error->message = failure.what();
        return nullptr;
    }
    const DmHandle root = store->OpenRootElement();
    if (root == DM_INVALID_HANDLE)
        return Fail(path, Failure("no-document-element", "no document element"), error, out);
    IIdsSignatureLib* library = TavCreateIdsSignatureLib();
    if (library == nullptr) {
        store->CloseElement(root);
        return Fail(path, Failure("out-of-memory", "out of memory"), error, out);
    }
    CImportTrace trace(*store);
    // Recording covers just the import. Success and both handlers below call TakeRecording, so
    // lines of this profile do not leak into a later load.
    CDebugLines::StartRecording();
    try {
        library->Import(&trace, root);
    } catch (CWexException* exception) {
        // TakeReason deletes the exception, so the text is taken once and kept.
        std::string reason = TakeReason(exception);
        std::vector<std::string> causes = ReasonsIn(CDebugLines::TakeRecording());
        store->CloseElement(root);
        TavDeleteIdsSignatureLib(library);
        // When the store ran out of memory, the library's complaint is only a consequence, so the
        // real cause is reported in its place.
        if (store->RanOutOfMemory())
            return Fail(path, Failure("out-of-memory", "out of memory while importing the profile"), error,
                        out);
        // The headline gets the innermost cause. With causes A, B and the final reason C, the
        // message says A and the details list C, B, A.
        Fail(path, ImportFailure(trace.LastPlace(), text, causes.empty() ? reason : causes.front()), error,
             out);
        if (!causes.empty()) error->details.push_back("because: " + reason);  // outermost first
        for (auto cause = causes.rbegin(); cause != causes.rend(); ++cause) {
            error->details.push_back("because: " + *cause);
        }
        return nullptr;
    } catch (const std::bad_alloc&) {
        // The library is still a raw pointer here, so it is deleted by hand before the exception
        // goes on to Load or LoadText, which turn it into a failure.
        CDebugLines::TakeRecording();
        store->CloseElement(root);
        TavDeleteIdsSignatureLib(library);
        throw;
    }
    CDebugLines::TakeRecording();
    store->CloseElement(root);
    if (store->RanOutOfMemory()) {  // the store answered a read with a failure: the import holds a part
        TavDeleteIdsSignatureLib(library);
        return Fail(path, Failure("out-of-memory", "out of memory while importing the profile"), error, out);
    }
    store.reset();  // the imported library holds everything: the document goes before the line scan
    // The constructor is private, which make_unique cannot reach. From here the profile owns the
    // library.
    std::unique_ptr<CProfile> profile(new CProfile(path, library));
    profile->m_lines = FindProfileLines(text);
    return profile;
}
