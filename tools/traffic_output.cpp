// CTrafficOutput: events, match capture, counts, rule profile, summary and statistics of a run.
#include "tools/traffic_output.h"

#include <algorithm>
#include <fstream>

#include "host/frame_decoder.h"
#include "vorlane/match_info.h"
#include "vorlane/rule_profile.h"
#include "vorlane/traffic_pipe.h"

namespace {

// Caps on the summary's lists; the JSON statistics carry every rule entry.
constexpr size_t kTopMessages = 10;
constexpr const char* kStandardOutput = "-";  // --stats - writes the statistics there
constexpr size_t kTopRules = 20;

// Names other than "text" and "eve" fall through to JSON Lines without an error, so a new format
// needs its own branch here. Finish compares the option with "eve" on its own, to decide on the
// closing stats object.
CEventWriter::Format WriterFormat(const std::string& name) {
    if (name == "text") return CEventWriter::Format::kText;
    if (name == "eve") return CEventWriter::Format::kEve;
    return CEventWriter::Format::kJsonLines;
}

void SummaryLine(const char* key, const std::string& value) {
    std::fprintf(stderr, "%-14s%s\n", key, value.c_str());
}

// Switches unit below one second: 0.25 gives "250.000 ms", 12.5 gives "12.500 s".
std::string Elapsed(double seconds) {
    char value[64];
    if (seconds < 1) {
        std::snprintf(value, sizeof value, "%.3f ms", seconds * 1000);
    } else {
        std::snprintf(value, sizeof value, "%.3f s", seconds);
    }
    return value;
}

// A run with no measurable time yields 0 rather than a division by zero, whose infinity or NaN
// JSON could not represent.
double PerSecond(uint64_t count, double seconds) {
    return seconds > 0 ? static_cast<double>(count) / seconds : 0.0;
}

// The flow of a matched frame as its headers tell it; the pipe's details when the frame cannot say.
EventFlow EventFlowOf(const FrameView& view, const VorlaneMatchInfo* match) {
    EventFlow flow = EventFlow::FromFrame(view);
    // The headers win whenever they decoded to an IP version; without match details a flow with
    // version 0 is returned as it is.
    if (flow.ipVersion != 0 || match == nullptr) return flow;
    flow = EventFlow::Ipv4(match->protocol, match->sourceAddress, match->destinationAddress);
    // The ports are copied below for every protocol, so this flag is what tells a reader whether
    // they mean anything: false for ICMP, for example.
    flow.hasPorts = match->protocol == kIpProtocolTcp || match->protocol == kIpProtocolUdp;
    flow.sourcePort = match->sourcePort;
    flow.destinationPort = match->destinationPort;
    return flow;
}

}  // namespace

// Sets up the event writer alone; Open and OpenPart add the match capture, and can fail doing so.
// The options are kept as a copy, so OpenPart may pass a local one.
CTrafficOutput::CTrafficOutput(const OutputOptions& options, FILE* events)
    : m_options(options), m_writer(events, WriterFormat(options.format)) {}

CTrafficOutput::~CTrafficOutput() = default;

std::unique_ptr<CTrafficOutput> CTrafficOutput::Open(const OutputOptions& options, FILE* events,
                                                     CliError* error) {
    std::unique_ptr<CTrafficOutput> output(new CTrafficOutput(options, events));
    if (!options.writeMatches.empty()) {
        std::string problem;
        output->m_matchCapture = CMatchCapture::Open(options.writeMatches, &problem);
        if (!output->m_matchCapture) {
            error->message = options.writeMatches + ": " + problem;
            return nullptr;
        }
    }
    // "-" stands for standard output, so there is no file to try.
    if (!options.statsFile.empty() && options.statsFile != kStandardOutput) {
        // Found unwritable now rather than after a long run.
        std::ofstream probe(options.statsFile, std::ios::app);
        // The probe opens in append mode, which creates a missing file but leaves the contents of
        // an existing one alone until Finish truncates it.
        if (!probe) {
            error->message = options.statsFile + ": cannot write the statistics file";
            return nullptr;
        }
    }
    return output;
}

// Works on a copy of the options without the two paths, so that a part never opens or overwrites
// the files that belong to the whole run. Its matches go to the stream it is given, and its counts
// travel through PartResult and AddPart.
std::unique_ptr<CTrafficOutput> CTrafficOutput::OpenPart(const OutputOptions& options, FILE* events,
                                                         FILE* matchesPart, CliError* error) {
    OutputOptions partOptions = options;
    partOptions.statsFile.clear();
    partOptions.writeMatches.clear();
    std::unique_ptr<CTrafficOutput> output(new CTrafficOutput(partOptions, events));
    output->m_writer.SetTextHeaderWritten(true);
    if (matchesPart != nullptr) {
        std::string problem;
        output->m_matchCapture = CMatchCapture::Open(matchesPart, &problem);
        if (!output->m_matchCapture) {
            error->message = "cannot write the part of the match capture: " + problem;
            return nullptr;
        }
    }
    return output;
}

// Starts the counters from zero without adding the old ones to the total, so EndCapture has to
// come first for a capture still open. The "live:" prefix appears in the statistics alone; the
// writer gets the bare name and the flag.
void CTrafficOutput::BeginCapture(const std::string& name, bool live) {
    m_captureName = live ? "live:" + name : name;
    m_captureOpen = true;
    m_capture = FrameCounters{};
    // The writer counts over the whole run, so its present counts are noted and EndCapture takes
    // the difference: 40 matches here and 47 at the end make 7 for this capture.
    m_writerMatches = m_writer.Matches();
    m_writerDrops = m_writer.Drops();
    m_writerRaw = m_writer.RawTrafficEvents();
    m_writer.SetCapture(name, live);
}

void CTrafficOutput::StartRuleProfile(ITavTrafficPipeEx_IDS* pipe) const {
    if (m_options.ruleStats && pipe != nullptr) VorlaneProfileRules(pipe, 1);
}

// Counts the frame before the pipe sees it, with the length as read where there is one, and
// otherwise the length of the form offered to the pipe.
void CTrafficOutput::BeginFrame(const CCaptureReader::Frame& frame) {
    const FrameView view = FrameView::Decode(frame.data, frame.length, m_options.ipv6);
    m_capture.CountFrame(view.fate, frame.rawLength != 0 ? frame.rawLength : frame.length,
                         frame.vlanTagsRemoved != 0, view.ipVersion);
    // The packet must be open before the pipe inspects the frame: the pipe logs into the same
    // writer through Log(), and EndFrame then asks whether this packet matched.
    m_writer.BeginPacket(frame.number, frame.seconds, frame.microseconds);
    m_lastSeconds = frame.seconds;
    m_lastMicroseconds = frame.microseconds;
}

// Touches the counters alone: no packet is opened in the writer and the run's last frame time
// stays as it was. The fate and IP version 4 are given outright instead of being decoded.
void CTrafficOutput::CountAbsorbedFragment(const CCaptureReader::Frame& fragment) {
    m_capture.CountFrame(FrameFate::kLaterFragment,
                         fragment.rawLength != 0 ? fragment.rawLength : fragment.length,
                         fragment.vlanTagsRemoved != 0, 4);
}

void CTrafficOutput::EndFrame(ITavTrafficPipeEx_IDS* pipe, const CCaptureReader::Frame& frame,
                              bool frameAsRead, int32_t verdict, const Enforcement* enforcement) {
    // Stands before the early return so that frames without a match count too. Every verdict other
    // than a drop counts as accepted.
    if (enforcement != nullptr) ++(verdict == IDS_VERDICT_DROP ? m_blocked : m_accepted);
    if (!m_writer.PacketMatched()) {
        m_writer.EndPacket(verdict);
        return;
    }
    // The details are fetched before the next frame is inspected, into a member, because m_details
    // keeps a pointer to them. When the pipe has none, the event is still written, with the flow
    // from the headers.
    const bool known = pipe != nullptr && VorlaneGetMatchInfo(pipe, &m_match) == 0;
    m_details.match = known ? &m_match : nullptr;
    m_details.flow =
        EventFlowOf(FrameView::Decode(frame.data, frame.length, m_options.ipv6), m_details.match);
    // Borrowed from the caller for the EndPacket call below; the next matched frame sets it again.
    m_details.enforcement = enforcement;
    m_writer.EndPacket(verdict, &m_details);
    // Matches are counted here, while tries and time come from the pipe in EndCapture. An entry
    // created by this line has no signature or group until then.
    if (known && m_options.ruleStats) ++m_rules[m_match.ruleNumber].matched;
    if (m_matchCapture) {
        if (frameAsRead && frame.rawData != nullptr) {
            m_matchCapture->Write(frame.seconds, frame.microseconds, frame.rawData, frame.rawLength,
                                  frame.wireLength);
        } else {
            // Bytes the library's form gained over the frame as read are added to the wire length,
            // so it does not fall behind the stored length: 60 read, 60 on the wire and 74 offered
            // give 74. A shorter form subtracts nothing, which also keeps the unsigned difference
            // from wrapping.
            uint32_t wire =
                frame.wireLength + (frame.length > frame.rawLength ? frame.length - frame.rawLength : 0);
            m_matchCapture->Write(frame.seconds, frame.microseconds, frame.data, frame.length, wire);
        }
    }
}

// Turns the writer's running counts into this capture's share, stores the capture's JSON entry and
// adds it to the total. A second call does nothing, so Finish can call it whatever the command did
// before.
void CTrafficOutput::EndCapture(ITavTrafficPipeEx_IDS* pipe) {
    if (!m_captureOpen) return;
    m_captureOpen = false;
    m_capture.matches = m_writer.Matches() - m_writerMatches;
    m_capture.drops = m_writer.Drops() - m_writerDrops;
    m_capture.rawTraffic = m_writer.RawTrafficEvents() - m_writerRaw;
    nlohmann::ordered_json entry;
    // AddPart reads this same object back with FrameCounters::FromJson, so the keys written here
    // are also the format between a part and its run.
    entry["capture"] = m_captureName;
    entry.update(m_capture.ToJson());
    entry["reassembly"] = m_capture.reassembly.ToJson();
    m_captures.push_back(entry);
    m_total.Add(m_capture);
    // Cleared once it is in the total, since Frames() adds the two and would otherwise count the
    // capture twice.
    m_capture = FrameCounters{};
    if (!m_options.ruleStats || pipe == nullptr) return;
    VorlaneRuleProfile profile{};
    // Rule numbers start at 1 and the first call that returns non-zero ends the list. Rules that
    // never matched get an entry too.
    for (uint32_t number = 1; VorlaneRuleProfileOf(pipe, number, &profile) == 0; ++number) {
        RuleEntry& rule = m_rules[number];
        rule.sid = profile.signatureId;
        rule.signature = profile.signatureName;
        rule.group = profile.groupName;
        // Added to what earlier captures gave, so the pipe's counters must have restarted since
        // the last time they were taken, or the same tries would count twice.
        rule.tried += profile.tried;
        rule.nanoseconds += profile.nanoseconds;
    }
}

// Holds the captures already ended, so EndCapture comes first. The keys and the order inside each
// pair must stay in step with AddPart, which reads them back by name and position.
nlohmann::ordered_json CTrafficOutput::PartResult() const {
    nlohmann::ordered_json part;
    part["captures"] = m_captures;
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    for (const auto& [message, count] : m_writer.MessageCounts()) messages.push_back({message, count});
    part["messages"] = messages;
    nlohmann::ordered_json rules = nlohmann::ordered_json::array();
    for (const auto& [number, rule] : m_rules)
        rules.push_back({{"rule", number},
                         {"sid", rule.sid},
                         {"signature", rule.signature},
                         {"group", rule.group},
                         {"tried", rule.tried},
                         {"matched", rule.matched},
                         {"ns", rule.nanoseconds}});
    part["rules"] = rules;
    // Left out for a part without frames, so that AddPart keeps the run's earlier time instead of
    // setting it to zero.
    if (Frames() != 0) part["last_time"] = {m_lastSeconds, m_lastMicroseconds};
    return part;
}

// Parts should be added in the order of their captures: the entries are appended as they come, and
// the last part with frames sets the run's last time without any comparison.
void CTrafficOutput::AddPart(const nlohmann::ordered_json& part) {
    FrameCounters added;
    for (const nlohmann::ordered_json& capture : part.value("captures", nlohmann::ordered_json::array())) {
        m_captures.push_back(capture);
        added.Add(FrameCounters::FromJson(capture));
    }
    m_total.Add(added);
    // The summary and the EVE alert count read the writer, not m_total, so the part's matches,
    // drops and raw traffic have to go there as well.
    m_writer.AddCounts(added.matches, added.drops, added.rawTraffic);
    for (const nlohmann::ordered_json& message : part.value("messages", nlohmann::ordered_json::array()))
        m_writer.AddMessageCount(message[0].get<std::string>(), message[1].get<uint64_t>());
    if (part.contains("last_time")) {
        m_lastSeconds = part["last_time"][0].get<int64_t>();
        m_lastMicroseconds = part["last_time"][1].get<uint32_t>();
    }
    for (const nlohmann::ordered_json& entry : part.value("rules", nlohmann::ordered_json::array())) {
        // Rules are joined by number, so a number must mean the same rule in every part. Texts are
        // overwritten, counters are summed.
        RuleEntry& rule = m_rules[entry["rule"].get<uint32_t>()];
        rule.sid = entry["sid"].get<std::string>();
        rule.signature = entry["signature"].get<std::string>();
        rule.group = entry["group"].get<std::string>();
        rule.tried += entry["tried"].get<uint64_t>();
        rule.matched += entry["matched"].get<uint64_t>();
        rule.nanoseconds += entry["ns"].get<uint64_t>();
    }
}

nlohmann::ordered_json CTrafficOutput::RulesJson() const {
    nlohmann::ordered_json rules = nlohmann::ordered_json::array();
    for (const auto& [number, rule] : m_rules) {
        nlohmann::ordered_json entry;
        entry["rule"] = number;
        entry["sid"] = rule.sid;
        entry["signature"] = rule.signature;
        entry["group"] = rule.group;
        entry["tried"] = rule.tried;
        entry["matched"] = rule.matched;
        entry["total_ns"] = rule.nanoseconds;
        // A rule that was never tried gets a mean of 0; 3000 ns over 4 tries gives 750.
        entry["mean_ns"] =
            rule.tried != 0 ? static_cast<double>(rule.nanoseconds) / static_cast<double>(rule.tried) : 0.0;
        rules.push_back(entry);
    }
    return rules;
}

nlohmann::ordered_json CTrafficOutput::StatsJson(double elapsedSeconds,
                                                 std::optional<uint64_t> captureDrops) const {
    nlohmann::ordered_json stats = m_total.ToJson();
    stats["reassembly"] = m_total.reassembly.ToJson();
    // The key is absent when the loss is unknown, which differs from a live capture that lost 0
    // frames.
    if (captureDrops) stats["capture_drops"] = *captureDrops;
    stats["elapsed_seconds"] = elapsedSeconds;
    stats["frames_per_second"] = PerSecond(m_total.frames, elapsedSeconds);
    stats["captures"] = m_captures;
    if (m_options.ruleStats) stats["rules"] = RulesJson();
    // Goes last, so a command's figure stored under one of the keys above replaces that value.
    for (const auto& [key, value] : m_extraStats.items()) stats[key] = value;
    return stats;
}

nlohmann::ordered_json CTrafficOutput::EveStats(std::optional<uint64_t> captureDrops) const {
    nlohmann::ordered_json stats;
    // The vlan figure joins frames whose tags were removed with those left unexamined because they
    // were tagged. notExamined has no slot for fate 0, hence the index of fate minus one.
    stats["decoder"] = {{"pkts", m_total.frames},
                        {"bytes", m_total.bytes},
                        {"ipv4", m_total.ipv4},
                        {"ipv6", m_total.ipv6},
                        {"vlan", m_total.vlanTagsRemoved +
                                     m_total.notExamined[static_cast<size_t>(FrameFate::kVlanTagged) - 1]}};
    stats["detect"] = {{"alert", m_writer.Matches()}};
    // Present once at least one verdict was carried out, so commands that only report have no ips
    // section.
    if (m_accepted + m_blocked != 0) stats["ips"] = {{"accepted", m_accepted}, {"blocked", m_blocked}};
    if (captureDrops) stats["capture"] = {{"kernel_drops", *captureDrops}};
    return stats;
}

void CTrafficOutput::PrintRuleSummary() const {
    std::vector<std::pair<uint32_t, const RuleEntry*>> byTime;
    for (const auto& [number, rule] : m_rules) byTime.emplace_back(number, &rule);
    // The map yields the rules by number and the stable sort keeps that order among equal times,
    // so the same figures print the same way.
    std::stable_sort(byTime.begin(), byTime.end(), [](const auto& a, const auto& b) {
        return a.second->nanoseconds > b.second->nanoseconds;
    });
    if (byTime.size() > kTopRules) byTime.resize(kTopRules);
    // The heading is spaced to fit the widths in the row format below (11, 10, 11 and 9
    // characters, one space between); change both together.
    SummaryLine("rules by time",
                byTime.empty() ? "none" : "      tried    matched    total ms   mean ns  signature");
    for (const auto& [number, rule] : byTime) {
        char row[96];
        double mean =
            rule->tried != 0 ? static_cast<double>(rule->nanoseconds) / static_cast<double>(rule->tried) : 0;
        std::snprintf(row, sizeof row, "%11llu %10llu %11.3f %9.0f  ",
                      static_cast<unsigned long long>(rule->tried),
                      static_cast<unsigned long long>(rule->matched),
                      static_cast<double>(rule->nanoseconds) / 1e6, mean);
        // The signature is text from the rules, so it is escaped before it reaches the terminal.
        SummaryLine("", row + CEventWriter::EscapeForTerminal(rule->signature));
    }
}

void CTrafficOutput::PrintReassemblySummary(const ReassemblyCounters& counters) {
    SummaryLine("reassembled", std::to_string(counters.reassembled) + " datagrams of " +
                                   std::to_string(counters.fragments) + " fragments");
    const std::pair<const char*, uint64_t> rows[] = {{"  overlapping", counters.overlapping},
                                                     {"  timed out", counters.timedOut},
                                                     {"  over limit", counters.overLimit},
                                                     {"  invalid", counters.invalid}};
    // The problem counts appear only when they are not zero.
    for (const auto& [label, count] : rows)
        if (count != 0) SummaryLine(label, std::to_string(count));
}

void CTrafficOutput::PrintSummary(double elapsedSeconds, std::optional<uint64_t> captureDrops) const {
    SummaryLine("frames", std::to_string(m_total.frames));
    SummaryLine("bytes", std::to_string(m_total.bytes));
    SummaryLine("examined", std::to_string(m_total.examined));
    for (size_t i = 0; i < kNotExaminedReasons; ++i) {
        if (m_total.notExamined[i] == 0) continue;
        // Indexed like notExamined, by fate minus one, so the labels must follow the order of
        // FrameFate, and a new reason needs a label here.
        static const char* const kLabels[kNotExaminedReasons] = {
            "  not IPv4", "  IPv6", "  VLAN-tagged", "  fragment", "  truncated", "  other proto"};
        SummaryLine(kLabels[i], std::to_string(m_total.notExamined[i]));
    }
    if (m_total.vlanTagsRemoved != 0) SummaryLine("vlan untagged", std::to_string(m_total.vlanTagsRemoved));
    if (m_total.reassembly.Any()) PrintReassemblySummary(m_total.reassembly);
    SummaryLine("matches", std::to_string(m_writer.Matches()));
    SummaryLine("drops", std::to_string(m_writer.Drops()));
    SummaryLine("raw traffic", std::to_string(m_writer.RawTrafficEvents()));
    if (captureDrops) SummaryLine("capture drops", std::to_string(*captureDrops));
    auto top = m_writer.TopMessages(kTopMessages);
    if (top.empty()) SummaryLine("top messages", "none");
    for (size_t i = 0; i < top.size(); ++i) {
        char count[32];
        std::snprintf(count, sizeof count, "%6llu  ", static_cast<unsigned long long>(top[i].second));
        // The label stands on the first row only; the others leave the column blank.
        SummaryLine(i == 0 ? "top messages" : "", count + CEventWriter::EscapeForTerminal(top[i].first));
    }
    if (m_options.ruleStats) PrintRuleSummary();
    SummaryLine("elapsed", Elapsed(elapsedSeconds));
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.0f", PerSecond(m_total.frames, elapsedSeconds));
    SummaryLine("frames/s", rate);
}

// Carries on after a failed file, so that a match capture that cannot be closed does not cost the
// statistics; any failure makes the result false.
bool CTrafficOutput::Finish(double elapsedSeconds, std::optional<uint64_t> captureDrops) {
    // Closes a capture left open so that its counts reach the total. Without a pipe no rule
    // counters are taken, so with --rule-stats the command must have called EndCapture with its
    // pipe before.
    EndCapture(nullptr);
    bool ok = true;
    // Written ahead of the flush and the summary, so it is the last of the event lines, stamped
    // with the time of the last frame.
    if (m_options.format == "eve")
        m_writer.WriteEveStats(EveStats(captureDrops), m_lastSeconds, m_lastMicroseconds);
    std::fflush(stdout);
    PrintSummary(elapsedSeconds, captureDrops);
    if (m_matchCapture) {
        std::string problem;
        if (!m_matchCapture->Close(&problem)) {
            PrintError({m_options.writeMatches + ": " + problem, {}});
            ok = false;
        }
    }
    if (m_options.statsFile == kStandardOutput) {
        // After the events: they were flushed above.
        std::string text = StatsJson(elapsedSeconds, captureDrops)
                               .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        std::fprintf(stdout, "%s\n", text.c_str());
        if (std::fflush(stdout) != 0) {
            PrintError({"error writing the statistics to standard output", {}});
            ok = false;
        }
    } else if (!m_options.statsFile.empty()) {
        std::ofstream file(m_options.statsFile, std::ios::trunc);
        file << StatsJson(elapsedSeconds, captureDrops)
                    .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
             << '\n';
        // The stream buffers, so a full disk may show up only at the flush; a failure in the
        // writing above also stays set and is caught here.
        if (!file.flush()) {
            PrintError({m_options.statsFile + ": cannot write the statistics file", {}});
            ok = false;
        }
    }
    return ok;
}
