// CEventWriter: match and raw-traffic reports turned into JSON Lines or text rows, plus run counts.
#include "host/event_writer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "vorlane/traffic_pipe.h"

namespace {

// TextLine and WriteTextHeader share this format, so the header stays above its columns. All ten
// conversions are %s, so numbers must be turned into text first. The widths are minimums: 27 is
// exactly the length of "2026-01-02T03:04:05.000006Z" and 15 that of the longest dotted IPv4
// address, while a longer app name pushes the message to the right.
constexpr const char* kTextHeaderFormat = "%7s  %-27s  %3s  %-7s  %-5s  %-15s  %-15s  %-7s  %-16s  %s";

// snprintf returns the full length even when it cut the text, so one try on the stack tells
// whether a second is needed: 1023 characters fit, 1024 go to the heap. The values pass through C
// varargs, so a std::string has to be handed over as c_str(). A formatting error gives an empty
// string.
std::string Printf(const char* format, auto... values) {
    char buffer[1024];
    int length = std::snprintf(buffer, sizeof buffer, format, values...);
    if (length < 0) return {};
    if (static_cast<size_t>(length) < sizeof buffer) return std::string(buffer, static_cast<size_t>(length));
    // The extra character is for the NUL that snprintf writes; the resize below takes it off
    // again.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, values...);
    text.resize(static_cast<size_t>(length));
    return text;
}

// Texts from the library are bytes; invalid UTF-8 is replaced rather than failing the line.
std::string Dump(const nlohmann::ordered_json& object) {
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

const char* VerdictName(int32_t verdict) {
    // Any value other than IDS_VERDICT_DROP reads as "pass".
    return verdict == IDS_VERDICT_DROP ? "drop" : "pass";
}

const char* EveProtocol(uint8_t protocol) {
    switch (protocol) {
        case 6:
            return "TCP";
        case 17:
            return "UDP";
        case 1:
            return "ICMP";
        case 58:
            return "IPv6-ICMP";
        default:
            return "IP";
    }
}

// The IP protocol number of a report's protocol code.
uint8_t ProtocolNumber(uint32_t protocolCode) {
    // Codes without a case give 0, which EveProtocol then shows as "IP".
    switch (protocolCode) {
        case IDS_EVENT_PROTOCOL_TCP:
            return 6;
        case IDS_EVENT_PROTOCOL_UDP:
            return 17;
        case IDS_EVENT_PROTOCOL_ICMP:
            return 1;
        default:
            return 0;
    }
}

// The UTF-8 sequence at text[at]: its length when it is whole and valid (*valid set), else the length
// of its longest valid beginning (at least 1), for which one replacement character stands.
size_t Utf8Sequence(std::string_view text, size_t at, bool* valid) {
    // char may be signed, which would make bytes from 0x80 up negative and break the range checks
    // below.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    *valid = lead < 0x80;
    if (*valid) return 1;
    // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only start overlong forms, and 0xF5
    // and above would pass U+10FFFF. None of them can lead a sequence, so they get length 0 and
    // are reported as one invalid byte.
    size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                    : lead >= 0xE0 && lead <= 0xEF ? 3
                    : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                   : 0;
    if (length == 0) return 1;
    // The second byte's range excludes overlong forms, surrogates and values beyond U+10FFFF.
    unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    size_t i = 1;
    // The loop also stops at the end of the text, so a cut sequence is invalid: E2 82 at the end
    // returns 2 and becomes one replacement character. E0 80 80 fails at its second byte and
    // returns 1, and the two stray 80 bytes then count one by one, giving three.
    for (; i < length && at + i < text.size(); ++i) {
        unsigned char next = byte(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) break;
    }
    *valid = i == length;
    // i is at least 1 here, so callers that step by the result always move forward.
    return i;
}

// The length of the valid UTF-8 sequence of 2 to 4 bytes at text[at], or 0 when none starts there.
size_t Utf8SequenceLength(const std::string& text, size_t at) {
    bool valid = false;
    size_t length = Utf8Sequence(text, at, &valid);
    // A valid length of 1 is plain ASCII, which the caller handles itself, so it gives 0 just as
    // an invalid sequence does.
    return valid && length > 1 ? length : 0;
}

bool IsValidUtf8(std::string_view text) {
    // The leading ASCII bytes are skipped with a plain comparison. Utf8Sequence is called only
    // from the first byte of 0x80 or above, so pure ASCII text never reaches it.
    size_t ascii = 0;
    while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
    for (size_t i = ascii; i < text.size();) {
        bool valid = false;
        i += Utf8Sequence(text, i, &valid);
        if (!valid) return false;
    }
    return true;
}

void ReplaceInvalidUtf8(std::string_view text, std::string* clean) {
    // The output is emptied before the text is read, so text must not be a view into *clean.
    clean->clear();
    for (size_t i = 0; i < text.size();) {
        bool valid = false;
        size_t length = Utf8Sequence(text, i, &valid);
        if (valid) {
            clean->append(text.substr(i, length));
        } else {
            // These three bytes are U+FFFD in UTF-8. One stands for the whole invalid stretch that
            // Utf8Sequence measured, so "a", E2 82, "b" becomes "a", U+FFFD, "b".
            clean->append("\xEF\xBF\xBD");
        }
        i += length;
    }
}

// The host-type codes of a match report (a PASSIVE signature is reported as 1, an ACTIVE one as 2).
const char* HostTypeName(uint32_t code) {
    return code == IDS_EVENT_HOST_PASSIVE ? "passive" : code == IDS_EVENT_HOST_ACTIVE ? "active" : "any";
}

}  // namespace

// The stream is borrowed: the writer never closes it, so it has to stay open as long as lines are
// written.
CEventWriter::CEventWriter(FILE* out, Format format) : m_out(out), m_format(format) {}

void CEventWriter::BeginPacket(uint64_t number, int64_t seconds, uint32_t microseconds) {
    m_packet = number;
    m_seconds = seconds;
    m_microseconds = microseconds;
    // Only the count goes back to zero. The Report slots stay in the vector for NewReport to
    // reuse, and reports of a frame that never reached EndPacket are dropped without a line.
    m_reportCount = 0;
}

// Reports arrive during inspection, before the verdict exists, so they are held and written here
// in call order, each with the same final verdict.
void CEventWriter::EndPacket(int32_t verdict, const EventDetails* details) {
    bool matched = false;
    for (size_t i = 0; i < m_reportCount; ++i) {
        const Report& report = m_reports[i];
        if (report.eventCode == IDS_EVENT_MATCH) matched = true;
        switch (m_format) {
            case Format::kJsonLines:
                JsonLine(report, verdict, details);
                WriteJsonLine();
                break;
            case Format::kEve:
                // An alert carries what the raw-traffic line tells: no line of its own.
                if (report.eventCode != IDS_EVENT_MATCH) break;
                EveLine(report, verdict, details);
                WriteJsonLine();
                break;
            case Format::kText:
                WriteLine(TextLine(report, verdict));
                break;
        }
    }
    // Drops count frames, while m_matches counts reports: a dropped frame with three match reports
    // adds 1 here and 3 there. A dropped frame without a match report adds nothing.
    if (matched && verdict == IDS_VERDICT_DROP) ++m_drops;
    m_reportCount = 0;
}

// The answer holds only between BeginPacket and EndPacket, since EndPacket empties the list.
bool CEventWriter::PacketMatched() const {
    for (size_t i = 0; i < m_reportCount; ++i)
        if (m_reports[i].eventCode == IDS_EVENT_MATCH) return true;
    return false;
}

// The bare name goes into the EVE fields, the label with its "live:" prefix into the JSON Lines
// "capture" field. Clearing m_captureAnnounced makes the next text row announce the new capture.
void CEventWriter::SetCapture(const std::string& name, bool live) {
    m_capture = name;
    m_captureLabel = live ? "live:" + name : name;
    m_live = live;
    m_captureAnnounced = false;
}

void CEventWriter::WriteEveStats(const nlohmann::ordered_json& counters, int64_t seconds,
                                 uint32_t microseconds) {
    // Unlike the event lines, this one is built as a document, because the counters arrive as one.
    // It does not touch m_line.
    nlohmann::ordered_json line;
    line["timestamp"] = FormatEveTime(seconds, microseconds);
    line["event_type"] = "stats";
    line["stats"] = counters;
    WriteLine(Dump(line));
}

std::vector<std::pair<std::string, uint64_t>> CEventWriter::MessageCounts() const {
    std::vector<std::pair<std::string, uint64_t>> counts(m_messageCounts.size());
    // The stored order numbers run from 0 without gaps, because entries are never removed singly,
    // only all together in ResetCounts. So every slot of the presized vector is filled exactly
    // once.
    for (const auto& [message, entry] : m_messageCounts) counts[entry.second] = {message, entry.first};
    return counts;
}

void CEventWriter::AddMessageCount(const std::string& message, uint64_t count) {
    // The map's size before the insertion is the next free order number. A known message keeps its
    // old number and only its count grows. To keep another writer's order for new messages, add
    // them in the order MessageCounts returns.
    auto [entry, inserted] = m_messageCounts.try_emplace(message, 0, m_messageCounts.size());
    entry->second.first += count;
}

// This adds the totals only; the counts per message have to be merged separately through
// AddMessageCount.
void CEventWriter::AddCounts(uint64_t matches, uint64_t drops, uint64_t rawEvents) {
    m_matches += matches;
    m_drops += drops;
    m_rawEvents += rawEvents;
}

void CEventWriter::ResetCounts() {
    m_matches = m_drops = m_rawEvents = 0;
    // The map must be emptied as a whole, as the order numbers come from its size. Reports still
    // held for the current frame and the header flag are left alone.
    m_messageCounts.clear();
}

std::string CEventWriter::FormatEveTime(int64_t seconds, uint32_t microseconds) {
    std::string text = FormatTime(seconds, microseconds);
    // Both forms that FormatTime returns end in "Z", so the zone is swapped at the end and the
    // rest stays the same.
    if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+0000");
    return text;
}

uint32_t CEventWriter::EveSignatureId(const char* id) {
    // The product wraps modulo 2^32, as the hash requires. Upper-casing makes "ab12" and "AB12"
    // give the same id, and characters other than a to z are hashed as they are. A null id skips
    // the loop and gives the masked start value, 18652613.
    uint32_t hash = 2166136261u;
    for (const char* c = id; c != nullptr && *c != '\0'; ++c) {
        char digit = *c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 'a' + 'A') : *c;
        hash ^= static_cast<uint8_t>(digit);
        hash *= 16777619u;
    }
    return hash & 0x7FFFFFFFu;
}

int CEventWriter::EveSeverity(uint32_t severity) {
    return severity >= 14 ? 1 : severity >= 7 ? 2 : 3;
}

std::string CEventWriter::EscapeForTerminal(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Doubling the backslash keeps the output unambiguous: a real ESC byte shows as \x1b,
        // while the four typed characters \x1b show as \\x1b.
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
            // Only one byte is consumed, so a cut sequence E2 82 shows as \xe2\x82. Line breaks
            // land here too, as \x0a, which keeps a table row on one line.
            escaped += Printf("\\x%02x", c);
            ++i;
        }
    }
    return escaped;
}

std::vector<std::pair<std::string, uint64_t>> CEventWriter::TopMessages(size_t limit) const {
    std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>> all(m_messageCounts.begin(),
                                                                           m_messageCounts.end());
    // The map has no order of its own. Order numbers are unique, so ties are always settled and
    // the result is repeatable: A twice, B five times, C twice, first seen in that order, gives B,
    // A, C.
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
        if (a.second.first != b.second.first) return a.second.first > b.second.first;
        return a.second.second < b.second.second;
    });
    std::vector<std::pair<std::string, uint64_t>> top;
    for (size_t i = 0; i < all.size() && i < limit; ++i) top.emplace_back(all[i].first, all[i].second.first);
    return top;
}

std::string CEventWriter::FormatTime(int64_t seconds, uint32_t microseconds) {
    time_t time = static_cast<time_t>(seconds);
    tm utc{};
    // gmtime_r fails when the year does not fit its field; the raw seconds are shown then. On the
    // normal path the microseconds are reduced below one million without a carry, so 1000007 shows
    // as .000007.
    if (gmtime_r(&time, &utc) == nullptr)
        return Printf("%lld.%06uZ", static_cast<long long>(seconds), microseconds);
    return Printf("%04d-%02d-%02dT%02d:%02d:%02d.%06uZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec, microseconds % 1000000u);
}

std::string CEventWriter::FormatAddress(uint32_t address) {
    char text[INET_ADDRSTRLEN];
    return std::string(text, FormatIpv4(address, text));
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

// A reused slot keeps the values of an earlier report; only eventCode is set here. The caller must
// therefore set every field that the line for its event code reads. The reference is good only
// until the next call, which may grow the vector.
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
    // The texts are copied because the line is not written until EndPacket.
    report.message = message != nullptr ? message : "";
    report.protocol = protocol;
    report.localAddress = localAddress;
    report.remoteAddress = remoteAddress;
    report.hostType = hostType;
    // hasApp keeps a missing name apart from an empty one: JsonLine writes null for the first and
    // "" for the second.
    report.hasApp = appName != nullptr;
    report.app = appName != nullptr ? appName : "";
    ++m_matches;
    // The number of known messages becomes the order number of a new one. Counting happens at the
    // report, whatever the verdict turns out to be.
    auto [entry, inserted] = m_messageCounts.try_emplace(report.message, 0, m_messageCounts.size());
    ++entry->second.first;
    return 0;
}

int32_t CEventWriter::ReportTraffic(uint32_t eventCode, uint32_t localAddress, uint32_t remoteAddress,
                                    uint32_t, uint32_t localPort, uint32_t remotePort, uint32_t, const char*,
                                    const uint8_t*, int32_t frameLength, uint32_t direction,
                                    uint32_t dropped) {
    Report& report = NewReport(eventCode);
    report.localAddress = localAddress;
    report.remoteAddress = remoteAddress;
    report.localPort = localPort;
    report.remotePort = remotePort;
    // Any direction code other than IDS_TRAFFIC_SENT is treated as incoming.
    report.outgoing = direction == IDS_TRAFFIC_SENT;
    report.dropped = dropped != 0;
    report.length = frameLength;
    ++m_rawEvents;
    return 0;
}

rapidjson::Writer<rapidjson::StringBuffer>& CEventWriter::StartLine() {
    m_line.Clear();
    // Clearing the buffer is not enough: the writer also tracks nesting and whether a root value
    // was written. Reset lets the next StartObject begin a new root.
    m_json.Reset(m_line);
    return m_json;
}

void CEventWriter::Text(std::string_view text) {
    if (!IsValidUtf8(text)) {
        // From here text views m_clean, which the next invalid text overwrites. String copies it
        // into the line at once and does the JSON escaping.
        ReplaceInvalidUtf8(text, &m_clean);
        text = m_clean;
    }
    m_json.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void CEventWriter::Plain(std::string_view text) {
    m_json.RawValue("", 0, rapidjson::kStringType);  // the comma or colon in front
    // The bytes go into the buffer behind the writer's back, after the empty raw value has made it
    // count one more string. That count decides between comma and colon, so keys and values must
    // strictly alternate. Nothing is escaped: a quote or backslash in the text would break the
    // line. Push leaves its space unset, so all size + 2 bytes are filled here.
    char* at = m_line.Push(text.size() + 2);
    at[0] = '"';
    std::memcpy(at + 1, text.data(), text.size());
    at[text.size() + 1] = '"';
}

void CEventWriter::Address(uint32_t address) {
    char text[INET_ADDRSTRLEN];
    size_t length = FormatIpv4(address, text);  // from host/event_flow.h
    Plain(std::string_view(text, length));
}

void CEventWriter::FlowAddress(const EventFlow& flow, bool source) {
    char text[EventFlow::kAddressTextSize];
    size_t length = source ? flow.SourceText(text) : flow.DestinationText(text);
    Plain(std::string_view(text, length));
}

void CEventWriter::Time(bool eve) {
    // The date part is formatted again only when the second changes. The test for an empty prefix
    // is needed because m_timeSecond starts at 0, which is also a possible capture second.
    if (m_timePrefix.empty() || m_timeSecond != m_seconds) {
        std::string full = FormatTime(m_seconds, 0);
        m_timePrefix = full.substr(0, full.find('.'));
        m_timeSecond = m_seconds;
    }
    // The prefix, the six digits of the microseconds and the zone.
    char text[64];
    // The usual prefix has 19 characters. Capped at 40, plus the dot, six digits and at most five
    // for the zone, the text needs 52 of the 64 bytes.
    size_t length = m_timePrefix.copy(text, 40);
    text[length++] = '.';
    uint32_t micro = m_microseconds % 1000000u;
    // Digits are written from right to left, which pads with zeros: 42 puts '2' and '4' in the
    // last two places and gives 000042.
    for (size_t i = 6; i-- > 0; micro /= 10) text[length + i] = static_cast<char>('0' + micro % 10);
    length += 6;
    const std::string_view zone = eve ? "+0000" : "Z";
    length += zone.copy(text + length, zone.size());
    Plain(std::string_view(text, length));
}

void CEventWriter::JsonLine(const Report& report, int32_t verdict, const EventDetails* details) {
    rapidjson::Writer<rapidjson::StringBuffer>& json = StartLine();
    json.StartObject();
    Key("packet");
    json.Uint64(m_packet);
    // Raw traffic has a shorter record of its own and leaves early; it carries no time, verdict or
    // capture.
    if (report.eventCode == IDS_EVENT_RAW_TRAFFIC) {
        Key("event");
        json.Uint(report.eventCode);
        Key("local");
        Address(report.localAddress);
        Key("remote");
        Address(report.remoteAddress);
        Key("local_port");
        json.Uint(report.localPort);
        Key("remote_port");
        json.Uint(report.remotePort);
        Key("direction");
        Plain(report.outgoing ? "out" : "in");
        Key("dropped");
        json.Bool(report.dropped);
        Key("length");
        json.Int(report.length);
        json.EndObject();
        return;
    }
    Key("time");
    Time(false);
    Key("event");
    json.Uint(report.eventCode);
    Key("severity");
    json.Uint(report.severity);
    Key("msg");
    Text(report.message);
    Key("protocol");
    Plain(ProtocolName(report.protocol));
    Key("local");
    Address(report.localAddress);
    Key("remote");
    Address(report.remoteAddress);
    Key("host_type");
    json.Uint(report.hostType);
    Key("app");
    if (report.hasApp) {
        Text(report.app);
    } else {
        json.Null();
    }
    Key("verdict");
    Plain(VerdictName(verdict));
    const VorlaneMatchInfo* match = details != nullptr ? details->match : nullptr;
    if (match != nullptr) {
        // The frame's own flow is preferred. Without one the addresses come from the match
        // details, and the ports are then taken from there as well, since the flow built here is
        // given none.
        const EventFlow flow =
            details->flow.ipVersion != 0
                ? details->flow
                : EventFlow::Ipv4(match->protocol, match->sourceAddress, match->destinationAddress);
        Key("sid");
        Text(match->signatureId);
        Key("signature");
        Text(match->signatureName);
        Key("group");
        Text(match->groupName);
        Key("src_ip");
        FlowAddress(flow, true);
        Key("src_port");
        json.Uint(details->flow.ipVersion != 0 ? flow.sourcePort : match->sourcePort);
        Key("dest_ip");
        FlowAddress(flow, false);
        Key("dest_port");
        json.Uint(details->flow.ipVersion != 0 ? flow.destinationPort : match->destinationPort);
    } else {
        // These are the same seven keys as in the branch above, so a match line has them whether
        // or not details exist. A key added there belongs in this list too.
        for (const char* key : {"sid", "signature", "group", "src_ip", "src_port", "dest_ip", "dest_port"}) {
            Key(key);
            json.Null();
        }
    }
    Key("capture");
    Text(m_captureLabel);
    // These keys appear only when verdicts are carried out, so their absence differs from
    // "flow_blocked": false.
    if (details != nullptr && details->enforcement != nullptr) {
        Key("flow_blocked");
        json.Bool(details->enforcement->flowBlocked);
        if (details->enforcement->reject != nullptr) {
            Key("reject");
            Plain(details->enforcement->reject);
        }
    }
    json.EndObject();
}

void CEventWriter::EveLine(const Report& report, int32_t verdict, const EventDetails* details) {
    const VorlaneMatchInfo* match = details != nullptr ? details->match : nullptr;
    // Without the frame's flow the alert follows from the report's direction-free pair.
    const EventFlow flow =
        details != nullptr && details->flow.ipVersion != 0
            ? details->flow
            : EventFlow::Ipv4(ProtocolNumber(report.protocol), report.remoteAddress, report.localAddress);
    // The flow id and the community id come from the same flow as the printed addresses, so they
    // agree within the line.
    const FlowKeys keys = KeysOf(flow);
    rapidjson::Writer<rapidjson::StringBuffer>& json = StartLine();
    json.StartObject();
    Key("timestamp");
    Time(true);
    Key("flow_id");
    json.Uint64(keys.flowId);
    Key("event_type");
    Plain("alert");
    Key("src_ip");
    FlowAddress(flow, true);
    // Unlike JsonLine, which writes null for unknown ports, this leaves the keys out.
    if (flow.hasPorts) {
        Key("src_port");
        json.Uint(flow.sourcePort);
    }
    Key("dest_ip");
    FlowAddress(flow, false);
    if (flow.hasPorts) {
        Key("dest_port");
        json.Uint(flow.destinationPort);
    }
    Key("ip_v");
    json.Uint(flow.ipVersion);
    Key("proto");
    Plain(EveProtocol(flow.protocol));
    if (flow.hasIcmp) {
        Key("icmp_type");
        json.Uint(flow.icmpType);
        Key("icmp_code");
        json.Uint(flow.icmpCode);
    }
    Key("community_id");
    Plain(keys.CommunityId());
    // A live alert names its interface; one from a file gives the path and the frame's position in
    // it.
    if (m_live) {
        Key("in_iface");
        Text(m_capture);
    } else {
        Key("pcap_cnt");
        json.Uint64(m_packet);
        Key("pcap_filename");
        Text(m_capture);
    }
    Key("alert");
    json.StartObject();
    Key("action");
    // Only a drop that was carried out blocked anything.
    const Enforcement* enforcement = details != nullptr ? details->enforcement : nullptr;
    // A drop verdict that was only reported has no enforcement and stays "allowed".
    Plain(enforcement != nullptr && verdict == IDS_VERDICT_DROP ? "blocked" : "allowed");
    Key("gid");
    json.Uint(1);
    Key("signature_id");
    json.Uint(EveSignatureId(match != nullptr ? match->signatureId : ""));
    Key("rev");
    json.Uint(0);
    Key("signature");
    // The report's message comes first, and the signature's name fills in only when that is empty.
    // Both arms are views, so neither text is copied to reach a common type.
    Text(!report.message.empty() || match == nullptr ? std::string_view(report.message)
                                                     : std::string_view(match->signatureName));
    Key("category");
    Text(match != nullptr ? match->groupName : "");
    Key("severity");
    json.Int(EveSeverity(report.severity));
    Key("metadata");
    json.StartObject();
    // Metadata values are lists of texts.
    auto entry = [&](const char* key, std::string_view value) {
        Key(key);
        json.StartArray();
        Text(value);
        json.EndArray();
    };
    if (match != nullptr) {
        entry("vorlane_sid", match->signatureId);
        entry("vorlane_name", match->signatureName);
    }
    // A uint32_t has at most ten digits, so to_chars cannot run out of room. It writes no NUL, so
    // the length is taken from the end pointer it returns.
    char severity[16];
    entry("vorlane_severity",
          std::string_view(
              severity,
              static_cast<size_t>(std::to_chars(severity, severity + sizeof severity, report.severity).ptr -
                                  severity)));
    entry("host_type", HostTypeName(report.hostType));
    if (report.hasApp) entry("app", report.app);
    if (enforcement != nullptr && enforcement->flowBlocked) entry("vorlane_flow", "blocked");
    // Two objects close here, metadata and then alert, so that the verdict object below lands
    // beside "alert" and not inside it.
    json.EndObject();
    json.EndObject();
    if (enforcement != nullptr) EveVerdict(verdict, flow, *enforcement);
    json.EndObject();
}

// EVE's verdict object: what was done with the packet; a reset is named, a port unreachable is not
// among EVE's reject words (it knows only the administratively prohibited answer).
void CEventWriter::EveVerdict(int32_t verdict, const EventFlow& flow, const Enforcement& enforcement) {
    // The alert line's outer object must still be open when this runs. A reject other than
    // "tcp-reset", or a flow that is not TCP (protocol 6), leaves "action" as the only key.
    Key("verdict");
    m_json.StartObject();
    Key("action");
    Plain(verdict == IDS_VERDICT_DROP ? "drop" : "pass");
    if (enforcement.reject != nullptr && std::string_view(enforcement.reject) == "tcp-reset" &&
        flow.protocol == 6) {
        Key("reject");
        m_json.StartArray();
        Plain("tcp-reset");
        m_json.EndArray();
        Key("reject_target");
        Plain("both");
    }
    m_json.EndObject();
}

std::string CEventWriter::TextLine(const Report& report, int32_t verdict) const {
    std::string packet = std::to_string(m_packet);
    if (report.eventCode == IDS_EVENT_RAW_TRAFFIC) {
        std::string local = FormatAddress(report.localAddress) + ":" + std::to_string(report.localPort);
        std::string remote = FormatAddress(report.remoteAddress) + ":" + std::to_string(report.remotePort);
        // The arrow follows the frame: from the local host when it went out, to it when it came in.
        const std::string& from = report.outgoing ? local : remote;
        const std::string& to = report.outgoing ? remote : local;
        // A raw-traffic row keeps the widths of the first two columns and then runs free, as ports
        // and frame length have no column in the table.
        return Printf("%7s  %-27s  %-3s  %s -> %s  %d bytes%s", packet.c_str(), "raw traffic",
                      report.outgoing ? "out" : "in", from.c_str(), to.c_str(), report.length,
                      report.dropped ? ", dropped" : "");
    }
    // The c_str() pointers belong to temporaries that live until the end of this full expression,
    // so Printf has finished with them by then. App and message are escaped, as they go to a
    // terminal.
    return Printf(kTextHeaderFormat, packet.c_str(), FormatTime(m_seconds, m_microseconds).c_str(),
                  std::to_string(report.severity).c_str(), VerdictName(verdict),
                  ProtocolName(report.protocol), FormatAddress(report.localAddress).c_str(),
                  FormatAddress(report.remoteAddress).c_str(), HostTypeName(report.hostType),
                  report.hasApp ? EscapeForTerminal(report.app).c_str() : "-",
                  EscapeForTerminal(report.message).c_str());
}

void CEventWriter::WriteTextHeader() {
    std::string header = Printf(kTextHeaderFormat, "packet", "time", "sev", "verdict", "proto", "local",
                                "remote", "host", "app", "msg");
    std::fprintf(m_out, "%s\n", header.c_str());
    // Setting the flag here also keeps WriteLine from repeating a header that was written by a
    // direct call.
    m_headerWritten = true;
}

void CEventWriter::WriteJsonLine() {
    // The line break joins the buffer first, so the whole line goes out in a single fwrite.
    m_line.Put('\n');
    std::fwrite(m_line.GetString(), 1, m_line.GetSize(), m_out);
}

void CEventWriter::WriteLine(std::string_view line) {
    // The order is header, capture line, row. Both are written only when a row follows, so a
    // capture without rows is never announced. The other formats skip both steps and get the bare
    // line.
    if (m_format == Format::kText && !m_headerWritten) WriteTextHeader();
    if (m_format == Format::kText && m_announceCaptures && !m_captureAnnounced) {
        std::string name = EscapeForTerminal(m_live ? "live:" + m_capture : m_capture);
        std::fprintf(m_out, "# capture %s\n", name.c_str());
        m_captureAnnounced = true;
    }
    std::fwrite(line.data(), 1, line.size(), m_out);
    std::fputc('\n', m_out);
}
