// The guard command: packets from netfilter queues are offered to the pipe with an Ethernet II header
// in front, and the pipe's verdict goes back to the kernel (drop: NF_DROP, anything else: NF_ACCEPT).
// The direction comes from the netfilter hook (or from the queue named for outgoing packets), the
// application from --app, --app-map or the owner of the local socket. The local addresses follow
// rtnetlink; SIGHUP reloads the profile (a profile that fails keeps the running one), SIGINT and
// SIGTERM stop with a summary. With --workers, one worker process per queue, restarted when it dies.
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
#include "host/app_map.h"
#include "host/bounded_file.h"
#include "host/capture_reader.h"
#include "host/event_writer.h"
#include "host/frame_decoder.h"
#include "host/nfqueue.h"
#include "host/silent_log.h"
#include "host/socket_owner.h"
#include "tools/commands.h"
#include "tools/host_session.h"
#include "tools/library_output.h"
#include "tools/profile.h"
#include "tools/replay_clock.h"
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

std::vector<uint32_t> FlatAddresses(const std::vector<CNetworkTable::Entry>& entries) {
    std::vector<uint32_t> addresses;
    for (const CNetworkTable::Entry& entry : entries)
        addresses.insert(addresses.end(), entry.addresses.begin(), entry.addresses.end());
    return addresses;
}

CSocketOwner::Settings OwnerSettings(const GuardOptions& options) {
    CSocketOwner::Settings settings;
    settings.budget = std::chrono::milliseconds(options.ownerBudgetMs);
    return settings;
}

// One guarding process: its queues, the pipe and what decides direction and application.
class CGuard {
  public:
    CGuard(const GuardOptions& options, std::vector<uint16_t> queues, std::string label)
        : m_options(options),
          m_queues(std::move(queues)),
          m_label(std::move(label)),
          m_signals({SIGHUP, SIGINT, SIGTERM}),
          m_owners(OwnerSettings(options)) {}

    bool Start(CliError* error) {
        CDebugLines::Install(m_options.traffic.debug);
        if (!m_options.traffic.app.empty()) m_appName = m_options.traffic.app;
        if (!m_options.traffic.appMap.empty() && !LoadAppMap(m_options.traffic.appMap, error)) return false;
        if (!LocalAddresses(error)) return false;
        m_output = CTrafficOutput::Open(m_options.traffic.output, stdout, error);
        if (!m_output) return false;
        m_profile = CProfile::Load(m_options.traffic.profile, error);
        if (!m_profile) return false;
        m_session = std::make_unique<CHostSession>(m_output->Log(), FlatAddresses(m_entries));
        m_session->NetworkTable().SetEntries(m_entries);
        std::optional<CHostSession::Outcome> outcome = m_session->Configure(*m_profile, error);
        if (!outcome) return false;
        if (outcome->noRules) {
            std::fprintf(stderr, "vorlane: %s: warning: the profile holds no rule that can fire\n",
                         m_options.traffic.profile.c_str());
        }
        m_output->StartRuleProfile(m_session->Pipe());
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
                if (signal == SIGHUP) {
                    StartReload();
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
        m_output->EndCapture(m_session->Pipe());
        std::fflush(stdout);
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

    bool LoadAppMap(const std::string& path, CliError* error) {
        BoundedRead file = ReadBoundedFile(path, CProfile::InputLimit());
        if (file.status != BoundedRead::Status::kOk) {
            error->message =
                path + ": " +
                (file.status == BoundedRead::Status::kTooLarge ? TooLargeMessage(CProfile::InputLimit())
                                                               : std::strerror(file.error));
            return false;
        }
        std::string problem;
        m_appMap = CAppMap::Parse(file.text, &problem);
        if (!m_appMap) error->message = path + ": " + problem;
        return m_appMap.has_value();
    }

    // From --local-addr when given, else from rtnetlink (followed while guard runs).
    bool LocalAddresses(CliError* error) {
        if (m_options.traffic.localAddresses.empty()) {
            std::string problem;
            m_watch = CAddressWatch::Open(&problem);
            if (!m_watch) {
                error->message = problem;
                return false;
            }
            m_entries = m_watch->TableEntries();
            return true;
        }
        CNetworkTable::Entry entry;
        for (const std::string& text : m_options.traffic.localAddresses) {
            std::optional<uint32_t> address = CNetworkTable::ParseAddress(text);
            if (!address) {
                error->message = "--local-addr: not an IPv4 address: \"" + text + "\"";
                return false;
            }
            if (entry.addresses.size() == CNetworkTable::kAddressPairs) {
                m_entries.push_back(entry);
                entry = {};
            }
            entry.addresses.push_back(*address);
        }
        m_entries.push_back(entry);
        return true;
    }

    std::string DescribeAddresses() const {
        if (m_watch) return m_watch->Describe();
        std::string text;
        for (uint32_t address : FlatAddresses(m_entries)) {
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
        m_output->BeginFrame(frame);
        SetReplayTime(frame.seconds, frame.microseconds);
        FrameView view = FrameView::Decode(frame.data, frame.length);
        int32_t direction = DirectionOf(packet);
        int32_t verdict = IDS_VERDICT_PASS;
        int32_t matchMark = 1;
        m_session->Pipe()->InspectPacket(
            ApplicationOf(view, direction, packet.hook), frame.data, static_cast<int32_t>(frame.length),
            direction, static_cast<uint32_t>(m_packets), packet.queue, &verdict, &matchMark);
        m_output->EndFrame(m_session->Pipe(), frame, false, verdict);
        std::fflush(stdout);
        return verdict == IDS_VERDICT_DROP ? CNfQueue::Verdict::kDrop : CNfQueue::Verdict::kAccept;
    }

    // 0 (sent by this host) for the local-out and post-routing hooks, or for the outgoing queue.
    int32_t DirectionOf(const CNfQueue::Packet& packet) const {
        if (m_options.outQueue) return packet.queue == *m_options.outQueue ? 0 : 1;
        return packet.hook == CNfQueue::kLocalOut || packet.hook == CNfQueue::kPostRouting ? 0 : 1;
    }

    const char* ApplicationOf(const FrameView& view, int32_t direction, uint8_t hook) {
        if (m_appName) return m_appName->c_str();
        if (!view.hasPorts) return nullptr;
        uint16_t localPort = direction == IDS_DIRECTION_SENT ? view.sourcePort : view.destinationPort;
        if (m_appMap) {
            if (const char* mapped = m_appMap->Find(view.protocol, localPort)) return mapped;
        }
        // Forwarded traffic has no local socket.
        if (hook == CNfQueue::kForward) return nullptr;
        CSocketOwner::Flow flow;
        flow.protocol = view.protocol;
        flow.localAddress = direction == IDS_DIRECTION_SENT ? view.sourceAddress : view.destinationAddress;
        flow.remoteAddress = direction == IDS_DIRECTION_SENT ? view.destinationAddress : view.sourceAddress;
        flow.localPort = localPort;
        flow.remotePort = direction == IDS_DIRECTION_SENT ? view.destinationPort : view.sourcePort;
        return m_owners.Find(flow);
    }

    void AddressesChanged() {
        m_entries = m_watch->TableEntries();
        m_session->NetworkTable().SetEntries(m_entries);
        ++m_addressChanges;
        std::fprintf(stderr, "vorlane: %slocal addresses changed: %s\n", m_label.c_str(),
                     m_watch->Describe().c_str());
        // The pipe compiles again when the addresses differ, which restarts its rule counters.
        m_output->EndCapture(m_session->Pipe());
        try {
            m_session->Pipe()->CheckAddressChange();
        } catch (CWexException* exception) {
            PrintError({m_label + "address change: " + TakeReason(exception), {}});
        }
        m_output->StartRuleProfile(m_session->Pipe());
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
        if (!m_trial.Start(m_options.traffic.profile, FlatAddresses(m_entries))) ReloadFailed();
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
            m_output->EndCapture(m_session->Pipe());
            outcome = m_session->Configure(*profile, &error);
            // Unlikely after the trial (the file changed meanwhile): back to the running profile.
            if (!outcome) m_session->Configure(*m_profile, &error);
            m_output->StartRuleProfile(m_session->Pipe());
            m_output->BeginCapture(CaptureName(), true);
        }
        if (!outcome) {
            if (!error.message.empty()) PrintError(error);
            ReloadFailed();
            return;
        }
        m_profile = std::move(profile);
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
    std::vector<CNetworkTable::Entry> m_entries;
    // Destroyed in reverse order: queue and pipe before the profile, all before the output.
    std::unique_ptr<CTrafficOutput> m_output;
    std::unique_ptr<CProfile> m_profile;
    std::unique_ptr<CHostSession> m_session;
    std::unique_ptr<CNfQueue> m_queue;
    std::optional<std::string> m_appName;
    std::optional<CAppMap> m_appMap;
    CSocketOwner m_owners;
    CProfileTrial m_trial;
    bool m_reloadAgain = false;
    std::vector<uint8_t> m_frame;
    uint64_t m_packets = 0;
    uint64_t m_addressChanges = 0;
    uint64_t m_reloads = 0;
    uint64_t m_failedReloads = 0;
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
        : m_options(options), m_signals({SIGCHLD, SIGHUP, SIGINT, SIGTERM}) {}

    int Run() {
        for (uint16_t queue : m_options.queues) m_workers.push_back(Worker{queue});
        for (Worker& worker : m_workers) Start(worker);
        bool stopping = false;
        while (!stopping) {
            pollfd descriptor{m_signals.Fd(), POLLIN, 0};
            poll(&descriptor, 1, kRestartCheckMs);
            for (int signal; (signal = m_signals.Take()) != 0;) {
                if (signal == SIGHUP) Broadcast(SIGHUP);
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

int RunGuard(const GuardOptions& options) {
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
