// CEventWriter: match and raw-traffic reports turned into JSON Lines or text rows, plus run counts.
#include "host/event_writer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>

namespace {

constexpr uint32_t kMatchEvent = 206;
constexpr uint32_t kRawTrafficEvent = 401;
constexpr const char* kTextHeaderFormat = "%7s  %-27s  %3s  %-7s  %-5s  %-15s  %-15s  %-7s  %-16s  %s";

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
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

const char* VerdictName(int32_t verdict) {
    return verdict == 3 ? "drop" : "pass";
}

// The host-type codes of a match report: 1 for a PASSIVE signature, 2 for an ACTIVE one.
const char* HostTypeName(uint32_t code) {
    return code == 1 ? "passive" : code == 2 ? "active" : "any";
}

}  // namespace

CEventWriter::CEventWriter(FILE* out, Format format) : m_out(out), m_format(format) {}

void CEventWriter::BeginPacket(uint64_t number, int64_t seconds, uint32_t microseconds) {
    m_packet = number;
    m_seconds = seconds;
    m_microseconds = microseconds;
    m_reportCount = 0;
}

void CEventWriter::EndPacket(int32_t verdict) {
    bool matched = false;
    for (size_t i = 0; i < m_reportCount; ++i) {
        const Report& report = m_reports[i];
        if (report.eventCode == kMatchEvent) matched = true;
        WriteLine(m_format == Format::kJsonLines ? JsonLine(report, verdict) : TextLine(report, verdict));
    }
    if (matched && verdict == 3) ++m_drops;
    m_reportCount = 0;
}

std::vector<std::pair<std::string, uint64_t>> CEventWriter::TopMessages(size_t limit) const {
    std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>> all(m_messageCounts.begin(),
                                                                           m_messageCounts.end());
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
    if (gmtime_r(&time, &utc) == nullptr)
        return Printf("%lld.%06uZ", static_cast<long long>(seconds), microseconds);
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
        case 2:
            return "tcp";
        case 3:
            return "udp";
        case 4:
            return "icmp";
        default:
            return "other";
    }
}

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
    report.hasApp = appName != nullptr;
    report.app = appName != nullptr ? appName : "";
    ++m_matches;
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
    report.outgoing = direction == 2;
    report.dropped = dropped != 0;
    report.length = frameLength;
    ++m_rawEvents;
    return 0;
}

std::string CEventWriter::JsonLine(const Report& report, int32_t verdict) const {
    nlohmann::ordered_json line;
    line["packet"] = m_packet;
    if (report.eventCode == kRawTrafficEvent) {
        line["event"] = report.eventCode;
        line["local"] = FormatAddress(report.localAddress);
        line["remote"] = FormatAddress(report.remoteAddress);
        line["local_port"] = report.localPort;
        line["remote_port"] = report.remotePort;
        line["direction"] = report.outgoing ? "out" : "in";
        line["dropped"] = report.dropped;
        line["length"] = report.length;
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
    return Dump(line);
}

std::string CEventWriter::TextLine(const Report& report, int32_t verdict) const {
    std::string packet = std::to_string(m_packet);
    if (report.eventCode == kRawTrafficEvent) {
        std::string local = FormatAddress(report.localAddress) + ":" + std::to_string(report.localPort);
        std::string remote = FormatAddress(report.remoteAddress) + ":" + std::to_string(report.remotePort);
        // The arrow follows the frame: from the local host when it went out, to it when it came in.
        const std::string& from = report.outgoing ? local : remote;
        const std::string& to = report.outgoing ? remote : local;
        return Printf("%7s  %-27s  %-3s  %s -> %s  %d bytes%s", packet.c_str(), "raw traffic",
                      report.outgoing ? "out" : "in", from.c_str(), to.c_str(), report.length,
                      report.dropped ? ", dropped" : "");
    }
    return Printf(kTextHeaderFormat, packet.c_str(), FormatTime(m_seconds, m_microseconds).c_str(),
                  std::to_string(report.severity).c_str(), VerdictName(verdict),
                  ProtocolName(report.protocol), FormatAddress(report.localAddress).c_str(),
                  FormatAddress(report.remoteAddress).c_str(), HostTypeName(report.hostType),
                  report.hasApp ? report.app.c_str() : "-", report.message.c_str());
}

void CEventWriter::WriteLine(const std::string& line) {
    if (m_format == Format::kText && !m_headerWritten) {
        std::string header = Printf(kTextHeaderFormat, "packet", "time", "sev", "verdict", "proto", "local",
                                    "remote", "host", "app", "msg");
        std::fprintf(m_out, "%s\n", header.c_str());
        m_headerWritten = true;
    }
    std::fwrite(line.data(), 1, line.size(), m_out);
    std::fputc('\n', m_out);
}
