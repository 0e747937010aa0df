// CEventWriter: match and raw-traffic reports turned into JSON Lines or text rows, plus run counts.
#include "host/event_writer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>

#include "vorlane/traffic_pipe.h"

namespace {

// Collects the reports made while one packet is processed and prints them as JSON Lines, EVE
// alerts or text rows once the verdict is known. BeginPacket starts a packet, ReportEvent and
// ReportTraffic queue its reports and raise the run counts, and EndPacket formats the queue with
// the verdict and empties it. Finished lines leave through WriteLine, which in text form puts the
// table header and capture notes in front. Message counts also remember the order of first
// appearance, for listing and for breaking ties.
constexpr const char* kTextHeaderFormat = "%7s  %-27s  %3s  %-7s  %-5s  %-15s  %-15s  %-7s  %-16s  %s";

// Formats into a stack buffer and, when that is too small, a second time into a string of the
// right size. snprintf returns the length without the terminator, so 1023 characters still fit and
// 1024 take the second path. The values go through C varargs: pass c_str(), not a std::string.
std::string Printf(const char* format, auto... values) {
    char buffer[1024];
    int length = std::snprintf(buffer, sizeof buffer, format, values...);
    if (length < 0) return {};
    if (static_cast<size_t>(length) < sizeof buffer) return std::string(buffer, static_cast<size_t>(length));
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, values...);
    text.resize(static_cast<size_t>(length));
    return text;
}

// Texts from the library are bytes; invalid UTF-8 is replaced rather than failing the line.
std::string Dump(const nlohmann::ordered_json& object) {
    // -1 keeps the object on one line, as JSON Lines needs, and false leaves non-ASCII characters
    // unescaped.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A code other than IDS_VERDICT_DROP reads as "pass".
const char* VerdictName(int32_t verdict) {
    return verdict == IDS_VERDICT_DROP ? "drop" : "pass";
}

// match holds IP protocol numbers while the report holds event codes, so the two need separate
// tests. The match is asked first; when it is null or has another protocol, the report's code
// decides, with "IP" as the last resort.
const char* EveProtocol(const VorlaneMatchInfo* match, uint32_t protocolCode) {
    if (match != nullptr) {
        if (match->protocol == 6) return "TCP";
        if (match->protocol == 17) return "UDP";
        if (match->protocol == 1) return "ICMP";
    }
    switch (protocolCode) {
        case IDS_EVENT_PROTOCOL_TCP:
            return "TCP";
        case IDS_EVENT_PROTOCOL_UDP:
            return "UDP";
        case IDS_EVENT_PROTOCOL_ICMP:
            return "ICMP";
        default:
            return "IP";
    }
}

// The length of the UTF-8 sequence at text[at] (2 to 4), or 0 when none starts there.
size_t Utf8SequenceLength(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    // A sequence cut off by the end of the text counts as none, which also keeps the reads below
    // within the text.
    if (length == 0 || at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Overlong three- and four-byte forms, surrogates and values beyond U+10FFFF.
    if (lead == 0xE0 && byte(at + 1) < 0xA0) return 0;
    // ED A0 80 would decode to U+D800, the first surrogate.
    if (lead == 0xED && byte(at + 1) >= 0xA0) return 0;
    if (lead == 0xF0 && byte(at + 1) < 0x90) return 0;
    // F4 90 80 80 would decode to U+110000, one past the last code point.
    if (lead == 0xF4 && byte(at + 1) >= 0x90) return 0;
    return length;
}

// The host-type codes of a match report (a PASSIVE signature is reported as 1, an ACTIVE one as 2).
const char* HostTypeName(uint32_t code) {
    return code == IDS_EVENT_HOST_PASSIVE ? "passive" : code == IDS_EVENT_HOST_ACTIVE ? "active" : "any";
}

}  // namespace

CEventWriter::CEventWriter(FILE* out, Format format) : m_out(out), m_format(format) {}

// Has to come before the packet's reports: it sets the number and time they are printed with, and
// discards reports left over from a packet that did not reach EndPacket.
void CEventWriter::BeginPacket(uint64_t number, int64_t seconds, uint32_t microseconds) {
    m_packet = number;
    m_seconds = seconds;
    m_microseconds = microseconds;
    m_reportCount = 0;
}

// The reports wait until here because the verdict is not known when they arrive. They are printed
// in order of arrival, all with the same verdict and match details.
void CEventWriter::EndPacket(int32_t verdict, const VorlaneMatchInfo* match) {
    bool matched = false;
    for (size_t i = 0; i < m_reportCount; ++i) {
        const Report& report = m_reports[i];
        if (report.eventCode == IDS_EVENT_MATCH) matched = true;
        switch (m_format) {
            case Format::kJsonLines:
                WriteLine(JsonLine(report, verdict, match));
                break;
            case Format::kEve:
                // An alert carries what the raw-traffic line tells: no line of its own.
                if (report.eventCode == IDS_EVENT_MATCH) WriteLine(EveLine(report, verdict, match));
                break;
            case Format::kText:
                WriteLine(TextLine(report, verdict));
                break;
        }
    }
    // Counts packets, not reports: three matches in one dropped packet add one here but three to
    // m_matches. A dropped packet with only raw-traffic reports adds nothing.
    if (matched && verdict == IDS_VERDICT_DROP) ++m_drops;
    m_reportCount = 0;
}

// Looks at the queued reports, so it has to be asked before EndPacket, which empties the queue.
bool CEventWriter::PacketMatched() const {
    for (size_t i = 0; i < m_reportCount; ++i)
        if (m_reports[i].eventCode == IDS_EVENT_MATCH) return true;
    return false;
}

// Nothing is printed yet. Clearing the flag makes WriteLine put the note before the capture's
// first text line, so a capture without lines gets no note.
void CEventWriter::SetCapture(const std::string& name, bool live) {
    m_capture = name;
    m_live = live;
    m_captureAnnounced = false;
}

// Written at once instead of being queued, and stamped with the caller's time, not the current
// packet's.
void CEventWriter::WriteEveStats(const nlohmann::ordered_json& counters, int64_t seconds,
                                 uint32_t microseconds) {
    nlohmann::ordered_json line;
    line["timestamp"] = FormatEveTime(seconds, microseconds);
    line["event_type"] = "stats";
    line["stats"] = counters;
    WriteLine(Dump(line));
}

// Each map entry holds a count and a place, which is the number of messages known before it. The
// places run from 0 without gaps, so they index the result directly and yield the order of first
// appearance.
std::vector<std::pair<std::string, uint64_t>> CEventWriter::MessageCounts() const {
    std::vector<std::pair<std::string, uint64_t>> counts(m_messageCounts.size());
    for (const auto& [message, entry] : m_messageCounts) counts[entry.second] = {message, entry.first};
    return counts;
}

// Leaves m_matches alone; AddCounts raises the totals. Passing in the result of another writer's
// MessageCounts in order gives messages new to this one the same relative order.
void CEventWriter::AddMessageCount(const std::string& message, uint64_t count) {
    // size() is taken before the insertion, so a new message gets the next free place, while a
    // known one keeps its own.
    auto [entry, inserted] = m_messageCounts.try_emplace(message, 0, m_messageCounts.size());
    entry->second.first += count;
}

void CEventWriter::AddCounts(uint64_t matches, uint64_t drops, uint64_t rawEvents) {
    m_matches += matches;
    m_drops += drops;
    m_rawEvents += rawEvents;
}

// The map is cleared as a whole so that places start again at 0. Erasing single messages would
// leave gaps, and MessageCounts would then write past its result.
void CEventWriter::ResetCounts() {
    m_matches = m_drops = m_rawEvents = 0;
    m_messageCounts.clear();
}

std::string CEventWriter::FormatEveTime(int64_t seconds, uint32_t microseconds) {
    std::string text = FormatTime(seconds, microseconds);
    // Only the zone suffix changes: "1970-01-01T00:00:00.000005Z" becomes
    // "1970-01-01T00:00:00.000005+0000".
    if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+0000");
    return text;
}

// Makes a number from a text id with the 32-bit FNV-1a hash. Lower-case ASCII letters are hashed
// as upper case, so "a" and "A" both give 0x440BF6CC. The same id gives the same number in every
// run, but two different ids can share one.
uint32_t CEventWriter::EveSignatureId(const char* id) {
    uint32_t hash = 2166136261u;
    for (const char* c = id; c != nullptr && *c != '\0'; ++c) {
        char digit = *c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 'a' + 'A') : *c;
        hash ^= static_cast<uint8_t>(digit);
        hash *= 16777619u;
    }
    // Clearing the top bit keeps the number within a signed 32-bit integer.
    return hash & 0x7FFFFFFFu;
}

// The scale is reversed and narrowed: 14 and above become 1, the most severe, 7 to 13 become 2,
// and lower values 3.
int CEventWriter::EveSeverity(uint32_t severity) {
    return severity >= 14 ? 1 : severity >= 7 ? 2 : 3;
}

// Printable ASCII passes unchanged, as do multi-byte characters outside the C1 range. Control
// bytes are written out, ESC as \x1b and a newline as \x0a, so a message stays on its own row.
std::string CEventWriter::EscapeForTerminal(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Doubling the backslash keeps a literal "\x1b" in the text distinct from an escaped ESC
        // byte.
        if (c == '\\') {
            escaped += "\\\\";
            ++i;
        } else if (c >= 0x20 && c < 0x7F) {
            escaped += static_cast<char>(c);
            ++i;
        } else if (size_t length = c >= 0x80 ? Utf8SequenceLength(text, i) : 0; length != 0) {
            // C1 controls (U+0080 to U+009F) act on terminals as their escape sequences do.
            unsigned char next = static_cast<unsigned char>(text[i + 1]);
            if (c == 0xC2 && next < 0xA0) {
                escaped += Printf("\\u%04x", next);
            } else {
                escaped.append(text, i, length);
            }
            i += length;
        } else {
            escaped += Printf("\\x%02x", c);
            ++i;
        }
    }
    return escaped;
}

std::vector<std::pair<std::string, uint64_t>> CEventWriter::TopMessages(size_t limit) const {
    std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>> all(m_messageCounts.begin(),
                                                                           m_messageCounts.end());
    // Higher counts come first, and equal counts go by place. No two messages share a place, so
    // the order is fully determined.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        if (a.second.first != b.second.first) return a.second.first > b.second.first;
        return a.second.second < b.second.second;
    });
    std::vector<std::pair<std::string, uint64_t>> top;
    for (size_t i = 0; i < all.size() && i < limit; ++i) top.emplace_back(all[i].first, all[i].second.first);
    return top;
}

// Both paths end in 'Z', which FormatEveTime relies on. The first is for times whose year gmtime_r
// cannot represent, and prints the plain seconds instead.
std::string CEventWriter::FormatTime(int64_t seconds, uint32_t microseconds) {
    time_t time = static_cast<time_t>(seconds);
    tm utc{};
    if (gmtime_r(&time, &utc) == nullptr)
        return Printf("%lld.%06uZ", static_cast<long long>(seconds), microseconds);
    // tm counts years from 1900 and months from 0. The remainder holds the fraction to six digits,
    // so a four-digit year gives 27 characters, the width of the time column.
    return Printf("%04d-%02d-%02dT%02d:%02d:%02d.%06uZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec, microseconds % 1000000u);
}

std::string CEventWriter::FormatAddress(uint32_t address) {
    in_addr value{};
    value.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

const char* CEventWriter::ProtocolName(uint32_t protocolCode) {
    switch (protocolCode) {
        case IDS_EVENT_PROTOCOL_TCP:
            return "tcp";
        case IDS_EVENT_PROTOCOL_UDP:
            return "udp";
        case IDS_EVENT_PROTOCOL_ICMP:
            return "icmp";
        default:
            return "other";
    }
}

// Slots are reused from packet to packet and not cleared, so a report begins with whatever its
// last user left. ReportEvent and ReportTraffic must therefore set each field that the line for
// their kind of event reads, including any field added later.
CEventWriter::Report& CEventWriter::NewReport(uint32_t eventCode) {
    if (m_reportCount == m_reports.size()) m_reports.emplace_back();
    Report& report = m_reports[m_reportCount++];
    report.eventCode = eventCode;
    return report;
}

int32_t CEventWriter::ReportEvent(uint32_t eventCode, uint32_t severity, const char* message,
                                  uint32_t localAddress, uint32_t remoteAddress, uint32_t, uint32_t protocol,
                                  uint32_t, uint32_t hostType, uint32_t, uint32_t, uint32_t, uint32_t,
                                  uint32_t, const char* appName, uint32_t, uint32_t, const uint8_t*,
                                  const uint8_t*, const char*, const char*, const char*) {
    Report& report = NewReport(eventCode);
    report.severity = severity;
    report.message = message != nullptr ? message : "";
    report.protocol = protocol;
    report.localAddress = localAddress;
    report.remoteAddress = remoteAddress;
    report.hostType = hostType;
    // Keeps a missing application apart from an empty name: JSON shows null for the first, and
    // text rows show "-".
    report.hasApp = appName != nullptr;
    report.app = appName != nullptr ? appName : "";
    ++m_matches;
    auto [entry, inserted] = m_messageCounts.try_emplace(report.message, 0, m_messageCounts.size());
    ++entry->second.first;
    return 0;
}

// Leaves severity, message and application in the slot as they were, since raw-traffic lines do
// not read them. The event is counted even in EVE format, which prints no line for it.
int32_t CEventWriter::ReportTraffic(uint32_t eventCode, uint32_t localAddress, uint32_t remoteAddress,
                                    uint32_t, uint32_t localPort, uint32_t remotePort, uint32_t, const char*,
                                    const uint8_t*, int32_t frameLength, uint32_t direction,
                                    uint32_t dropped) {
    Report& report = NewReport(eventCode);
    report.localAddress = localAddress;
    report.remoteAddress = remoteAddress;
    report.localPort = localPort;
    report.remotePort = remotePort;
    report.outgoing = direction == IDS_TRAFFIC_SENT;
    report.dropped = dropped != 0;
    report.length = frameLength;
    ++m_rawEvents;
    return 0;
}

std::string CEventWriter::JsonLine(const Report& report, int32_t verdict,
                                   const VorlaneMatchInfo* match) const {
    // ordered_json keeps keys in the order they are inserted, so the order of these assignments is
    // the order in the output.
    nlohmann::ordered_json line;
    line["packet"] = m_packet;
    if (report.eventCode == IDS_EVENT_RAW_TRAFFIC) {
        line["event"] = report.eventCode;
        line["local"] = FormatAddress(report.localAddress);
        line["remote"] = FormatAddress(report.remoteAddress);
        line["local_port"] = report.localPort;
        line["remote_port"] = report.remotePort;
        line["direction"] = report.outgoing ? "out" : "in";
        line["dropped"] = report.dropped;
        line["length"] = report.length;
        // Raw traffic ends here with a shorter set of keys, without time, verdict or capture.
        return Dump(line);
    }
    line["time"] = FormatTime(m_seconds, m_microseconds);
    line["event"] = report.eventCode;
    line["severity"] = report.severity;
    line["msg"] = report.message;
    line["protocol"] = ProtocolName(report.protocol);
    line["local"] = FormatAddress(report.localAddress);
    line["remote"] = FormatAddress(report.remoteAddress);
    line["host_type"] = report.hostType;
    if (report.hasApp) {
        line["app"] = report.app;
    } else {
        line["app"] = nullptr;
    }
    line["verdict"] = VerdictName(verdict);
    if (match != nullptr) {
        line["sid"] = match->signatureId;
        line["signature"] = match->signatureName;
        line["group"] = match->groupName;
        line["src_ip"] = FormatAddress(match->sourceAddress);
        line["src_port"] = match->sourcePort;
        line["dest_ip"] = FormatAddress(match->destinationAddress);
        line["dest_port"] = match->destinationPort;
    } else {
        // The keys stay in place with null values, so a match line has the same keys with or
        // without match details.
        for (const char* key : {"sid", "signature", "group", "src_ip", "src_port", "dest_ip", "dest_port"})
            line[key] = nullptr;
    }
    line["capture"] = m_live ? "live:" + m_capture : m_capture;
    return Dump(line);
}

std::string CEventWriter::EveLine(const Report& report, int32_t verdict,
                                  const VorlaneMatchInfo* match) const {
    nlohmann::ordered_json line;
    line["timestamp"] = FormatEveTime(m_seconds, m_microseconds);
    line["event_type"] = "alert";
    // Without the pipe's details the frame's addresses follow from the report's direction-free pair.
    line["src_ip"] = FormatAddress(match != nullptr ? match->sourceAddress : report.remoteAddress);
    // ReportEvent stores no ports, so without match details there is only 0 to write.
    line["src_port"] = match != nullptr ? match->sourcePort : 0;
    line["dest_ip"] = FormatAddress(match != nullptr ? match->destinationAddress : report.localAddress);
    line["dest_port"] = match != nullptr ? match->destinationPort : 0;
    line["proto"] = EveProtocol(match, report.protocol);
    if (m_live) {
        line["in_iface"] = m_capture;
    } else {
        line["pcap_cnt"] = m_packet;
        line["pcap_filename"] = m_capture;
    }
    nlohmann::ordered_json alert;
    alert["action"] = verdict == IDS_VERDICT_DROP ? "blocked" : "allowed";
    alert["gid"] = 1;
    alert["signature_id"] = EveSignatureId(match != nullptr ? match->signatureId : "");
    alert["rev"] = 0;
    // A signature without a name is shown by the report's message instead.
    alert["signature"] = match != nullptr && match->signatureName[0] != '\0'
                             ? std::string(match->signatureName)
                             : report.message;
    alert["category"] = match != nullptr ? match->groupName : "";
    alert["severity"] = EveSeverity(report.severity);
    nlohmann::ordered_json metadata;
    // signature_id is a hash and the alert's severity has only three levels, so neither leads back
    // to its source. The metadata keeps the original id and severity.
    metadata["vorlane_sid"] = match != nullptr ? match->signatureId : "";
    metadata["vorlane_severity"] = report.severity;
    metadata["msg"] = report.message;
    metadata["host_type"] = report.hostType;
    if (report.hasApp) {
        metadata["app"] = report.app;
    } else {
        metadata["app"] = nullptr;
    }
    alert["metadata"] = metadata;
    line["alert"] = alert;
    return Dump(line);
}

std::string CEventWriter::TextLine(const Report& report, int32_t verdict) const {
    std::string packet = std::to_string(m_packet);
    if (report.eventCode == IDS_EVENT_RAW_TRAFFIC) {
        std::string local = FormatAddress(report.localAddress) + ":" + std::to_string(report.localPort);
        std::string remote = FormatAddress(report.remoteAddress) + ":" + std::to_string(report.remotePort);
        // The arrow follows the frame: from the local host when it went out, to it when it came in.
        const std::string& from = report.outgoing ? local : remote;
        const std::string& to = report.outgoing ? remote : local;
        // The first three columns have the widths of kTextHeaderFormat, so the direction lines up
        // under "sev"; the rest of the row is free text.
        return Printf("%7s  %-27s  %-3s  %s -> %s  %d bytes%s", packet.c_str(), "raw traffic",
                      report.outgoing ? "out" : "in", from.c_str(), to.c_str(), report.length,
                      report.dropped ? ", dropped" : "");
    }
    // The c_str() pointers belong to temporaries that live until the end of this statement, long
    // enough for Printf to copy the text. Storing one of them in a variable first would leave it
    // dangling.
    return Printf(kTextHeaderFormat, packet.c_str(), FormatTime(m_seconds, m_microseconds).c_str(),
                  std::to_string(report.severity).c_str(), VerdictName(verdict),
                  ProtocolName(report.protocol), FormatAddress(report.localAddress).c_str(),
                  FormatAddress(report.remoteAddress).c_str(), HostTypeName(report.hostType),
                  report.hasApp ? EscapeForTerminal(report.app).c_str() : "-",
                  EscapeForTerminal(report.message).c_str());
}

// Uses the same format as the match rows, so a changed column width moves titles and values
// together.
void CEventWriter::WriteTextHeader() {
    std::string header = Printf(kTextHeaderFormat, "packet", "time", "sev", "verdict", "proto", "local",
                                "remote", "host", "app", "msg");
    std::fprintf(m_out, "%s\n", header.c_str());
    m_headerWritten = true;
}

// In text form the table header comes once, then a note for each new capture if those are enabled,
// then the row. The JSON formats get neither, because a reader expects an object on each line.
void CEventWriter::WriteLine(const std::string& line) {
    if (m_format == Format::kText && !m_headerWritten) WriteTextHeader();
    if (m_format == Format::kText && m_announceCaptures && !m_captureAnnounced) {
        std::string name = EscapeForTerminal(m_live ? "live:" + m_capture : m_capture);
        std::fprintf(m_out, "# capture %s\n", name.c_str());
        m_captureAnnounced = true;
    }
    std::fwrite(line.data(), 1, line.size(), m_out);
    std::fputc('\n', m_out);
}
