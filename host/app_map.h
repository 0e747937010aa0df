// CAppMap: the application that owns a frame's traffic, looked up by protocol and local port from a
// small text file. Each line reads "PROTOCOL PORT NAME": PROTOCOL is tcp, udp, icmp or *, PORT a
// number or *, NAME the rest of the line; '#' starts a comment. An exact entry wins over one with
// a wildcard port, which wins over a wildcard protocol; the first of equal entries wins.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

class CAppMap {
  public:
    // IP protocol numbers as the lookup takes them.
    static constexpr uint8_t kTcp = 6;
    static constexpr uint8_t kUdp = 17;
    static constexpr uint8_t kIcmp = 1;

    // Reads a map file of at most limit bytes; nullopt with *error ("line 3: unknown protocol
    // \"tcpx\"", "No such file or directory", the too-large message) on failure.
    static std::optional<CAppMap> Load(const std::string& path, uint64_t limit, std::string* error);
    // Parses the text of a map file.
    static std::optional<CAppMap> Parse(const std::string& text, std::string* error);

    // The application name for a frame of this IP protocol and local port, or null.
    const char* Find(uint8_t protocol, uint16_t localPort) const;
    size_t Size() const { return m_entries.size(); }

  private:
    static constexpr int kAnyProtocol = -1;
    static constexpr int kAnyPort = -1;

    // (protocol or kAnyProtocol, port or kAnyPort) -> name
    std::map<std::pair<int, int>, std::string> m_entries;
};
