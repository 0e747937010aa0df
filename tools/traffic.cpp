// The inspect and live commands: a profile compiled into a pipe, every frame of the captures (or of an
// interface) offered to InspectPacket with its direction and application, the reports written as they
// come, and a summary of the run on standard error. The profile is compiled once; every capture of a
// replay starts from the activation state of a fresh configuration, so that its events do not depend
// on the captures before it: with -j N the captures are inspected in N worker processes and their
// events written in capture order, the same as with -j 1.
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "host/bounded_file.h"
#include "host/capture_reader.h"
#include "host/ipv4_reassembler.h"
#ifdef VORLANE_WITH_GUARD
#include "host/socket_owner.h"
#endif
#include "host/frame_decoder.h"
#include "tools/capture_inputs.h"
#include "tools/commands.h"
#include "tools/host_session.h"
#include "tools/library_output.h"
#include "tools/profile.h"
#include "tools/profile_check.h"
#include "tools/replay_clock.h"
#include "tools/traffic_host.h"
#include "tools/traffic_output.h"
#include "tools/traffic_replay.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLiveTimeoutMs = 100;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One self-rewriting status line on standard error while capture files are read: bytes done of the
// total, frames per second and the time left. Only on a terminal, and only for inputs over 50 MB.
class CProgressLine {
  public:
    static constexpr uint64_t kThreshold = 50ull << 20;

    CProgressLine(bool terminal, uint64_t totalBytes)
        : m_enabled(terminal && totalBytes > kThreshold), m_total(totalBytes), m_start(Clock::now()) {}

    // bytesBefore: of the captures read before this reader's; frames: frames read so far. The reader's
    // position costs a system call: it is asked only when the line is drawn.
    void Update(const CCaptureReader& reader, uint64_t bytesBefore, uint64_t frames) {
        if (!m_enabled || (frames & 1023u) != 0) return;
        Clock::time_point now = Clock::now();
        if (now - m_lastDraw < std::chrono::milliseconds(200)) return;
        m_lastDraw = now;
        const uint64_t bytesDone = bytesBefore + reader.Position();
        double seconds = std::chrono::duration<double>(now - m_start).count();
        double rate = seconds > 0 ? static_cast<double>(frames) / seconds : 0;
        double bytesPerSecond = seconds > 0 ? static_cast<double>(bytesDone) / seconds : 0;
        double left = bytesPerSecond > 0
                          ? static_cast<double>(m_total - std::min(bytesDone, m_total)) / bytesPerSecond
                          : 0;
        std::fprintf(stderr, "\r\033[K%s of %s, %.0f frames/s, %d:%02d left", ByteSizeText(bytesDone).c_str(),
                     ByteSizeText(m_total).c_str(), rate, static_cast<int>(left) / 60,
                     static_cast<int>(left) % 60);
        m_drawn = true;
    }

    void Clear() {
        if (m_drawn) std::fputs("\r\033[K", stderr);
        m_drawn = false;
    }

  private:
    bool m_enabled;
    uint64_t m_total;
    Clock::time_point m_start;
    bool m_drawn = false;
    Clock::time_point m_lastDraw{};
};

// One run: the output, and the host with the profile, the pipe and what decides a frame's direction
// and application.
class CTrafficRun : public ITrafficReplay {
  public:
    static std::unique_ptr<CTrafficRun> Prepare(const TrafficOptions& options, CliError* error,
                                                FILE* events = stdout) {
        std::unique_ptr<CTrafficRun> run(new CTrafficRun());
        return run->Set(options, error, events) ? std::move(run) : nullptr;
    }

    CTrafficOutput& Output() { return *m_output; }
    ITavTrafficPipeEx_IDS* Pipe() const override { return m_host->Pipe(); }

    void BeginCapture(const std::string& name, bool live, int linkType) override {
        std::fputs(m_applicationWarning.c_str(), stderr);  // once, when the first capture is open
        m_applicationWarning.clear();
        m_frameAsRead = linkType == DLT_EN10MB;
        m_reassembler = CIpv4Reassembler();
        m_output->BeginCapture(name, live);
    }

    // The fragments still held are offered as they are, then the capture's counters close.
    void EndCapture() {
        m_reassembler.Flush(m_pipeSink);
        m_output->SetReassembly(m_reassembler.Counters());
        m_output->EndCapture(Pipe());
    }

    // The next capture starts from the activation state of a fresh configuration, without compiling
    // again; the rule counters start again.
    void Restart() {
        m_host->ResetActivation();
        m_output->StartRuleProfile(Pipe());
    }

    Outcome Offer(const CCaptureReader::Frame& frame) override {
        SetReplayTime(frame.seconds, frame.microseconds);
        FrameView view = FrameView::Decode(frame.data, frame.length);
        switch (m_reassembler.Offer(frame, view, m_pipeSink)) {
            case CIpv4Reassembler::Outcome::kHeld:
                return Outcome::kHeld;
            case CIpv4Reassembler::Outcome::kReassembled:
                return Outcome::kReassembled;
            case CIpv4Reassembler::Outcome::kPassed:
                break;
        }
        return Outcome::kOffered;
    }

    void ExpireFragments(const CCaptureReader::Frame& frame) override {
        SetReplayTime(frame.seconds, frame.microseconds);
        m_reassembler.Expire(frame.seconds, frame.microseconds, m_pipeSink);
    }

    uint64_t Frames() const { return m_output->Frames(); }

    // Live traffic of this host: frames without --app or an --app-map entry are named after the
    // program that owns their local socket (where this build can look it up).
    void LookUpOwners(uint32_t budgetMs) {
#ifdef VORLANE_WITH_GUARD
        CSocketOwner::Settings settings;
        settings.budget = std::chrono::milliseconds(budgetMs);
        m_owners = std::make_unique<CSocketOwner>(settings);
        // --local-addr may name another host: owners only for this machine's addresses.
        m_host->Frames().LookUpOwners(
            [owners = m_owners.get()](const CSocketOwner::Flow& flow) { return owners->Find(flow); },
            CHostSession::MachineAddresses());
#else
        (void)budgetMs;
#endif
    }

    // Every frame of one capture file; kExitFailure after reporting a truncated or unreadable capture.
    int InspectCapture(CCaptureReader& reader, const std::string& name, CProgressLine* progress,
                       uint64_t bytesBefore) {
        BeginCapture(name, false, reader.LinkType());
        CCaptureReader::Frame frame;
        CCaptureReader::Status result;
        while ((result = reader.Next(&frame)) == CCaptureReader::Status::kFrame) {
            Offer(frame);
            if (progress != nullptr) progress->Update(reader, bytesBefore, Frames());
        }
        if (progress != nullptr) progress->Clear();
        EndCapture();
        if (result == CCaptureReader::Status::kTruncated || result == CCaptureReader::Status::kError) {
            PrintError({name + ": " + reader.Error(), {}});
            return kExitFailure;
        }
        return kExitOk;
    }

  private:
    // What the reassembler hands on reaches the pipe (or, for a fragment that went into a datagram,
    // the frame census).
    class CPipeSink : public CIpv4Reassembler::ISink {
      public:
        explicit CPipeSink(CTrafficRun* run) : m_run(run) {}
        void OfferFrame(const CCaptureReader::Frame& frame) override { m_run->Inspect(frame); }
        void FragmentAbsorbed(const CCaptureReader::Frame& fragment) override {
            m_run->m_output->CountAbsorbedFragment(fragment);
        }

      private:
        CTrafficRun* m_run;
    };

    CTrafficRun() = default;

    // One frame through InspectPacket, with its direction and application; the clock is already set.
    void Inspect(const CCaptureReader::Frame& frame) {
        m_output->BeginFrame(frame);
        if (frame.length == 0) {
            m_output->EndFrame(nullptr, frame, m_frameAsRead, IDS_VERDICT_PASS);
            return;
        }
        FrameView view = FrameView::Decode(frame.data, frame.length);
        const CFrameClassifier& frames = m_host->Frames();
        int32_t direction = frames.Direction(view, FrameHook::kNone, 0);
        int32_t verdict = IDS_VERDICT_PASS;
        int32_t matchMark = 1;
        Pipe()->InspectPacket(frames.Application(view, direction, FrameHook::kNone), frame.data,
                              static_cast<int32_t>(frame.length), direction,
                              static_cast<uint32_t>(frame.number), 0, &verdict, &matchMark);
        m_output->EndFrame(Pipe(), frame, m_frameAsRead, verdict);
    }

    bool Set(const TrafficOptions& options, CliError* error, FILE* events) {
        CDebugLines::Install(options.debug);
        m_host = CTrafficHost::Prepare(options, std::nullopt, error);
        if (!m_host) return false;
        if (!m_host->FixedAddresses()) m_host->SetLocalAddresses(CHostSession::MachineAddresses());
        m_output = CTrafficOutput::Open(options.output, events, error);
        if (!m_output) return false;
        if (!m_host->Start(m_output->Log(), error)) return false;
        m_output->StartRuleProfile(Pipe());
        if (!m_host->Frames().NamesApplications())
            m_applicationWarning = ApplicationLimitedWarning(m_host->Profile());
        return true;
    }

    // Destroyed in reverse order: the host (pipe and profile) before the output it reports to.
    std::unique_ptr<CTrafficOutput> m_output;
    std::unique_ptr<CTrafficHost> m_host;
    std::string m_applicationWarning;
#ifdef VORLANE_WITH_GUARD
    std::unique_ptr<CSocketOwner> m_owners;
#endif
    bool m_frameAsRead = true;
    CIpv4Reassembler m_reassembler;
    CPipeSink m_pipeSink{this};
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

// Every named capture exists and is no directory, so that a wrong name fails the run before any
// capture is inspected; adds up the sizes of the regular files. Nothing is opened here: a capture is
// opened once, when its turn comes (the first before the run starts), so that pipes, FIFOs and
// standard input read as files do.
bool CheckCaptures(const std::vector<std::string>& captures, uint64_t* totalBytes) {
    *totalBytes = 0;
    for (const std::string& path : captures) {
        if (path == "-") continue;
        struct stat info {};
        std::string problem;
        if (stat(path.c_str(), &info) != 0) {
            problem = std::strerror(errno);
        } else if (S_ISDIR(info.st_mode)) {
            problem = "is a directory";
        }
        if (!problem.empty()) {
            PrintError({path + ": " + problem, {}});
            return false;
        }
        if (S_ISREG(info.st_mode)) *totalBytes += static_cast<uint64_t>(info.st_size);
    }
    return true;
}

std::unique_ptr<CCaptureReader> OpenCapture(const std::string& path) {
    std::string problem;
    std::unique_ptr<CCaptureReader> reader = CCaptureReader::OpenFile(path, &problem);
    if (!reader) PrintError({path + ": " + problem, {}});
    return reader;
}

// ---- Worker processes ----------------------------------------------------------------------------

// One capture inspected by a worker: its events, its standard error, its counts (JSON) and its
// matched frames, each in a temporary file until the parent copies them out in capture order.
struct WorkerPart {
    pid_t pid = -1;
    FILE* events = nullptr;
    FILE* errors = nullptr;
    FILE* result = nullptr;
    FILE* matches = nullptr;  // the part's match capture (with --write-matches)
    bool done = false;
    int status = 0;
};

void CopyFile(FILE* from, FILE* to) {
    std::rewind(from);
    char buffer[1 << 16];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, from)) > 0) std::fwrite(buffer, 1, got, to);
}

// opened: the capture's reader when it is open already, else null.
[[noreturn]] void RunWorker(CTrafficRun& run, const std::string& path,
                            std::unique_ptr<CCaptureReader>* opened, WorkerPart& part) {
    dup2(fileno(part.events), STDOUT_FILENO);
    dup2(fileno(part.errors), STDERR_FILENO);
    CliError error;
    if (!run.Output().RedirectForWorker(stdout, part.matches, &error)) {
        PrintError(error);
        _exit(kExitFailure);
    }
    int status = kExitFailure;
    if (std::unique_ptr<CCaptureReader> reader = *opened ? std::move(*opened) : OpenCapture(path))
        status = run.InspectCapture(*reader, path, nullptr, 0);
    if (CMatchCapture* matches = run.Output().MatchCapture()) {
        std::string problem;
        if (!matches->Close(&problem)) {
            PrintError({"cannot write the part of the match capture: " + problem, {}});
            status = kExitFailure;
        }
    }
    std::string result =
        run.Output().PartResult().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::fwrite(result.data(), 1, result.size(), part.result);
    if (std::fflush(nullptr) != 0 || std::ferror(stdout)) status = kExitFailure;
    _exit(status);
}

bool StartWorker(CTrafficRun& run, const std::string& path, std::unique_ptr<CCaptureReader>* opened,
                 WorkerPart& part) {
    part.events = std::tmpfile();
    part.errors = std::tmpfile();
    part.result = std::tmpfile();
    if (part.events == nullptr || part.errors == nullptr || part.result == nullptr) return false;
    if (!run.Output().Options().writeMatches.empty()) {
        part.matches = std::tmpfile();
        if (part.matches == nullptr) return false;
    }
    std::fflush(nullptr);
    part.pid = fork();
    if (part.pid < 0) return false;
    if (part.pid == 0) RunWorker(run, path, opened, part);
    opened->reset();  // the worker reads it
    return true;
}

std::string ReadWholeFile(FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[1 << 16];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    return text;
}

// Copies a finished worker's part out: messages, and when the worker gave its counts, its events,
// counts and matched frames; a worker that ended without its counts (killed) leaves its events out as
// well, so that the summary counts exactly what was written. kExitFailure when the worker failed.
int EmitPart(CTrafficRun& run, const std::string& path, WorkerPart& part) {
    CTrafficOutput& output = run.Output();
    const nlohmann::ordered_json result =
        nlohmann::ordered_json::parse(ReadWholeFile(part.result), nullptr, false);
    int status = kExitOk;
    if (!result.is_discarded()) {
        std::fseek(part.events, 0, SEEK_END);
        bool hasEvents = std::ftell(part.events) > 0;
        if (hasEvents && output.Options().format == "text" && !output.Writer().TextHeaderWritten())
            output.Writer().WriteTextHeader();
        CopyFile(part.events, stdout);
        std::fflush(stdout);
        output.AddPart(result);
        std::string problem;
        if (part.matches != nullptr && output.MatchCapture() != nullptr &&
            !output.MatchCapture()->AppendFile(part.matches, &problem)) {
            PrintError({output.Options().writeMatches + ": " + problem, {}});
            status = kExitFailure;
        }
    }
    CopyFile(part.errors, stderr);
    for (FILE* file : {part.events, part.errors, part.result, part.matches})
        if (file != nullptr) std::fclose(file);
    if (WIFSIGNALED(part.status)) {
        PrintError({path + ": the worker process ended by signal " + std::to_string(WTERMSIG(part.status)) +
                        (result.is_discarded() ? "; the capture is left out of the output" : ""),
                    {}});
        return kExitFailure;
    }
    if (!WIFEXITED(part.status) || WEXITSTATUS(part.status) != 0 || result.is_discarded())
        status = kExitFailure;
    return status;
}

int InspectInWorkers(CTrafficRun& run, const std::vector<std::string>& captures, unsigned jobs,
                     std::unique_ptr<CCaptureReader> first) {
    std::vector<WorkerPart> parts(captures.size());
    size_t next = 0, emitted = 0;
    unsigned running = 0;
    int status = kExitOk;
    // Parts finished ahead of the one being waited for keep four open files each: a window bounds them.
    const size_t window = std::min<size_t>(std::max<size_t>(2 * size_t{jobs}, 32), 200);
    while (emitted < captures.size()) {
        while (running < jobs && next < captures.size() && next - emitted < window) {
            if (!StartWorker(run, captures[next], &first, parts[next])) {
                PrintError({captures[next] + ": cannot start a worker process", {}});
                return kExitFailure;
            }
            ++next;
            ++running;
        }
        int waitStatus = 0;
        pid_t pid = waitpid(-1, &waitStatus, 0);
        if (pid < 0) return kExitFailure;
        for (WorkerPart& part : parts) {
            if (part.pid == pid && !part.done) {
                part.done = true;
                part.status = waitStatus;
                --running;
            }
        }
        while (emitted < captures.size() && parts[emitted].done) {
            if (EmitPart(run, captures[emitted], parts[emitted]) != kExitOk) status = kExitFailure;
            ++emitted;
        }
    }
    return status;
}

CCaptureReader* s_liveReader = nullptr;

// A frame that carries only the time now: a live capture's idle wait expires held fragments by it.
CCaptureReader::Frame WallClockFrame() {
    timeval now{};
    gettimeofday(&now, nullptr);
    CCaptureReader::Frame frame;
    frame.seconds = now.tv_sec;
    frame.microseconds = static_cast<uint32_t>(now.tv_usec);
    return frame;
}

void StopLive(int) {
    if (s_liveReader != nullptr) s_liveReader->Stop();
}

}  // namespace

std::unique_ptr<ITrafficReplay> PrepareReplay(const TrafficOptions& options, FILE* events) {
    return PrepareRunOrReport(options, events);
}

int RunInspect(const InspectOptions& options) {
    std::vector<std::string> captures;
    std::vector<std::string> skipped;
    CliError error;
    const bool expanded = ExpandCaptureInputs(options.captures, options.pcapList, CProfile::InputLimit(),
                                              &captures, &skipped, &error);
    for (const std::string& entry : skipped) PrintError({entry, {}});
    if (!expanded) {
        PrintError(error);
        return kExitFailure;
    }
    uint64_t totalBytes = 0;
    if (!CheckCaptures(captures, &totalBytes)) return kExitFailure;
    // A first capture that cannot be read fails the run before it starts.
    std::unique_ptr<CCaptureReader> first = OpenCapture(captures.front());
    if (!first) return kExitFailure;
    std::unique_ptr<CTrafficRun> run = PrepareRunOrReport(options.traffic);
    if (!run) return kExitFailure;
    run->Output().Writer().SetAnnounceCaptures(captures.size() > 1);
    int status = kExitOk;
    Clock::time_point start = Clock::now();
    if (options.jobs > 1 && captures.size() > 1) {
        status = InspectInWorkers(*run, captures, options.jobs, std::move(first));
    } else {
        CProgressLine progress(isatty(STDERR_FILENO) != 0 && !options.traffic.debug, totalBytes);
        uint64_t bytesDone = 0;
        for (size_t i = 0; i < captures.size(); ++i) {
            if (i > 0) run->Restart();
            std::unique_ptr<CCaptureReader> reader = i == 0 ? std::move(first) : OpenCapture(captures[i]);
            if (!reader) {
                status = kExitFailure;
                continue;
            }
            if (run->InspectCapture(*reader, captures[i], &progress, bytesDone) != kExitOk)
                status = kExitFailure;
            bytesDone += reader->FileSize();
        }
    }
    double elapsed = SecondsSince(start);
    if (StandardOutputFailed()) return kExitFailure;
    if (!run->Output().Finish(elapsed)) status = kExitFailure;
    if (StandardOutputFailed()) return kExitFailure;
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
    run->LookUpOwners(options.ownerBudgetMs);
    std::fprintf(stderr, "vorlane: listening on %s, link type %s\n", options.interfaceName.c_str(),
                 CCaptureReader::LinkTypeName(reader->LinkType()).c_str());
    s_liveReader = reader.get();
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
    run->BeginCapture(options.interfaceName, true, reader->LinkType());
    for (;;) {
        CCaptureReader::Frame frame;
        CCaptureReader::Status result = reader->Next(&frame);
        if (result == CCaptureReader::Status::kFrame) {
            run->Offer(frame);
            std::fflush(stdout);
            if (options.count > 0 && run->Frames() >= options.count) break;
        } else if (result == CCaptureReader::Status::kTimeout) {
            run->ExpireFragments(WallClockFrame());
        } else {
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
    s_liveReader = nullptr;
    run->EndCapture();
    double elapsed = SecondsSince(start);
    if (StandardOutputFailed()) return kExitFailure;
    if (!run->Output().Finish(elapsed, reader->CaptureDrops())) status = kExitFailure;
    return status;
}
