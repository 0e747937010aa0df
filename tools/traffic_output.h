// CTrafficOutput: everything a traffic command (inspect, live, guard) writes about the frames it offers
// to a pipe: the events (JSON Lines, EVE or text), the matched frames (--write-matches), the counts of
// the run and of each capture with the frames that were not examined and why, the per-signature
// profile (--rule-stats), the summary on standard error and the JSON statistics (--stats).
//
// Per frame: BeginFrame, the pipe's InspectPacket, EndFrame. Per capture: BeginCapture, EndCapture.
// At the end: Finish.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/capture_reader.h"
#include "host/event_writer.h"
#include "host/frame_census.h"
#include "host/match_capture.h"
#include "tools/commands.h"
#include "tools/library_output.h"

class ITavTrafficPipeEx_IDS;

class CTrafficOutput {
  public:
    // events: where the event lines go (standard output, or a worker's part file).
    static std::unique_ptr<CTrafficOutput> Open(const OutputOptions& options, FILE* events, CliError* error);
    ~CTrafficOutput();
    CTrafficOutput(const CTrafficOutput&) = delete;
    CTrafficOutput& operator=(const CTrafficOutput&) = delete;

    IOrvLog* Log() { return &m_writer; }
    CEventWriter& Writer() { return m_writer; }
    const OutputOptions& Options() const { return m_options; }

    // name: a file's path as given, or an interface for a live capture.
    void BeginCapture(const std::string& name, bool live);
    // Closes the capture's counters; with --rule-stats also takes the pipe's rule counters (which a new
    // configuration restarts) into the run's profile.
    void EndCapture(ITavTrafficPipeEx_IDS* pipe);
    // Turns the pipe's rule profiling on when --rule-stats asks for it (after its configuration).
    void StartRuleProfile(ITavTrafficPipeEx_IDS* pipe) const;

    void BeginFrame(const CCaptureReader::Frame& frame);
    // A fragment that went into a reassembled datagram: counted as read (later_fragment), not offered.
    void CountAbsorbedFragment(const CCaptureReader::Frame& fragment);
    // The reassembler's counts of the capture being read (before EndCapture).
    void SetReassembly(const ReassemblyCounters& counters) { m_capture.reassembly = counters; }
    // frameAsRead: the frame's bytes as read are an Ethernet frame (written to --write-matches as they
    // are); otherwise the library's form is written. enforcement: the verdict was carried out (guard),
    // so a drop blocked the frame, and what else was done; null for a command that only reports.
    void EndFrame(ITavTrafficPipeEx_IDS* pipe, const CCaptureReader::Frame& frame, bool frameAsRead,
                  int32_t verdict, const Enforcement* enforcement = nullptr);

    uint64_t Frames() const { return m_total.frames + m_capture.frames; }

    // Before Finish: a command's own figures, written under key into the --stats file.
    void AddStats(const std::string& key, nlohmann::ordered_json value) {
        m_extraStats[key] = std::move(value);
    }

    // The summary on standard error, the EVE stats object, the --stats file and the match capture
    // closed; false after reporting a file that could not be written. captureDrops: frames a live
    // capture lost (nullopt for files).
    bool Finish(double elapsedSeconds, std::optional<uint64_t> captureDrops = std::nullopt);

    // The output of one capture of a run inspected apart (inspect -j): events to the file events,
    // matched frames to matchesPart (with --write-matches), no statistics file and no text header (the
    // run writes those).
    static std::unique_ptr<CTrafficOutput> OpenPart(const OutputOptions& options, FILE* events,
                                                    FILE* matchesPart, CliError* error);
    // What a part gave, as JSON, and adding such a part to this run.
    nlohmann::ordered_json PartResult() const;
    void AddPart(const nlohmann::ordered_json& part);
    CMatchCapture* MatchCapture() { return m_matchCapture.get(); }

  private:
    struct RuleEntry {
        std::string sid, signature, group;
        uint64_t tried = 0;
        uint64_t matched = 0;
        uint64_t nanoseconds = 0;
    };

    CTrafficOutput(const OutputOptions& options, FILE* events);
    void PrintSummary(double elapsedSeconds, std::optional<uint64_t> captureDrops) const;
    void PrintRuleSummary() const;
    static void PrintReassemblySummary(const ReassemblyCounters& counters);
    nlohmann::ordered_json StatsJson(double elapsedSeconds, std::optional<uint64_t> captureDrops) const;
    // The EVE stats object's sections (decoder, detect, ips, capture).
    nlohmann::ordered_json EveStats(std::optional<uint64_t> captureDrops) const;
    nlohmann::ordered_json RulesJson() const;

    OutputOptions m_options;
    CEventWriter m_writer;
    std::unique_ptr<CMatchCapture> m_matchCapture;
    FrameCounters m_total;    // of the captures already ended
    FrameCounters m_capture;  // of the capture being read
    std::string m_captureName;
    bool m_captureOpen = false;
    nlohmann::ordered_json m_captures = nlohmann::ordered_json::array();
    std::map<uint32_t, RuleEntry> m_rules;          // by rule number
    std::map<uint32_t, uint64_t> m_captureMatches;  // rule number -> matches in the capture being read
    uint64_t m_writerMatches = 0, m_writerDrops = 0, m_writerRaw = 0;  // the writer's counts at BeginCapture
    VorlaneMatchInfo m_match{};
    EventDetails m_details;
    // Frames whose verdict was carried out: accepted and blocked.
    uint64_t m_accepted = 0, m_blocked = 0;
    nlohmann::ordered_json m_extraStats = nlohmann::ordered_json::object();
    // Capture time of the run's last frame: the time of the EVE stats object.
    int64_t m_lastSeconds = 0;
    uint32_t m_lastMicroseconds = 0;
};
