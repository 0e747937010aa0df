// The guard command: packets from netfilter queues are offered to the pipe with an Ethernet II header
// in front, and the pipe's verdict goes back to the kernel (drop: NF_DROP, anything else: NF_ACCEPT).
// The direction comes from the netfilter hook (or from the queue named for outgoing packets), the
// application from --app, --app-map or the owner of the local socket. The local addresses follow
// rtnetlink; SIGHUP or SIGUSR2 reloads the profile (a profile that fails keeps the running one), SIGUSR1
// reopens the log files, SIGINT and SIGTERM stop with a summary. A drop blocks the packet's TCP or UDP
// flow: its later packets are dropped without being inspected again; --reject answers drops with
// resets or port unreachable. With --workers, one worker process per queue, restarted when it dies.
#include <fcntl.h>
#include <pcap/dlt.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "host/address_watch.h"
#include "host/capture_reader.h"
#include "host/event_writer.h"
#include "host/flow_block.h"
#include "host/frame_decoder.h"
#include "host/log_file.h"
#include "host/nfqueue.h"
#include "host/reject.h"
#include "host/silent_log.h"
#include "host/socket_owner.h"
#include "tools/commands.h"
#include "tools/host_session.h"
#include "tools/library_output.h"
#include "tools/profile.h"
#include "tools/replay_clock.h"
#include "tools/traffic_host.h"
#include "tools/traffic_output.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kOutputBuffer = 64 * 1024;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Signals handled through a signalfd: blocked for the process, read between packets, so a packet
// being inspected always gets its verdict.
class CSignals {
  public:
    explicit CSignals(std::initializer_list<int> signals) {
        sigemptyset(&m_set);
        for (int signal : signals) sigaddset(&m_set, signal);
        sigprocmask(SIG_BLOCK, &m_set, nullptr);
        m_fd = signalfd(-1, &m_set, SFD_NONBLOCK | SFD_CLOEXEC);
    }
    ~CSignals() {
        if (m_fd >= 0) close(m_fd);
    }
    CSignals(const CSignals&) = delete;
    CSignals& operator=(const CSignals&) = delete;

    int Fd() const { return m_fd; }
    // The next waiting signal, or 0.
    int Take() {
        signalfd_siginfo info{};
        return read(m_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)
                   ? static_cast<int>(info.ssi_signo)
                   : 0;
    }
    // For a child process: closes the descriptor; the signals stay blocked for its own CSignals.
    void CloseInChild() {
        close(m_fd);
        m_fd = -1;
    }

  private:
    sigset_t m_set{};
    int m_fd = -1;
};

// Whether a profile loads and compiles, tried in a child process while packets keep flowing: the
// engine's state belongs to the process, so a trial compile here would replace the running rules.
// The child reports through a pipe ('1' compiled, '0' not, after printing why).
class CProfileTrial {
  public:
    CProfileTrial() = default;
    ~CProfileTrial() { Abandon(); }
    CProfileTrial(const CProfileTrial&) = delete;
    CProfileTrial& operator=(const CProfileTrial&) = delete;

    bool Running() const { return m_child > 0; }
    int Fd() const { return m_result; }

    // False when no child could be started.
    bool Start(const std::string& path, const std::vector<uint32_t>& addresses) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return false;
        std::fflush(stdout);
        std::fflush(stderr);
        pid_t child = fork();
        if (child < 0) {
            close(ends[0]);
            close(ends[1]);
            return false;
        }
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            char verdict = Compiles(path, addresses) ? '1' : '0';
            std::fflush(stderr);
            ssize_t written = write(ends[1], &verdict, 1);
            _exit(written == 1 ? 0 : 1);
        }
        close(ends[1]);
        m_child = child;
        m_result = ends[0];
        return true;
    }

    // After Fd is readable: the child's answer.
    bool Finish() {
        char verdict = '0';
        ssize_t got = read(m_result, &verdict, 1);
        Reap();
        return got == 1 && verdict == '1';
    }

    void Abandon() {
        if (m_child > 0) kill(m_child, SIGKILL);
        Reap();
    }

  private:
    static bool Compiles(const std::string& path, const std::vector<uint32_t>& addresses) {
        CliError error;
        std::unique_ptr<CProfile> profile = CProfile::Load(path, &error);
        bool ok = profile != nullptr;
        if (ok) {
            CSilentLog log;
            CHostSession session(&log, addresses);
            ok = session.Configure(*profile, &error).has_value();
        }
        if (!ok) PrintError(error);
        return ok;
    }

    void Reap() {
        if (m_child > 0) {
            while (waitpid(m_child, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        if (m_result >= 0) close(m_result);
        m_child = -1;
        m_result = -1;
    }

    pid_t m_child = -1;
    int m_result = -1;
};

CSocketOwner::Settings OwnerSettings(const GuardOptions& options) {
    CSocketOwner::Settings settings;
    settings.budget = std::chrono::milliseconds(options.ownerBudgetMs);
    return settings;
}

CFlowBlock::Settings BlockSettings(const GuardOptions& options) {
    CFlowBlock::Settings settings;
    settings.capacity = options.blockFlows;
    settings.lifetime = std::chrono::seconds(options.blockSeconds);
    return settings;
}

// The events file of --log-dir for the format.
std::string EventLogPath(const GuardOptions& options) {
    const std::string& format = options.traffic.output.format;
    const char* name = format == "eve" ? "eve.json" : format == "text" ? "events.log" : "events.jsonl";
    return options.logDir + "/" + name;
}

bool IsReloadSignal(int signal) {
    return signal == SIGHUP || signal == SIGUSR2;
}

// One guarding process: its queues, the pipe and what decides direction and application.
class CGuard {
  public:
    CGuard(const GuardOptions& options, std::vector<uint16_t> queues, std::string label)
        : m_options(options),
          m_queues(std::move(queues)),
          m_label(std::move(label)),
          m_signals({SIGHUP, SIGUSR1, SIGUSR2, SIGINT, SIGTERM}),
          m_owners(OwnerSettings(options)),
          m_blocks(BlockSettings(options)) {}

    bool Start(CliError* error) {
        CDebugLines::Install(m_options.traffic.debug);
        m_host = CTrafficHost::Prepare(m_options.traffic, m_options.outQueue, error);
        if (!m_host) return false;
        if (!WatchAddresses(error)) return false;
        m_host->Frames().LookUpOwners([this](const CSocketOwner::Flow& flow) { return m_owners.Find(flow); },
                                      {});
        if (!OpenEventLog(error)) return false;
        if (m_options.reject) {
            m_reject = CReject::Open(&error->message);
            if (!m_reject) return false;
        }
        m_output = CTrafficOutput::Open(m_options.traffic.output, m_events, error);
        if (!m_output) return false;
        std::optional<CHostSession::Outcome> outcome = m_host->Start(m_output->Log(), error);
        if (!outcome) return false;
        m_output->StartRuleProfile(m_host->Pipe());
        CNfQueue::Options queueOptions;
        queueOptions.failOpen = m_options.failOpen;
        queueOptions.maxLength = m_options.queueLength;
        std::string problem;
        m_queue = CNfQueue::Open(
            m_queues, queueOptions, [this](const CNfQueue::Packet& packet) { return Decide(packet); },
            &problem);
        if (!m_queue) {
            error->message = problem;
            return false;
        }
        std::fprintf(stderr, "vorlane: %sguarding queue%s %s (%s), %d rule%s, local addresses %s\n",
                     m_label.c_str(), m_queues.size() == 1 ? "" : "s", QueueList().c_str(),
                     m_options.outQueue ? "outgoing by queue" : "direction by hook", outcome->ruleCount,
                     outcome->ruleCount == 1 ? "" : "s", DescribeAddresses().c_str());
        std::fflush(stderr);
        m_output->BeginCapture(CaptureName(), true);
        return true;
    }

    int Run() {
        Clock::time_point start = Clock::now();
        std::string problem;
        int status = kExitOk;
        bool running = true;
        while (running) {
            std::array<pollfd, 4> descriptors = {
                pollfd{m_queue->Fd(), POLLIN, 0}, pollfd{m_signals.Fd(), POLLIN, 0},
                pollfd{m_watch ? m_watch->Fd() : -1, POLLIN, 0}, pollfd{m_trial.Fd(), POLLIN, 0}};
            if (poll(descriptors.data(), descriptors.size(), -1) < 0 && errno != EINTR) break;
            if ((descriptors[0].revents & POLLIN) != 0 && !m_queue->ReceiveWaiting(&problem)) {
                PrintError({m_label + problem, {}});
                status = kExitFailure;
                break;
            }
            if ((descriptors[2].revents & POLLIN) != 0 && m_watch->Update()) AddressesChanged();
            if ((descriptors[3].revents & (POLLIN | POLLHUP)) != 0) TrialDone();
            for (int signal; (signal = m_signals.Take()) != 0;) {
                if (IsReloadSignal(signal)) {
                    StartReload();
                } else if (signal == SIGUSR1) {
                    ReopenEventLog();
                } else {
                    running = false;
                }
            }
        }
        m_trial.Abandon();
        // What has reached our socket still gets its verdict before the queues are unbound.
        m_queue->ReceiveWaiting(&problem, static_cast<size_t>(m_options.queueLength) * m_queues.size() + 1);
        CNfQueue::Counters counters = m_queue->Statistics();
        std::vector<CNfQueue::KernelCounters> kernel;
        for (uint16_t queue : m_queues) kernel.push_back(CNfQueue::ReadKernelCounters(queue));
        m_queue.reset();
        double elapsed = SecondsSince(start);
        m_output->EndCapture(m_host->Pipe());
        std::fflush(m_events);
        uint64_t kernelDrops = 0;
        for (const CNfQueue::KernelCounters& queue : kernel)
            kernelDrops += queue.queueDropped + queue.userDropped;
        if (!m_label.empty()) SummaryLine("worker", m_label.substr(0, m_label.size() - 2));
        m_output->AddStats("guard", GuardStats(counters, kernel));
        if (!m_output->Finish(elapsed, kernelDrops)) status = kExitFailure;
        PrintGuardSummary(counters, kernel);
        return status;
    }

  private:
    static void SummaryLine(const char* key, const std::string& value) {
        std::fprintf(stderr, "%-14s%s\n", key, value.c_str());
    }

    // --log-dir: the events into the format's file there; else standard output.
    bool OpenEventLog(CliError* error) {
        m_events = stdout;
        if (m_options.logDir.empty()) return true;
        m_eventLog = CLogFile::Open(EventLogPath(m_options), &error->message);
        if (!m_eventLog) return false;
        m_events = m_eventLog->File();
        return true;
    }

    // SIGUSR1 (after a log rotation moved the file): what was written stays in the old file, the
    // next line starts the new one.
    void ReopenEventLog() {
        if (!m_eventLog) return;
        std::fflush(m_events);
        std::string problem;
        if (!m_eventLog->Reopen(&problem)) {
            PrintError({m_label + problem + "; the events go on into the file open so far", {}});
            return;
        }
        m_events = m_eventLog->File();
        m_output->Writer().SetOutput(m_events);
        ++m_logReopens;
        std::fprintf(stderr, "vorlane: %sreopened %s\n", m_label.c_str(), m_eventLog->Path().c_str());
        std::fflush(stderr);
    }

    // Without --local-addr, the local addresses from rtnetlink (followed while guard runs).
    bool WatchAddresses(CliError* error) {
        if (m_host->FixedAddresses()) return true;
        std::string problem;
        m_watch = CAddressWatch::Open(&problem);
        if (!m_watch) {
            error->message = problem;
            return false;
        }
        m_host->SetLocalEntries(m_watch->TableEntries());
        return true;
    }

    std::string DescribeAddresses() const {
        if (m_watch) return m_watch->Describe();
        std::string text;
        for (uint32_t address : m_host->LocalAddresses()) {
            if (!text.empty()) text += ", ";
            text += CEventWriter::FormatAddress(address);
        }
        return text + " (fixed)";
    }

    std::string QueueList() const {
        std::string text;
        for (uint16_t queue : m_queues) {
            if (!text.empty()) text += ", ";
            text += std::to_string(queue);
            if (m_options.outQueue && queue == *m_options.outQueue) text += " (out)";
        }
        return text;
    }

    std::string CaptureName() const { return "nfqueue:" + QueueList(); }

    CNfQueue::Verdict Decide(const CNfQueue::Packet& packet) {
        // Our own resets and unreachables pass the queue they were sent through.
        if (packet.mark == CReject::kMark && m_reject) {
            ++m_ownAnswers;
            return CNfQueue::Verdict::kAccept;
        }
        CCaptureReader::Frame frame = FrameOf(packet);
        FrameView view = FrameView::Decode(frame.data, frame.length);
        std::optional<CFlowBlock::Flow> flow = CFlowBlock::FlowOf(view);
        Clock::time_point seen = Clock::now();
        // A blocked flow's packet is counted and dropped without asking the pipe: no new alert.
        bool blocked = flow && m_blocks.Blocked(*flow, seen);
        m_output->BeginFrame(frame);
        int32_t verdict = blocked ? IDS_VERDICT_DROP : Inspect(packet, frame, view);
        m_output->EndFrame(blocked ? nullptr : m_host->Pipe(), frame, false, verdict);
        std::fflush(m_events);
        if (verdict != IDS_VERDICT_DROP) return CNfQueue::Verdict::kAccept;
        if (flow && !blocked) m_blocks.Block(*flow, seen);
        if (m_reject) m_reject->Send(frame.data, frame.length, view);
        return CNfQueue::Verdict::kDrop;
    }

    // The packet as the pipe takes it: an Ethernet II header in front, stamped with the time now.
    CCaptureReader::Frame FrameOf(const CNfQueue::Packet& packet) {
        ++m_packets;
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        CCaptureReader::Frame frame;
        frame.seconds = now.tv_sec;
        frame.microseconds = static_cast<uint32_t>(now.tv_nsec / 1000);
        frame.number = m_packets;
        frame.rawData = packet.payload;
        frame.rawLength = packet.length;
        CCaptureReader::NormalizeFrame(DLT_RAW, packet.payload, packet.length, &m_frame);
        frame.data = m_frame.data();
        frame.length = static_cast<uint32_t>(m_frame.size());
        frame.wireLength = frame.length;
        return frame;
    }

    // The pipe's verdict for the frame.
    int32_t Inspect(const CNfQueue::Packet& packet, const CCaptureReader::Frame& frame,
                    const FrameView& view) {
        SetReplayTime(frame.seconds, frame.microseconds);
        const CFrameClassifier& frames = m_host->Frames();
        const FrameHook hook = static_cast<FrameHook>(packet.hook);
        int32_t direction = frames.Direction(view, hook, packet.queue);
        int32_t verdict = IDS_VERDICT_PASS;
        int32_t matchMark = 1;
        m_host->Pipe()->InspectPacket(frames.Application(view, direction, hook), frame.data,
                                      static_cast<int32_t>(frame.length), direction,
                                      static_cast<uint32_t>(m_packets), packet.queue, &verdict, &matchMark);
        return verdict;
    }

    void AddressesChanged() {
        m_host->SetLocalEntries(m_watch->TableEntries());
        ++m_addressChanges;
        std::fprintf(stderr, "vorlane: %slocal addresses changed: %s\n", m_label.c_str(),
                     m_watch->Describe().c_str());
        // The pipe compiles again when the addresses differ, which restarts its rule counters.
        m_output->EndCapture(m_host->Pipe());
        try {
            m_host->Pipe()->CheckAddressChange();
        } catch (CWexException* exception) {
            PrintError({m_label + "address change: " + TakeReason(exception), {}});
        }
        m_output->StartRuleProfile(m_host->Pipe());
        m_output->BeginCapture(CaptureName(), true);
        std::fflush(stderr);
    }

    // SIGHUP: the profile again, tried first in a child; a second SIGHUP during the trial asks for
    // one more trial afterwards (the file may have changed again).
    void StartReload() {
        if (m_trial.Running()) {
            m_reloadAgain = true;
            return;
        }
        if (!m_trial.Start(m_options.traffic.profile, m_host->LocalAddresses())) ReloadFailed();
    }

    void TrialDone() {
        if (m_trial.Finish()) {
            Reload();
        } else {
            ReloadFailed();
        }
        if (m_reloadAgain) {
            m_reloadAgain = false;
            StartReload();
        }
    }

    // After a good trial: the new profile into the running pipe (the running one stays if it fails).
    void Reload() {
        const std::string& path = m_options.traffic.profile;
        CliError error;
        std::unique_ptr<CProfile> profile = CProfile::Load(path, &error);
        std::optional<CHostSession::Outcome> outcome;
        if (profile) {
            m_output->EndCapture(m_host->Pipe());
            // Unlikely to fail after the trial (the file changed meanwhile): the running profile stays.
            outcome = m_host->Replace(std::move(profile), &error);
            m_output->StartRuleProfile(m_host->Pipe());
            m_output->BeginCapture(CaptureName(), true);
        }
        if (!outcome) {
            if (!error.message.empty()) PrintError(error);
            ReloadFailed();
            return;
        }
        ++m_reloads;
        std::fprintf(stderr, "vorlane: %sreloaded %s, %d rule%s\n", m_label.c_str(), path.c_str(),
                     outcome->ruleCount, outcome->ruleCount == 1 ? "" : "s");
        std::fflush(stderr);
    }

    void ReloadFailed() {
        ++m_failedReloads;
        std::fprintf(stderr, "vorlane: %sreload of %s failed; the running configuration stays in force\n",
                     m_label.c_str(), m_options.traffic.profile.c_str());
        std::fflush(stderr);
    }

    // What guard adds to the --stats file.
    nlohmann::ordered_json GuardStats(const CNfQueue::Counters& counters,
                                      const std::vector<CNfQueue::KernelCounters>& kernel) const {
        nlohmann::ordered_json stats;
        stats["queues"] = m_queues;
        stats["accepted"] = counters.accepted;
        stats["dropped"] = counters.dropped;
        const CSocketOwner::Counters& owners = m_owners.Statistics();
        stats["owner_lookups"] = {{"lookups", owners.lookups},
                                  {"without_owner", owners.unowned},
                                  {"out_of_time", owners.overBudget},
                                  {"cached", owners.hits},
                                  {"socket_known", owners.socketHits}};
        stats["address_changes"] = m_addressChanges;
        stats["reloads"] = m_reloads;
        stats["failed_reloads"] = m_failedReloads;
        uint64_t queueDropped = 0, userDropped = 0;
        for (const CNfQueue::KernelCounters& queue : kernel) {
            queueDropped += queue.queueDropped;
            userDropped += queue.userDropped;
        }
        stats["kernel_drops"] = {
            {"queue_full", queueDropped}, {"socket_full", userDropped}, {"overruns", counters.overruns}};
        stats["verdict_errors"] = counters.verdictFailures;
        const CFlowBlock::Counters& blocks = m_blocks.Statistics();
        stats["blocked_flows"] = {{"flows", blocks.flows},
                                  {"packets", blocks.packets},
                                  {"evicted", blocks.evicted},
                                  {"expired", blocks.expired}};
        if (m_reject) {
            const CReject::Counters& rejects = m_reject->Statistics();
            stats["rejects"] = {{"tcp_resets", rejects.resets},
                                {"port_unreachables", rejects.unreachables},
                                {"failed", rejects.failures},
                                {"own_answers_seen", m_ownAnswers}};
        }
        stats["log_reopens"] = m_logReopens;
        stats["latency_us"] = {{"p50", counters.latency.Percentile(0.50)},
                               {"p99", counters.latency.Percentile(0.99)},
                               {"max", counters.latency.Max()}};
        return stats;
    }

    // What guard adds to the traffic summary: verdicts, owners, changes and the queues' health.
    void PrintGuardSummary(const CNfQueue::Counters& counters,
                           const std::vector<CNfQueue::KernelCounters>& kernel) const {
        SummaryLine("accepted", std::to_string(counters.accepted));
        SummaryLine("dropped", std::to_string(counters.dropped));
        const CSocketOwner::Counters& owners = m_owners.Statistics();
        SummaryLine("owner lookups", std::to_string(owners.lookups) + " (" + std::to_string(owners.unowned) +
                                         " without owner, " + std::to_string(owners.overBudget) +
                                         " out of time, " + std::to_string(owners.socketHits) +
                                         " of known sockets; " + std::to_string(owners.hits) + " cached)");
        const CFlowBlock::Counters& blocks = m_blocks.Statistics();
        SummaryLine("blocked flows", std::to_string(blocks.flows) + " (" + std::to_string(blocks.packets) +
                                         " later packets dropped uninspected, " +
                                         std::to_string(blocks.evicted) + " evicted, " +
                                         std::to_string(blocks.expired) + " expired)");
        if (m_reject) {
            const CReject::Counters& rejects = m_reject->Statistics();
            SummaryLine("rejects", std::to_string(rejects.resets) + " TCP resets, " +
                                       std::to_string(rejects.unreachables) + " port unreachable, " +
                                       std::to_string(rejects.failures) + " failed");
        }
        SummaryLine("addr changes", std::to_string(m_addressChanges));
        SummaryLine("reloads",
                    std::to_string(m_reloads) + " (" + std::to_string(m_failedReloads) + " failed)");
        uint64_t queueDropped = 0, userDropped = 0;
        for (const CNfQueue::KernelCounters& queue : kernel) {
            queueDropped += queue.queueDropped;
            userDropped += queue.userDropped;
        }
        SummaryLine("queue drops", std::to_string(queueDropped) + " (queue full), " +
                                       std::to_string(userDropped) + " (socket full), " +
                                       std::to_string(counters.overruns) + " overruns");
        if (counters.verdictFailures != 0)
            SummaryLine("verdict errors", std::to_string(counters.verdictFailures));
        if (counters.latency.Count() != 0) {
            char latency[96];
            std::snprintf(latency, sizeof latency,
                          "p50 %.0f us, p99 %.0f us, max %llu us (receive to verdict)",
                          counters.latency.Percentile(0.50), counters.latency.Percentile(0.99),
                          static_cast<unsigned long long>(counters.latency.Max()));
            SummaryLine("latency", latency);
        }
        std::fflush(stderr);
    }

    const GuardOptions& m_options;
    std::vector<uint16_t> m_queues;
    std::string m_label;  // "queue 3: " for a worker, else empty
    CSignals m_signals;
    std::unique_ptr<CAddressWatch> m_watch;
    std::unique_ptr<CLogFile> m_eventLog;
    FILE* m_events = stdout;
    // Destroyed in reverse order: queue and pipe before the profile, all before the output.
    std::unique_ptr<CTrafficOutput> m_output;
    std::unique_ptr<CTrafficHost> m_host;
    std::unique_ptr<CNfQueue> m_queue;
    CSocketOwner m_owners;
    CFlowBlock m_blocks;
    std::unique_ptr<CReject> m_reject;
    CProfileTrial m_trial;
    bool m_reloadAgain = false;
    std::vector<uint8_t> m_frame;
    uint64_t m_packets = 0;
    uint64_t m_addressChanges = 0;
    uint64_t m_reloads = 0;
    uint64_t m_failedReloads = 0;
    uint64_t m_ownAnswers = 0;
    uint64_t m_logReopens = 0;
};

int GuardProcess(const GuardOptions& options, const std::vector<uint16_t>& queues, const std::string& label) {
    static char buffer[kOutputBuffer];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    CGuard guard(options, queues, label);
    CliError error;
    if (!guard.Start(&error)) {
        if (!label.empty()) error.message = label + error.message;
        PrintError(error);
        return kExitFailure;
    }
    return guard.Run();
}

}  // namespace

namespace {

// Supervises one worker process per queue: starts them, restarts one that dies (after a pause when it
// died young), passes SIGHUP on, and on SIGINT or SIGTERM stops them one after the other, so their
// summaries do not mix.
class CSupervisor {
  public:
    explicit CSupervisor(const GuardOptions& options)
        : m_options(options), m_signals({SIGCHLD, SIGHUP, SIGUSR1, SIGUSR2, SIGINT, SIGTERM}) {}

    int Run() {
        for (uint16_t queue : m_options.queues) m_workers.push_back(Worker{queue});
        for (Worker& worker : m_workers) Start(worker);
        bool stopping = false;
        while (!stopping) {
            pollfd descriptor{m_signals.Fd(), POLLIN, 0};
            poll(&descriptor, 1, kRestartCheckMs);
            for (int signal; (signal = m_signals.Take()) != 0;) {
                if (IsReloadSignal(signal) || signal == SIGUSR1) Broadcast(signal);
                if (signal == SIGINT || signal == SIGTERM) stopping = true;
            }
            if (!stopping) {
                Reap();
                // A worker that cannot start at all (a bad profile, a queue bound elsewhere) would
                // fail again: stop.
                stopping = m_failedToStart;
                if (!stopping) RestartDue();
            }
        }
        for (Worker& worker : m_workers) {
            if (worker.pid <= 0) continue;
            kill(worker.pid, SIGTERM);
            int status = 0;
            while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        std::fprintf(stderr, "%-14s%zu\n%-14s%llu\n", "workers", m_workers.size(), "restarts",
                     static_cast<unsigned long long>(m_restarts));
        return m_failedToStart ? kExitFailure : kExitOk;
    }

  private:
    static constexpr int kRestartCheckMs = 200;
    static constexpr auto kYoung = std::chrono::seconds(2);
    static constexpr auto kPause = std::chrono::seconds(1);

    struct Worker {
        uint16_t queue = 0;
        pid_t pid = -1;
        bool restarted = false;
        Clock::time_point started{};
        Clock::time_point restartAt{};
    };

    void Start(Worker& worker) {
        std::fflush(stdout);
        std::fflush(stderr);
        pid_t child = fork();
        if (child == 0) {
            // A process group of its own: Ctrl-C reaches the supervisor only, which stops the
            // workers one after the other.
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            m_signals.CloseInChild();
            // Files of their own for each worker: NAME.queue-N.
            GuardOptions options = m_options;
            OutputOptions& output = options.traffic.output;
            const std::string suffix = ".queue-" + std::to_string(worker.queue);
            if (!output.statsFile.empty()) output.statsFile += suffix;
            if (!output.writeMatches.empty()) output.writeMatches += suffix;
            _exit(GuardProcess(options, {worker.queue}, "queue " + std::to_string(worker.queue) + ": "));
        }
        worker.pid = child;
        worker.started = Clock::now();
    }

    void Broadcast(int signal) {
        for (const Worker& worker : m_workers) {
            if (worker.pid > 0) kill(worker.pid, signal);
        }
    }

    void Reap() {
        int status = 0;
        for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
            for (Worker& worker : m_workers) {
                if (worker.pid != pid) continue;
                worker.pid = -1;
                Clock::time_point now = Clock::now();
                bool young = now - worker.started < kYoung;
                if (!worker.restarted && young && WIFEXITED(status) && WEXITSTATUS(status) == kExitFailure) {
                    m_failedToStart = true;
                    continue;
                }
                worker.restartAt = young ? now + kPause : now;
                std::fprintf(stderr, "vorlane: the worker of queue %u ended; it is started again\n",
                             static_cast<unsigned>(worker.queue));
            }
        }
    }

    void RestartDue() {
        Clock::time_point now = Clock::now();
        for (Worker& worker : m_workers) {
            if (worker.pid > 0 || now < worker.restartAt) continue;
            ++m_restarts;
            worker.restarted = true;
            Start(worker);
        }
    }

    const GuardOptions& m_options;
    CSignals m_signals;
    std::vector<Worker> m_workers;
    uint64_t m_restarts = 0;
    bool m_failedToStart = false;
};

}  // namespace

int RunGuard(const GuardOptions& given) {
    GuardOptions options = given;
    if (!options.logDir.empty() && options.traffic.output.statsFile.empty())
        options.traffic.output.statsFile = options.logDir + "/stats.json";
    if (options.workers > 1 || (options.workers == 1 && options.queues.size() > 1)) {
        if (options.workers != options.queues.size()) {
            PrintError({"--workers " + std::to_string(options.workers) + " needs as many queues, got " +
                            std::to_string(options.queues.size()) + " (one worker per queue)",
                        {}});
            return kExitUsage;
        }
        return CSupervisor(options).Run();
    }
    return GuardProcess(options, options.queues, "");
}
