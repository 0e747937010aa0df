// The inspect and live commands: a profile compiled into a pipe, every frame of the captures (or of an
// interface) offered to InspectPacket with its direction and application, the reports written as they
// come, and a summary of the run on standard error.
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

#include "host/app_map.h"
#include "host/capture_reader.h"
#include "host/event_writer.h"
#include "tools/commands.h"
#include "tools/frame_view.h"
#include "tools/host_session.h"
#include "tools/library_output.h"
#include "tools/profile.h"
#include "tools/replay_clock.h"
#include "tools/traffic_replay.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLiveTimeoutMs = 100;
constexpr size_t kTopMessages = 10;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A progress bar on standard error while a capture file is read, drawn only on a terminal.
class CProgressBar {
  public:
    explicit CProgressBar(bool enabled) : m_enabled(enabled) {}

    void Update(const CCaptureReader& reader, const std::string& name, uint64_t frames) {
        if (!m_enabled || (frames & 1023u) != 0 || reader.FileSize() == 0) return;
        Clock::time_point now = Clock::now();
        if (now - m_lastDraw < std::chrono::milliseconds(100)) return;
        m_lastDraw = now;
        constexpr int kWidth = 30;
        double done =
            std::min(1.0, static_cast<double>(reader.Position()) / static_cast<double>(reader.FileSize()));
        int filled = static_cast<int>(done * kWidth);
        std::fprintf(stderr, "\r%3d%% [%.*s%*s] %s, %llu frames", static_cast<int>(done * 100), filled,
                     "==============================", kWidth - filled, "", name.c_str(),
                     static_cast<unsigned long long>(frames));
        m_drawn = true;
    }

    void Clear() {
        if (m_drawn) std::fputs("\r\033[K", stderr);
        m_drawn = false;
    }

  private:
    bool m_enabled;
    bool m_drawn = false;
    Clock::time_point m_lastDraw{};
};

// One run: the writer, the profile and the pipe, and what decides a frame's direction and application.
class CTrafficRun : public ITrafficReplay {
  public:
    static std::unique_ptr<CTrafficRun> Prepare(const TrafficOptions& options, CliError* error,
                                                FILE* events = stdout) {
        std::unique_ptr<CTrafficRun> run(new CTrafficRun(options, events));
        return run->Set(options, error) ? std::move(run) : nullptr;
    }

    void Offer(const CCaptureReader::Frame& frame) override {
        ++m_frames;
        m_bytes += frame.length;
        if (frame.length == 0) return;
        SetReplayTime(frame.seconds, frame.microseconds);
        FrameView view = FrameView::Decode(frame.data, frame.length);
        int32_t direction =
            m_forcedDirection ? *m_forcedDirection : (view.ipv4 && IsLocal(view.sourceAddress) ? 0 : 1);
        int32_t verdict = IDS_VERDICT_PASS;
        int32_t matchMark = 1;
        m_writer.BeginPacket(frame.number, frame.seconds, frame.microseconds);
        m_session->Pipe()->InspectPacket(ApplicationOf(view, direction), frame.data,
                                         static_cast<int32_t>(frame.length), direction,
                                         static_cast<uint32_t>(frame.number), 0, &verdict, &matchMark);
        m_writer.EndPacket(verdict);
    }

    uint64_t Frames() const { return m_frames; }
    ITavTrafficPipeEx_IDS* Pipe() const override { return m_session->Pipe(); }

    // captureDrops: frames a live capture lost, or nullopt for files.
    void PrintSummary(double elapsedSeconds, std::optional<uint64_t> captureDrops = std::nullopt) const {
        std::fflush(stdout);
        auto line = [](const char* key, const std::string& value) {
            std::fprintf(stderr, "%-14s%s\n", key, value.c_str());
        };
        line("frames", std::to_string(m_frames));
        line("bytes", std::to_string(m_bytes));
        line("matches", std::to_string(m_writer.Matches()));
        line("drops", std::to_string(m_writer.Drops()));
        line("raw traffic", std::to_string(m_writer.RawTrafficEvents()));
        if (captureDrops) line("capture drops", std::to_string(*captureDrops));
        auto top = m_writer.TopMessages(kTopMessages);
        if (top.empty()) line("top messages", "none");
        for (size_t i = 0; i < top.size(); ++i) {
            char count[32];
            std::snprintf(count, sizeof count, "%6llu  ", static_cast<unsigned long long>(top[i].second));
            line(i == 0 ? "top messages" : "", count + top[i].first);
        }
        char value[64];
        if (elapsedSeconds < 1) {
            std::snprintf(value, sizeof value, "%.3f ms", elapsedSeconds * 1000);
        } else {
            std::snprintf(value, sizeof value, "%.3f s", elapsedSeconds);
        }
        line("elapsed", value);
        std::snprintf(value, sizeof value, "%.0f",
                      elapsedSeconds > 0 ? static_cast<double>(m_frames) / elapsedSeconds : 0.0);
        line("frames/s", value);
    }

  private:
    CTrafficRun(const TrafficOptions& options, FILE* events)
        : m_writer(events, options.format == "text" ? CEventWriter::Format::kText
                                                    : CEventWriter::Format::kJsonLines) {}

    bool Set(const TrafficOptions& options, CliError* error) {
        CDebugLines::Install(options.debug);
        if (!options.direction.empty()) m_forcedDirection = options.direction == "out" ? 0 : 1;
        if (!options.app.empty()) m_appName = options.app;
        if (!options.appMap.empty()) {
            std::string problem;
            m_appMap = CAppMap::Load(options.appMap, &problem);
            if (!m_appMap) {
                error->message = options.appMap + ": " + problem;
                return false;
            }
        }
        for (const std::string& text : options.localAddresses) {
            std::optional<uint32_t> address = CNetworkTable::ParseAddress(text);
            if (!address) {
                error->message = "--local-addr: not an IPv4 address: \"" + text + "\"";
                return false;
            }
            m_localAddresses.push_back(*address);
        }
        if (options.localAddresses.empty()) m_localAddresses = CHostSession::MachineAddresses();
        m_profile = CProfile::Load(options.profile, error);
        if (!m_profile) return false;
        m_session = std::make_unique<CHostSession>(&m_writer, m_localAddresses);
        std::optional<CHostSession::Outcome> outcome = m_session->Configure(*m_profile, error);
        if (!outcome) return false;
        if (outcome->noRules) {
            std::fprintf(stderr, "vorlane: %s: warning: the profile holds no rule that can fire\n",
                         options.profile.c_str());
        }
        return true;
    }

    bool IsLocal(uint32_t address) const {
        return std::find(m_localAddresses.begin(), m_localAddresses.end(), address) != m_localAddresses.end();
    }

    const char* ApplicationOf(const FrameView& view, int32_t direction) const {
        if (m_appName) return m_appName->c_str();
        if (!m_appMap) return nullptr;
        uint16_t localPort = !view.hasPorts ? 0 : direction == 0 ? view.sourcePort : view.destinationPort;
        return m_appMap->Find(view.protocol, localPort);
    }

    // Destroyed in reverse order: the pipe before the profile, both before the writer it reports to.
    CEventWriter m_writer;
    std::unique_ptr<CProfile> m_profile;
    std::unique_ptr<CHostSession> m_session;
    std::vector<uint32_t> m_localAddresses;
    std::optional<int32_t> m_forcedDirection;
    std::optional<std::string> m_appName;
    std::optional<CAppMap> m_appMap;
    uint64_t m_frames = 0;
    uint64_t m_bytes = 0;
};

bool StandardOutputFailed() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return false;
    PrintError({"error writing standard output", {}});
    return true;
}

// The run for the options, or null after printing why it cannot start (one line; check shows the
// details).
std::unique_ptr<CTrafficRun> PrepareRunOrReport(const TrafficOptions& options, FILE* events = stdout) {
    CliError error;
    std::unique_ptr<CTrafficRun> run = CTrafficRun::Prepare(options, &error, events);
    if (!run) PrintError({error.message, {}});
    return run;
}

CCaptureReader* g_liveReader = nullptr;

void StopLive(int) {
    if (g_liveReader != nullptr) g_liveReader->Stop();
}

}  // namespace

std::unique_ptr<ITrafficReplay> PrepareReplay(const TrafficOptions& options, FILE* events) {
    return PrepareRunOrReport(options, events);
}

int RunInspect(const InspectOptions& options) {
    std::vector<std::unique_ptr<CCaptureReader>> readers;
    for (const std::string& path : options.captures) {
        std::string problem;
        readers.push_back(CCaptureReader::OpenFile(path, &problem));
        if (!readers.back()) {
            PrintError({path + ": " + problem, {}});
            return kExitFailure;
        }
    }
    std::unique_ptr<CTrafficRun> run = PrepareRunOrReport(options.traffic);
    if (!run) return kExitFailure;
    int status = kExitOk;
    CProgressBar progress(isatty(STDERR_FILENO) != 0 && !options.traffic.debug);
    Clock::time_point start = Clock::now();
    for (size_t i = 0; i < readers.size(); ++i) {
        CCaptureReader& reader = *readers[i];
        CCaptureReader::Frame frame;
        CCaptureReader::Status result;
        uint64_t frames = 0;
        while ((result = reader.Next(&frame)) == CCaptureReader::Status::kFrame) {
            run->Offer(frame);
            progress.Update(reader, options.captures[i], ++frames);
        }
        progress.Clear();
        if (result == CCaptureReader::Status::kTruncated || result == CCaptureReader::Status::kError) {
            PrintError({options.captures[i] + ": " + reader.Error(), {}});
            status = kExitFailure;
        }
        readers[i].reset();
    }
    double elapsed = SecondsSince(start);
    if (StandardOutputFailed()) return kExitFailure;
    run->PrintSummary(elapsed);
    return status;
}

int RunLive(const LiveOptions& options) {
    std::string problem;
    std::unique_ptr<CCaptureReader> reader =
        CCaptureReader::OpenLive(options.interfaceName, options.filter, kLiveTimeoutMs, &problem);
    if (!reader) {
        PrintError({options.interfaceName + ": " + problem, {}});
        return kExitFailure;
    }
    std::unique_ptr<CTrafficRun> run = PrepareRunOrReport(options.traffic);
    if (!run) return kExitFailure;
    std::fprintf(stderr, "vorlane: listening on %s, link type %s\n", options.interfaceName.c_str(),
                 CCaptureReader::LinkTypeName(reader->LinkType()).c_str());
    g_liveReader = reader.get();
    std::signal(SIGINT, StopLive);
    std::signal(SIGTERM, StopLive);
    // A capture without traffic may wait for a frame without end: a timer ends the run on time.
    if (options.seconds > 0) {
        std::signal(SIGALRM, StopLive);
        itimerval timer{};
        timer.it_value.tv_sec = static_cast<time_t>(options.seconds);
        timer.it_value.tv_usec =
            static_cast<suseconds_t>((options.seconds - static_cast<double>(timer.it_value.tv_sec)) * 1e6);
        if (timer.it_value.tv_sec == 0 && timer.it_value.tv_usec == 0) timer.it_value.tv_usec = 1;
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
    int status = kExitOk;
    Clock::time_point start = Clock::now();
    for (;;) {
        CCaptureReader::Frame frame;
        CCaptureReader::Status result = reader->Next(&frame);
        if (result == CCaptureReader::Status::kFrame) {
            run->Offer(frame);
            std::fflush(stdout);
            if (options.count > 0 && run->Frames() >= options.count) break;
        } else if (result != CCaptureReader::Status::kTimeout) {
            if (result != CCaptureReader::Status::kEnd) {
                PrintError({options.interfaceName + ": " + reader->Error(), {}});
                status = kExitFailure;
            }
            break;
        }
        if (options.seconds > 0 && SecondsSince(start) >= options.seconds) break;
    }
    itimerval stop{};
    setitimer(ITIMER_REAL, &stop, nullptr);
    std::signal(SIGALRM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    g_liveReader = nullptr;
    double elapsed = SecondsSince(start);
    if (StandardOutputFailed()) return kExitFailure;
    run->PrintSummary(elapsed, reader->CaptureDrops());
    return status;
}
