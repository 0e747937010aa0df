// The inspect and live commands: a profile compiled into a pipe, every frame of the captures (or of an
// interface) offered to InspectPacket with its direction and application, the reports written as they
// come, and a summary of the run on standard error. The profile is compiled once; every capture of a
// replay starts from the activation state of a fresh configuration, so that its events do not depend
// on the captures before it: with -j N the captures are inspected on N threads, each capture on a pipe
// of its own over the one compiled rule set, and their events written in capture order, the same as
// with -j 1.
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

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

// Frames from a capture reader pass one at a time through CTrafficRun::Offer, which sets the
// replay tick, works out direction and application, calls the pipe and hands the verdict to the
// output. RunInspect checks the captures, prepares one run and then either loops over them,
// recompiling in between, or forks a worker per capture that inherits the compiled pipe. Workers
// leave their results in temporary files, which the parent merges in capture order. RunLive feeds
// the same Offer until a count, a time limit, a signal or the reader ends it.
constexpr int kLiveTimeoutMs = 100;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One self-rewriting status line on standard error while capture files are read: bytes done of the
// total, frames per second and the time left. Only on a terminal, and only for inputs over 50 MB.
class CProgressLine {
  public:
    // This is 52,428,800 bytes, and the total has to exceed it: an input of exactly that size
    // shows no line.
    static constexpr uint64_t kThreshold = 50ull << 20;

    CProgressLine(bool terminal, uint64_t totalBytes)
        : m_enabled(terminal && totalBytes > kThreshold), m_total(totalBytes), m_start(Clock::now()) {}

    // bytesBefore: of the captures read before this reader's; frames: frames read so far. The reader's
    // position costs a system call: it is asked only when the line is drawn.
    void Update(const CCaptureReader& reader, uint64_t bytesBefore, uint64_t frames) {
        // Only every 1024th frame gets as far as reading the clock, which keeps the cost per frame
        // to a mask and a compare.
        if (!m_enabled || (frames & 1023u) != 0) return;
        Clock::time_point now = Clock::now();
        if (now - m_lastDraw < std::chrono::milliseconds(200)) return;
        m_lastDraw = now;
        const uint64_t bytesDone = bytesBefore + reader.Position();
        double seconds = std::chrono::duration<double>(now - m_start).count();
        double rate = seconds > 0 ? static_cast<double>(frames) / seconds : 0;
        double bytesPerSecond = seconds > 0 ? static_cast<double>(bytesDone) / seconds : 0;
        // The time left assumes the average speed so far: 100 MB of 400 MB in 10 seconds is 10
        // MB/s, so 30 seconds remain. The min keeps the unsigned difference from wrapping when the
        // position passes the total.
        double left = bytesPerSecond > 0
                          ? static_cast<double>(m_total - std::min(bytesDone, m_total)) / bytesPerSecond
                          : 0;
        // The carriage return and the erase sequence remove the old line first, so a shorter text
        // leaves no remains. No line feed is written, which is why Clear has to run before other
        // messages.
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

// The frames of captures through one pipe: IPv4 fragments reassembled, each frame's direction and
// application, the pipe's InspectPacket, and the output's events and counts.
class CFrameFeed {
  public:
    CFrameFeed(const CFrameClassifier& frames, ITavTrafficPipeEx_IDS* pipe, CTrafficOutput* output)
        : m_frames(frames), m_pipe(pipe), m_output(output) {}
    CFrameFeed(const CFrameFeed&) = delete;
    CFrameFeed& operator=(const CFrameFeed&) = delete;

    void BeginCapture(const std::string& name, bool live, int linkType) {
        m_frameAsRead = linkType == DLT_EN10MB;
        m_reassembler = CIpv4Reassembler();
        m_output->BeginCapture(name, live);
    }

    // The fragments still held are offered as they are, then the capture's counters close.
    void EndCapture() {
        m_reassembler.Flush(m_sink);
        m_output->SetReassembly(m_reassembler.Counters());
        m_output->EndCapture(m_pipe);
    }

    ITrafficReplay::Outcome Offer(const CCaptureReader::Frame& frame) {
        SetReplayTime(frame.seconds, frame.microseconds);
        FrameView view = m_frames.Decode(frame.data, frame.length);
        switch (m_reassembler.Offer(frame, view, m_sink)) {
            case CIpv4Reassembler::Outcome::kHeld:
                return ITrafficReplay::Outcome::kHeld;
            case CIpv4Reassembler::Outcome::kReassembled:
                return ITrafficReplay::Outcome::kReassembled;
            case CIpv4Reassembler::Outcome::kPassed:
                break;
        }
        return ITrafficReplay::Outcome::kOffered;
    }

    void ExpireFragments(const CCaptureReader::Frame& frame) {
        SetReplayTime(frame.seconds, frame.microseconds);
        m_reassembler.Expire(frame.seconds, frame.microseconds, m_sink);
    }

    void WatchInspections(ITrafficReplay::IInspectWatch* watch) { m_watch = watch; }

    // Every frame of one capture file; false with *error after a truncated or unreadable capture.
    bool InspectCapture(CCaptureReader& reader, const std::string& name, CProgressLine* progress,
                        uint64_t bytesBefore, std::string* error) {
        BeginCapture(name, false, reader.LinkType());
        CCaptureReader::Frame frame;
        CCaptureReader::Status result;
        while ((result = reader.Next(&frame)) == CCaptureReader::Status::kFrame) {
            Offer(frame);
            if (progress != nullptr) progress->Update(reader, bytesBefore, m_output->Frames());
        }
        if (progress != nullptr) progress->Clear();
        EndCapture();
        if (result == CCaptureReader::Status::kTruncated || result == CCaptureReader::Status::kError) {
            *error = name + ": " + reader.Error();
            return false;
        }
        return true;
    }

  private:
    // What the reassembler hands on reaches the pipe (or, for a fragment that went into a datagram,
    // the frame census).
    class CPipeSink : public CIpv4Reassembler::ISink {
      public:
        explicit CPipeSink(CFrameFeed* feed) : m_feed(feed) {}
        void OfferFrame(const CCaptureReader::Frame& frame, CIpv4Reassembler::Offered what) override {
            m_feed->Inspect(frame, what);
        }
        void FragmentAbsorbed(const CCaptureReader::Frame& fragment) override {
            m_feed->m_output->CountAbsorbedFragment(fragment);
        }

      private:
        CFrameFeed* m_feed;
    };

    // One frame through InspectPacket, with its direction and application, and the watch around it; the
    // clock is already set.
    void Inspect(const CCaptureReader::Frame& frame, CIpv4Reassembler::Offered what) {
        if (m_watch != nullptr) m_watch->BeforeInspect(frame, what);
        InspectFrame(frame);
        if (m_watch != nullptr) m_watch->AfterInspect(frame, what);
    }

    void InspectFrame(const CCaptureReader::Frame& frame) {
        m_output->BeginFrame(frame);
        if (frame.length == 0) {
            m_output->EndFrame(nullptr, frame, m_frameAsRead, IDS_VERDICT_PASS);
            return;
        }
        FrameView view = m_frames.Decode(frame.data, frame.length);
        int32_t direction = m_frames.Direction(view, FrameHook::kNone, 0);
        int32_t verdict = IDS_VERDICT_PASS;
        int32_t matchMark = 1;
        m_pipe->InspectPacket(m_frames.Application(view, direction, FrameHook::kNone), frame.data,
                              static_cast<int32_t>(frame.length), direction,
                              static_cast<uint32_t>(frame.number), 0, &verdict, &matchMark);
        m_output->EndFrame(m_pipe, frame, m_frameAsRead, verdict);
    }

    const CFrameClassifier& m_frames;
    ITavTrafficPipeEx_IDS* m_pipe;
    CTrafficOutput* m_output;
    bool m_frameAsRead = true;
    CIpv4Reassembler m_reassembler;
    CPipeSink m_sink{this};
    ITrafficReplay::IInspectWatch* m_watch = nullptr;
};

// One run: the output, the host with the profile, the first pipe and what decides a frame's direction
// and application, and the feed of frames into that pipe.
class CTrafficRun : public ITrafficReplay {
  public:
    // Returns null with the error filled in when any step of Set fails; a run that is returned has
    // its output, profile and configured pipe.
    static std::unique_ptr<CTrafficRun> Prepare(const TrafficOptions& options, CliError* error,
                                                FILE* events = stdout) {
        std::unique_ptr<CTrafficRun> run(new CTrafficRun());
        return run->Set(options, error, events) ? std::move(run) : nullptr;
    }

    CTrafficOutput& Output() { return *m_output; }
    CTrafficHost& Host() { return *m_host; }
    ITavTrafficPipeEx_IDS* Pipe() const override { return m_host->Pipe(); }

    // Once, when the first capture is open: rules that no frame's application can reach.
    void PrintApplicationWarning() {
        std::fputs(m_applicationWarning.c_str(), stderr);
        m_applicationWarning.clear();
    }

    void BeginCapture(const std::string& name, bool live, int linkType) override {
        PrintApplicationWarning();
        m_feed->BeginCapture(name, live, linkType);
    }
    void EndCapture() override { m_feed->EndCapture(); }
    Outcome Offer(const CCaptureReader::Frame& frame) override { return m_feed->Offer(frame); }
    void ExpireFragments(const CCaptureReader::Frame& frame) override { m_feed->ExpireFragments(frame); }
    void WatchInspections(IInspectWatch* watch) override { m_feed->WatchInspections(watch); }

    bool InspectCapture(CCaptureReader& reader, const std::string& name, CProgressLine* progress,
                        uint64_t bytesBefore, std::string* error) {
        PrintApplicationWarning();
        return m_feed->InspectCapture(reader, name, progress, bytesBefore, error);
    }

    // The next capture starts from the activation state of a fresh configuration, without compiling
    // again; the rule counters start again.
    void Restart() {
        m_host->ResetActivation();
        m_output->StartRuleProfile(Pipe());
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

  private:
    CTrafficRun() = default;

    bool Set(const TrafficOptions& options, CliError* error, FILE* events) {
        CDebugLines::Install(options.debug);
        m_host = CTrafficHost::Prepare(options, std::nullopt, error);
        if (!m_host) return false;
        if (!m_host->FixedAddresses()) {
            m_host->SetLocalAddresses(CHostSession::MachineAddresses());
            m_host->SetLocalIpv6Addresses(CHostSession::MachineIpv6Addresses());
        }
        OutputOptions output = options.output;
        output.ipv6 = !options.ipv4Only;  // the census decodes frames as the pipe does
        m_output = CTrafficOutput::Open(output, events, error);
        if (!m_output) return false;
        if (!m_host->Start(m_output->Log(), error)) return false;
        m_output->StartRuleProfile(Pipe());
        if (!m_host->Frames().NamesApplications())
            m_applicationWarning = ApplicationLimitedWarning(m_host->Profile());
        m_feed = std::make_unique<CFrameFeed>(m_host->Frames(), Pipe(), m_output.get());
        return true;
    }

    // Destroyed in reverse order: the feed, then the host (pipe and profile), before the output.
    std::unique_ptr<CTrafficOutput> m_output;
    std::unique_ptr<CTrafficHost> m_host;
    std::unique_ptr<CFrameFeed> m_feed;
    std::string m_applicationWarning;
#ifdef VORLANE_WITH_GUARD
    std::unique_ptr<CSocketOwner> m_owners;
#endif
};

// The flush forces buffered text out, so that a full disk or closed pipe shows here, and ferror
// also catches a write that failed earlier.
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

std::unique_ptr<CCaptureReader> OpenCapture(const std::string& path, std::string* error) {
    std::string problem;
    std::unique_ptr<CCaptureReader> reader = CCaptureReader::OpenFile(path, &problem);
    if (!reader) *error = path + ": " + problem;
    return reader;
}

std::unique_ptr<CCaptureReader> OpenCaptureOrReport(const std::string& path) {
    std::string error;
    std::unique_ptr<CCaptureReader> reader = OpenCapture(path, &error);
    if (!reader) PrintError({error, {}});
    return reader;
}

// ---- Worker threads ------------------------------------------------------------------------------

// One capture inspected by a worker thread: its events and matched frames in temporary files, its
// messages and counts, until they are written out in capture order.
struct CapturePart {
    FILE* events = nullptr;
    FILE* matches = nullptr;  // with --write-matches
    std::vector<std::string> errors;
    nlohmann::ordered_json result;  // the part's counts; null when it has none
    bool failed = false;
    bool done = false;
};

void CopyFile(FILE* from, FILE* to) {
    // Needed even though the parent has read nothing: the worker shares the file position and
    // leaves it at the end of what it wrote.
    std::rewind(from);
    char buffer[1 << 16];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, from)) > 0) std::fwrite(buffer, 1, got, to);
}

// Inspects one capture into its part on a pipe of its own that shares the run's compiled rule set
// (opened: the capture's reader when the run opened it already). False with the reason in the part.
bool InspectPart(CTrafficRun& run, const std::string& path, std::unique_ptr<CCaptureReader> opened,
                 CapturePart& part) {
    CliError error;
    std::unique_ptr<CTrafficOutput> output =
        CTrafficOutput::OpenPart(run.Output().Options(), part.events, part.matches, &error);
    if (!output) {
        part.errors.push_back(error.message);
        return false;
    }
    output->Writer().SetAnnounceCaptures(true);  // a run on threads has more than one capture
    // Destroyed before the output: the pipe reports to it.
    std::unique_ptr<CHostSession> session = run.Host().SharedSession(output->Log(), &error);
    if (!session) {
        part.errors.push_back(path + ": " + error.message);
        return false;
    }
    output->StartRuleProfile(session->Pipe());
    std::string problem;
    std::unique_ptr<CCaptureReader> reader = opened ? std::move(opened) : OpenCapture(path, &problem);
    if (!reader) {
        part.errors.push_back(problem);
        return false;
    }
    CFrameFeed feed(run.Host().Frames(), session->Pipe(), output.get());
    bool inspected = feed.InspectCapture(*reader, path, nullptr, 0, &problem);
    if (!inspected) part.errors.push_back(problem);
    CMatchCapture* matches = output->MatchCapture();
    if (matches != nullptr && !matches->Close(&problem)) {
        part.errors.push_back("cannot write the part of the match capture: " + problem);
        inspected = false;
    }
    part.result = output->PartResult();
    return inspected;
}

// Writes a finished part out: its events, messages, counts and matched frames. kExitFailure when the
// part failed.
int EmitPart(CTrafficOutput& output, CapturePart& part) {
    int status = part.failed ? kExitFailure : kExitOk;
    if (part.events != nullptr) {
        std::fseek(part.events, 0, SEEK_END);
        bool hasEvents = std::ftell(part.events) > 0;
        if (hasEvents && output.Options().format == "text" && !output.Writer().TextHeaderWritten())
            output.Writer().WriteTextHeader();
        CopyFile(part.events, stdout);
        std::fflush(stdout);
    }
    for (const std::string& error : part.errors) PrintError({error, {}});
    if (!part.result.is_null()) output.AddPart(part.result);
    std::string problem;
    if (part.matches != nullptr && output.MatchCapture() != nullptr &&
        !output.MatchCapture()->AppendFile(part.matches, &problem)) {
        PrintError({output.Options().writeMatches + ": " + problem, {}});
        status = kExitFailure;
    }
    for (FILE* file : {part.events, part.matches})
        if (file != nullptr) std::fclose(file);
    part = CapturePart{};
    return status;
}

// Inspects the captures on N threads, each capture on a pipe of its own over the run's one compiled
// rule set (so each starts from a fresh activation state, as with -j 1), and writes the parts out in
// capture order as they are done.
class CCaptureWorkers {
  public:
    CCaptureWorkers(CTrafficRun& run, const std::vector<std::string>& captures,
                    std::unique_ptr<CCaptureReader> first)
        : m_run(run), m_captures(captures), m_parts(captures.size()), m_first(std::move(first)) {}

    int Run(unsigned jobs) {
        m_threads = jobs;
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < jobs && i < m_captures.size(); ++i) threads.emplace_back([this] { Work(); });
        int status = kExitOk;
        for (size_t index = 0; index < m_parts.size(); ++index) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] { return m_parts[index].done; });
            lock.unlock();
            if (EmitPart(m_run.Output(), m_parts[index]) != kExitOk) status = kExitFailure;
            lock.lock();
            ++m_emitted;
            m_changed.notify_all();
        }
        for (std::thread& thread : threads) thread.join();
        return status;
    }

  private:
    void Work() {
        for (;;) {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Parts done ahead of the one being written keep their files open: a window bounds them.
            m_changed.wait(lock, [&] { return m_next >= m_parts.size() || m_next - m_emitted < Window(); });
            if (m_next >= m_parts.size()) return;
            const size_t index = m_next++;
            std::unique_ptr<CCaptureReader> opened = index == 0 ? std::move(m_first) : nullptr;
            lock.unlock();
            CapturePart& part = m_parts[index];
            part.failed = !Inspect(m_captures[index], std::move(opened), part);
            lock.lock();
            part.done = true;
            m_changed.notify_all();
        }
    }

    bool Inspect(const std::string& path, std::unique_ptr<CCaptureReader> opened, CapturePart& part) {
        try {
            part.events = std::tmpfile();
            if (!m_run.Output().Options().writeMatches.empty()) part.matches = std::tmpfile();
            if (part.events == nullptr ||
                (!m_run.Output().Options().writeMatches.empty() && part.matches == nullptr)) {
                part.errors.push_back(path + ": cannot create a temporary file: " + std::strerror(errno));
                return false;
            }
            return InspectPart(m_run, path, std::move(opened), part);
        } catch (const std::bad_alloc&) {
            part.errors.push_back(path + ": out of memory");
            part.result = nullptr;
            return false;
        }
    }

    size_t Window() const { return std::min<size_t>(std::max<size_t>(2 * m_threads, 32), 200); }

    CTrafficRun& m_run;
    const std::vector<std::string>& m_captures;
    std::vector<CapturePart> m_parts;
    std::unique_ptr<CCaptureReader> m_first;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_next = 0;
    size_t m_emitted = 0;
    size_t m_threads = 1;
};

// A signal handler receives nothing but the signal number, so the reader it has to stop is kept
// here while RunLive is listening.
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
    std::unique_ptr<CCaptureReader> first = OpenCaptureOrReport(captures.front());
    if (!first) return kExitFailure;
    std::unique_ptr<CTrafficRun> run = PrepareRunOrReport(options.traffic);
    if (!run) return kExitFailure;
    run->Output().Writer().SetAnnounceCaptures(captures.size() > 1);
    int status = kExitOk;
    Clock::time_point start = Clock::now();
    if (options.jobs > 1 && captures.size() > 1) {
        run->PrintApplicationWarning();
        status = CCaptureWorkers(*run, captures, std::move(first)).Run(options.jobs);
    } else {
        CProgressLine progress(isatty(STDERR_FILENO) != 0 && !options.traffic.debug, totalBytes);
        uint64_t bytesDone = 0;
        for (size_t i = 0; i < captures.size(); ++i) {
            if (i > 0) run->Restart();
            std::unique_ptr<CCaptureReader> reader =
                i == 0 ? std::move(first) : OpenCaptureOrReport(captures[i]);
            if (!reader) {
                status = kExitFailure;
                continue;
            }
            std::string problem;
            if (!run->InspectCapture(*reader, captures[i], &progress, bytesDone, &problem)) {
                PrintError({problem, {}});
                status = kExitFailure;
            }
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
