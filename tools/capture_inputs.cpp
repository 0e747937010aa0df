// ExpandCaptureInputs: directories and capture lists turned into capture paths.
#include "tools/capture_inputs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "host/bounded_file.h"

namespace {

// Turns command-line arguments and an optional list file into one flat list of capture paths.
// ExpandCaptureInputs sends the arguments first and then the usable lines of the list through
// AddArgument, which opens a directory one level deep or passes the path on as it stands. The
// helpers append to the same two vectors, captures and skipped, and a false return with the error
// message set ends the whole expansion. The checks for a repeated "-" and for an empty result come
// last because they need the complete list.
bool EndsWith(const std::string& text, const std::string& suffix) {
    // The size test is strict, so a text that is nothing but the suffix fails: "a.pcap" is a
    // capture name, ".pcap" is not.
    return text.size() > suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    // "-" is ruled out before stat, so a directory of that name cannot take the place of standard
    // input. A path that stat cannot reach counts as no directory and is passed on as a capture.
    return path != "-" && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Why a directory entry named like a capture is not read, or "" when it is a regular file.
std::string SkipReason(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0)
        return S_ISREG(info.st_mode) ? "" : "not a regular file (a directory, FIFO or device)";
    // Saved at once, since the lstat below may overwrite errno.
    const int problem = errno;
    if (problem == ELOOP) return "a loop of symbolic links";
    // stat follows links and lstat does not: when the first finds nothing and the second finds a
    // link, the target is what is missing.
    if (problem == ENOENT && lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        return "a dangling symbolic link";
    return std::strerror(problem);
}

bool AddDirectory(const std::string& path, std::vector<std::string>* captures,
                  std::vector<std::string>* skipped, CliError* error) {
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr) {
        error->message = path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (IsCaptureName(name)) names.push_back(path + (EndsWith(path, "/") ? "" : "/") + name);
    }
    closedir(directory);
    // readdir gives no particular order. The names share one prefix, so this sorts by file name,
    // in byte order: "B.pcap" comes before "a.pcap".
    std::sort(names.begin(), names.end());
    size_t found = 0;
    for (const std::string& name : names) {
        std::string reason = SkipReason(name);
        if (reason.empty()) {
            captures->push_back(name);
            ++found;
        } else {
            skipped->push_back(name + ": warning: skipped, " + reason);
        }
    }
    // A directory whose captures were all skipped fails too; their warnings stay in *skipped.
    if (found == 0) {
        error->message = path + ": no pcap or pcapng files in the directory";
        return false;
    }
    return true;
}

bool AddArgument(const std::string& argument, std::vector<std::string>* captures,
                 std::vector<std::string>* skipped, CliError* error) {
    if (IsDirectory(argument)) return AddDirectory(argument, captures, skipped, error);
    captures->push_back(argument);
    return true;
}

// One path per line; blank lines and lines starting with '#' are skipped, surrounding blanks dropped.
bool AddList(const std::string& listFile, uint64_t limit, std::vector<std::string>* captures,
             std::vector<std::string>* skipped, CliError* error) {
    BoundedRead file = ReadBoundedFile(listFile, limit);
    if (file.status == BoundedRead::Status::kTooLarge) {
        error->message = listFile + ": " + TooLargeMessage(limit);
        return false;
    }
    if (file.status != BoundedRead::Status::kOk) {
        error->message = listFile + ": cannot read the capture list: " + std::strerror(file.error);
        return false;
    }
    std::istringstream lines(file.text);
    for (std::string line; std::getline(lines, line);) {
        // "\r" counts as a blank, so lists with CRLF line ends work.
        size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') continue;
        size_t end = line.find_last_not_of(" \t\r");
        // For "  a.pcap \r" start is 2 and end is 7, which leaves the 6 characters "a.pcap".
        if (!AddArgument(line.substr(start, end - start + 1), captures, skipped, error)) return false;
    }
    return true;
}

}  // namespace

bool IsCaptureName(const std::string& name) {
    std::string lower = name;
    // The lambda takes unsigned char because tolower is undefined for negative char values.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return EndsWith(lower, ".pcap") || EndsWith(lower, ".pcapng") || EndsWith(lower, ".cap");
}

bool ExpandCaptureInputs(const std::vector<std::string>& arguments, const std::string& listFile,
                         uint64_t limit, std::vector<std::string>* captures,
                         std::vector<std::string>* skipped, CliError* error) {
    captures->clear();
    skipped->clear();
    for (const std::string& argument : arguments)
        if (!AddArgument(argument, captures, skipped, error)) return false;
    if (!listFile.empty() && !AddList(listFile, limit, captures, skipped, error)) return false;
    // Counts over arguments and list together. Files found in a directory carry its path in front,
    // so they cannot be mistaken for "-".
    if (std::count(captures->begin(), captures->end(), "-") > 1) {
        error->message = "standard input (-) can be read only once";
        return false;
    }
    // An argument that succeeds adds at least one path, so an empty result means that there were
    // no arguments and that the list gave no path either.
    if (captures->empty()) {
        error->message = listFile + ": the capture list names no capture";
        return false;
    }
    return true;
}
