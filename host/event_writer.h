// CEventWriter: the host's event log (IOrvLog) for a replay or a live run. It keeps the match
// (event 206) and raw-traffic (event 401) reports of the frame being inspected and, once the pipe has
// given its verdict, writes them as JSON Lines, as EVE alert objects or as an aligned text table. It
// also keeps the counts for the run's summary. JSON is streamed into one line buffer that is kept from
// event to event: no document is built per event.
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/event_flow.h"
#include "vorlane/host_interfaces.h"
#include "vorlane/match_info.h"

// What a command that carries out its verdicts (guard) did with a frame beyond the verdict.
struct Enforcement {
    bool flowBlocked = false;      // the drop blocked the frame's flow: its later packets go without alerts
    const char* reject = nullptr;  // the answer sent for the drop: "tcp-reset" or "icmp-port-unreachable"
};

// What the host knows of a frame's match beside the reports: the pipe's details of the match, the
// frame's flow, and what was done with the verdict (null: nothing, the verdict was only reported).
struct EventDetails {
    const VorlaneMatchInfo* match = nullptr;
    EventFlow flow;  // ipVersion 0: the alert takes the report's IPv4 addresses
    const Enforcement* enforcement = nullptr;
};

class CEventWriter : public IOrvLog {
  public:
    enum class Format { kJsonLines, kText, kEve };

    CEventWriter(FILE* out, Format format);
    ~CEventWriter() override = default;
    CEventWriter(const CEventWriter&) = delete;
    CEventWriter& operator=(const CEventWriter&) = delete;

    // Before InspectPacket: the frame's 1-based position in its capture and its capture time.
    void BeginPacket(uint64_t number, int64_t seconds, uint32_t microseconds);
    // After InspectPacket: writes the reports of the frame with the verdict the pipe wrote and, when
    // known, the details of the match.
    void EndPacket(int32_t verdict, const EventDetails* details = nullptr);
    // Whether the frame being inspected has given a match report.
    bool PacketMatched() const;

    // Where the lines go from now on.
    void SetOutput(FILE* out) { m_out = out; }
    // The capture the next frames come from: a file's path as given, or an interface (live).
    void SetCapture(const std::string& name, bool live);
    // Text: a "# capture NAME" line before the first row of every capture (for runs of several).
    void SetAnnounceCaptures(bool announce) { m_announceCaptures = announce; }
    // The text table's header is written once, before the first row; a run that writes rows elsewhere
    // first (worker processes) says so here.
    bool TextHeaderWritten() const { return m_headerWritten; }
    void SetTextHeaderWritten(bool written) { m_headerWritten = written; }
    void WriteTextHeader();
    // EVE: the closing "stats" object with the run's counters, stamped with the time given (that of the
    // run's last frame).
    void WriteEveStats(const nlohmann::ordered_json& counters, int64_t seconds, uint32_t microseconds);

    uint64_t Matches() const { return m_matches; }
    uint64_t Drops() const { return m_drops; }
    uint64_t RawTrafficEvents() const { return m_rawEvents; }
    // The most frequent match messages, most frequent first (equal counts in order of first match).
    std::vector<std::pair<std::string, uint64_t>> TopMessages(size_t limit) const;
    // Every message with its count, in order of first match; and the counts of another writer added.
    std::vector<std::pair<std::string, uint64_t>> MessageCounts() const;
    void AddMessageCount(const std::string& message, uint64_t count);
    void AddCounts(uint64_t matches, uint64_t drops, uint64_t rawEvents);
    // Forgets the counts and messages (a worker process starts its own).
    void ResetCounts();

    // "2026-01-02T03:04:05.000006+0000" (the EVE timestamp form).
    static std::string FormatEveTime(int64_t seconds, uint32_t microseconds);
    // EVE's signature_id: FNV-1a (32 bits) of the Id's digits in upper case, top bit cleared.
    static uint32_t EveSignatureId(const char* id);
    // EVE's severity for the library's 0 to 20: 14-20 gives 1 (high), 7-13 gives 2, 0-6 gives 3 (low).
    static int EveSeverity(uint32_t severity);
    // Text for a terminal: control characters (C0, DEL, C1) and bytes that are not UTF-8 as \xNN
    // or \u00NN, a backslash doubled; printable UTF-8 kept.
    static std::string EscapeForTerminal(const std::string& text);

    // "2026-01-02T03:04:05.000006Z"
    static std::string FormatTime(int64_t seconds, uint32_t microseconds);
    // Dotted form of an IPv4 address in network byte order.
    static std::string FormatAddress(uint32_t address);
    // "tcp", "udp", "icmp" or "other" for the protocol codes of a match report.
    static const char* ProtocolName(uint32_t protocolCode);

    int32_t ReportEvent(uint32_t eventCode, uint32_t severity, const char* message, uint32_t localAddress,
                        uint32_t remoteAddress, uint32_t reserved6, uint32_t protocol, uint32_t reserved8,
                        uint32_t hostType, uint32_t hostValue1, uint32_t hostValue2, uint32_t hostValue1Again,
                        uint32_t hostValue2Again, uint32_t reserved14, const char* appName,
                        uint32_t reserved16, uint32_t reserved17, const uint8_t* destinationHardwareAddress,
                        const uint8_t* sourceHardwareAddress, const char* contextText,
                        const char* contextTextFirst, const char* contextTextSecond) override;
    int32_t ReportTraffic(uint32_t eventCode, uint32_t localAddress, uint32_t remoteAddress,
                          uint32_t reserved4, uint32_t localPort, uint32_t remotePort, uint32_t reserved7,
                          const char* appName, const uint8_t* frame, int32_t frameLength, uint32_t direction,
                          uint32_t dropped) override;

  private:
    // One report of the frame being inspected, in call order.
    struct Report {
        uint32_t eventCode = 0;
        uint32_t severity = 0;
        std::string message;
        uint32_t protocol = 0;
        uint32_t localAddress = 0;
        uint32_t remoteAddress = 0;
        uint32_t hostType = 0;
        bool hasApp = false;
        std::string app;
        uint32_t localPort = 0;
        uint32_t remotePort = 0;
        bool outgoing = false;
        bool dropped = false;
        int32_t length = 0;
    };

    Report& NewReport(uint32_t eventCode);
    void JsonLine(const Report& report, int32_t verdict, const EventDetails* details);
    void EveLine(const Report& report, int32_t verdict, const EventDetails* details);
    void EveVerdict(int32_t verdict, const EventFlow& flow, const Enforcement& enforcement);
    std::string TextLine(const Report& report, int32_t verdict) const;
    void WriteLine(std::string_view line);
    // The line in m_line, ended.
    void WriteJsonLine();
    // The JSON writer, started on an empty line.
    rapidjson::Writer<rapidjson::StringBuffer>& StartLine();
    // A text of the library or the profile: invalid UTF-8 is replaced by U+FFFD.
    void Text(std::string_view text);
    // A text that needs no escaping (a key, a word of ours, an address, a time), copied as it is.
    void Plain(std::string_view text);
    void Key(std::string_view key) { Plain(key); }
    void Address(uint32_t address);
    void FlowAddress(const EventFlow& flow, bool source);
    // The frame's capture time: "2026-01-02T03:04:05.000006" and "Z" or (EVE) "+0000".
    void Time(bool eve);

    FILE* m_out;
    Format m_format;
    bool m_headerWritten = false;
    std::string m_capture;
    std::string m_captureLabel;  // "live:" and the interface for a live capture
    bool m_live = false;
    bool m_announceCaptures = false;
    bool m_captureAnnounced = false;
    uint64_t m_packet = 0;
    int64_t m_seconds = 0;
    uint32_t m_microseconds = 0;
    std::vector<Report> m_reports;  // reused from frame to frame
    size_t m_reportCount = 0;
    uint64_t m_matches = 0;
    uint64_t m_drops = 0;
    uint64_t m_rawEvents = 0;
    rapidjson::StringBuffer m_line;  // the line being written, kept from event to event
    rapidjson::Writer<rapidjson::StringBuffer> m_json{m_line};
    std::string m_clean;       // a text whose invalid UTF-8 was replaced
    int64_t m_timeSecond = 0;  // the second m_timePrefix shows
    std::string m_timePrefix;  // "2026-01-02T03:04:05"
    // message -> (count, order of first appearance)
    std::unordered_map<std::string, std::pair<uint64_t, uint64_t>> m_messageCounts;
};
