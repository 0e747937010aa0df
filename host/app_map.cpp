// CAppMap: reading of application map files and the lookup by protocol and local port.
#include "host/app_map.h"

#include <charconv>
#include <cstring>
#include <sstream>

#include "host/bounded_file.h"

namespace {

// Turns the text of a map file into a table keyed by protocol and port, and answers lookups from
// it. Load reads the file within its limit and hands the text to Parse, which stops at the first
// bad line and returns no partial map. Wildcards are stored as ordinary keys with -1, a value no
// real protocol or port can have, and Find tries such keys after the exact one.
std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The -1 for "*" must stay equal to kAnyProtocol, which Find searches for. Words are matched in
// lower case only.
std::optional<int> ParseProtocol(const std::string& word) {
    if (word == "*") return -1;
    if (word == "tcp") return CAppMap::kTcp;
    if (word == "udp") return CAppMap::kUdp;
    if (word == "icmp") return CAppMap::kIcmp;
    return std::nullopt;
}

std::optional<int> ParsePort(const std::string& word) {
    if (word == "*") return -1;
    int port = 0;
    auto [end, status] = std::from_chars(word.data(), word.data() + word.size(), port);
    // The whole word must be a number, so "80x" and a missing port fail. The range check also
    // rejects a written "-1", which would otherwise pass as the wildcard.
    if (status != std::errc() || end != word.data() + word.size() || port < 0 || port > 65535)
        return std::nullopt;
    return port;
}

}  // namespace

std::optional<CAppMap> CAppMap::Load(const std::string& path, uint64_t limit, std::string* error) {
    BoundedRead file = ReadBoundedFile(path, limit);
    if (file.status == BoundedRead::Status::kTooLarge) {
        *error = TooLargeMessage(limit);
        return std::nullopt;
    }
    if (file.status != BoundedRead::Status::kOk) {
        *error = std::strerror(file.error);
        return std::nullopt;
    }
    return Parse(file.text, error);
}

std::optional<CAppMap> CAppMap::Parse(const std::string& text, std::string* error) {
    CAppMap map;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // The comment is cut off before anything is parsed, so a name cannot contain '#'.
        line = Trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        std::istringstream words(line);
        std::string protocolWord, portWord;
        words >> protocolWord >> portWord;
        std::string name;
        // Takes the rest of the line, so a name may contain spaces, as in "tcp 443 Web Browser".
        std::getline(words, name);
        name = Trim(name);
        const std::string where = "line " + std::to_string(number) + ": ";
        std::optional<int> protocol = ParseProtocol(protocolWord);
        if (!protocol) {
            *error = where + "unknown protocol \"" + protocolWord + "\" (expected tcp, udp, icmp or *)";
            return std::nullopt;
        }
        std::optional<int> port = ParsePort(portWord);
        if (!port) {
            *error = where + "bad port \"" + portWord + "\" (expected 0 to 65535 or *)";
            return std::nullopt;
        }
        if (name.empty()) {
            *error = where + "missing application name (expected \"PROTOCOL PORT NAME\")";
            return std::nullopt;
        }
        // try_emplace leaves an existing entry alone, which makes the first of equal lines win.
        map.m_entries.try_emplace({*protocol, *port}, name);
    }
    return map;
}

// For TCP port 443 with entries "tcp *" and "* 443", the "tcp *" entry wins because its key is
// tried second and the other third. The pointer refers to the stored string and is valid only
// while that entry exists.
const char* CAppMap::Find(uint8_t protocol, uint16_t localPort) const {
    const std::pair<int, int> keys[] = {
        {protocol, localPort}, {protocol, kAnyPort}, {kAnyProtocol, localPort}, {kAnyProtocol, kAnyPort}};
    for (const auto& key : keys) {
        auto entry = m_entries.find(key);
        if (entry != m_entries.end()) return entry->second.c_str();
    }
    return nullptr;
}
