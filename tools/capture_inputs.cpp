// ExpandCaptureInputs: directories and capture lists turned into capture paths.
#include "tools/capture_inputs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "host/bounded_file.h"

namespace {

// Command-line arguments and the lines of a list file both end up in AddArgument, which expands a
// directory and passes anything else on unopened, so a list may name directories as well.
// ExpandCaptureInputs clears the result and appends the arguments in their order, then the list.
// The check for a repeated "-" comes last because it has to see both sources. After a failure the
// result may be partly filled.
bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() > suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat info {};
    // "-" is ruled out before stat, so it means standard input even where a directory has that
    // name. A path that stat cannot read counts as no directory and is passed on as a capture.
    return path != "-" && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool AddDirectory(const std::string& path, std::vector<std::string>* captures, CliError* error) {
    DIR* directory = opendir(path.c_str());
    if (directory == nullptr) {
        error->message = path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        if (!IsCaptureName(name)) continue;
        struct stat info {};
        std::string full = path + (EndsWith(path, "/") ? "" : "/") + name;
        // stat follows symbolic links, so a link to a regular file is taken, while a subdirectory
        // named like a capture is left out.
        if (stat(full.c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(full);
    }
    closedir(directory);
    if (names.empty()) {
        error->message = path + ": no pcap or pcapng files in the directory";
        return false;
    }
    // readdir promises no order. The sort is by character, so "10.pcap" comes before "9.pcap", and
    // it covers this directory alone, not the captures already collected.
    std::sort(names.begin(), names.end());
    captures->insert(captures->end(), names.begin(), names.end());
    return true;
}

bool AddArgument(const std::string& argument, std::vector<std::string>* captures, CliError* error) {
    if (IsDirectory(argument)) return AddDirectory(argument, captures, error);
    captures->push_back(argument);
    return true;
}

// One path per line; blank lines and lines starting with '#' are skipped, surrounding blanks dropped.
bool AddList(const std::string& listFile, uint64_t limit, std::vector<std::string>* captures,
             CliError* error) {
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
        // Dropping '\r' lets a list with Windows line ends work.
        size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') continue;
        size_t end = line.find_last_not_of(" \t\r");
        if (!AddArgument(line.substr(start, end - start + 1), captures, error)) return false;
    }
    return true;
}

}  // namespace

bool IsCaptureName(const std::string& name) {
    std::string lower = name;
    // tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return EndsWith(lower, ".pcap") || EndsWith(lower, ".pcapng") || EndsWith(lower, ".cap");
}

bool ExpandCaptureInputs(const std::vector<std::string>& arguments, const std::string& listFile,
                         uint64_t limit, std::vector<std::string>* captures, CliError* error) {
    captures->clear();
    for (const std::string& argument : arguments)
        if (!AddArgument(argument, captures, error)) return false;
    if (!listFile.empty() && !AddList(listFile, limit, captures, error)) return false;
    if (std::count(captures->begin(), captures->end(), "-") > 1) {
        error->message = "standard input (-) can be read only once";
        return false;
    }
    if (captures->empty()) {
        error->message = listFile + ": the capture list names no capture";
        return false;
    }
    return true;
}
