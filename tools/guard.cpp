// A guard worker: packets from its netfilter queues are offered to its pipe with an Ethernet II header
// in front, and the pipe's verdict goes back to the kernel (drop: NF_DROP, anything else: NF_ACCEPT).
// The direction comes from the netfilter hook (or from the queue named for outgoing packets), the
// application from --app, --app-map or the owner of the local socket. A drop blocks the packet's TCP
// or UDP flow: its later packets are dropped without being inspected again; --reject answers drops
// with resets or port unreachable. The pipe takes its configuration over from the supervisor's
// staging pipe (tools/guard_supervisor.cpp), at start and whenever the supervisor posts another.
#include <pcap/dlt.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "host/capture_reader.h"
#include "host/event_writer.h"
#include "host/flow_block.h"
#include "host/frame_decoder.h"
#include "host/log_file.h"
#include "host/nfqueue.h"
#include "host/reject.h"
#include "host/socket_owner.h"
#include "tools/commands.h"
#include "tools/guard_support.h"
#include "tools/host_session.h"
#include "tools/library_output.h"
#include "tools/profile.h"
#include "tools/replay_clock.h"
#include "tools/traffic_host.h"
#include "tools/traffic_output.h"

namespace {

using Clock = std::chrono::steady_clock;

// stdout is fully buffered with this size, so the output written for one packet gathers here until
// Decide flushes it.
constexpr size_t kOutputBuffer = 64 * 1024;

// Measured on the steady clock, so setting the system time while guard runs does not change the
// elapsed time in the summary.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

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

// One guard worker: its queues, its pipe over the shared rule set, and what decides direction and
// application.
class CGuard : public CGuardWorker {
  public:
    CGuard(const GuardOptions& options, std::vector<uint16_t> queues, std::string label,
           const GuardWorkerContext& context)
        : m_options(options),
          m_queues(std::move(queues)),
          m_label(std::move(label)),
          m_context(context),
          m_owners(OwnerSettings(options)),
          m_blocks(BlockSettings(options)) {}
    ~CGuard() override {
        // The queue and the pipe go first; the events file after the output that writes into it.
        m_queue.reset();
        m_output.reset();
        if (m_ownStandardOutput != nullptr) std::fclose(m_ownStandardOutput);
    }

    bool Start(CliError* error) override {
        m_host = CTrafficHost::Prepare(m_options.traffic, m_options.outQueue, error);
        if (!m_host) return false;
        m_host->SetLocalEntries(m_context.source->LocalEntries());
        m_host->InspectIpv6(m_options.traffic.output.ipv6);
        m_host->Frames().LookUpOwners([this](const CSocketOwner::Flow& flow) { return m_owners.Find(flow); },
                                      {});
        if (!OpenEventLog(error)) return false;
        if (m_options.reject) {
            m_reject = CReject::Open(&error->message);
            if (!m_reject) return false;
        }
        m_output = CTrafficOutput::Open(m_options.traffic.output, m_events, error);
        if (!m_output) return false;
        std::optional<CHostSession::Outcome> outcome =
            m_host->StartShared(m_output->Log(), *m_context.source, error);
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
                     outcome->ruleCount == 1 ? "" : "s", m_context.addresses.c_str());
        std::fflush(stderr);
        m_output->BeginCapture(CaptureName(), true);
        return true;
    }

    int Run() override {
        Clock::time_point start = Clock::now();
        std::string problem;
        int status = kExitOk;
        bool running = true;
        while (running) {
            std::array<pollfd, 2> descriptors = {pollfd{m_queue->Fd(), POLLIN, 0},
                                                 pollfd{m_context.mailbox->Fd(), POLLIN, 0}};
            if (poll(descriptors.data(), descriptors.size(), -1) < 0 && errno != EINTR) break;
            if ((descriptors[0].revents & POLLIN) != 0 && !m_queue->ReceiveWaiting(&problem)) {
                PrintError({m_label + problem, {}});
                status = kExitFailure;
                break;
            }
            if (m_context.endAfterPackets != 0 && m_queue->Statistics().packets >= m_context.endAfterPackets)
                throw std::runtime_error("ended after " + std::to_string(m_context.endAfterPackets) +
                                         " packets, as VORLANE_GUARD_END_WORKER asks");
            if ((descriptors[1].revents & POLLIN) != 0) running = TakeMail();
        }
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
        if (m_options.logDir.empty()) {
            // A buffer of its own on standard output: each worker writes whole packets' lines.
            int copy = dup(STDOUT_FILENO);
            m_ownStandardOutput = copy < 0 ? nullptr : fdopen(copy, "w");
            if (m_ownStandardOutput == nullptr) {
                error->message = std::string("cannot write to standard output: ") + std::strerror(errno);
                if (copy >= 0) close(copy);
                return false;
            }
            std::setvbuf(m_ownStandardOutput, nullptr, _IOFBF, kOutputBuffer);
            m_events = m_ownStandardOutput;
            return true;
        }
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

    // Queues 3 and 4 with 4 as the outgoing one give "3, 4 (out)". The same text becomes part of
    // the capture name.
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
        FrameView view = FrameView::Decode(frame.data, frame.length, m_options.traffic.output.ipv6);
        std::optional<CFlowBlock::Flow> flow = CFlowBlock::FlowOf(view);
        Clock::time_point seen = Clock::now();
        // A blocked flow's packet is counted and dropped without asking the pipe: no new alert.
        bool blocked = flow && m_blocks.Blocked(*flow, seen);
        m_output->BeginFrame(frame);
        int32_t verdict = blocked ? IDS_VERDICT_DROP : Inspect(packet, frame, view);
        // A drop blocks the packet's flow and, with --reject, is answered; the event says both.
        Enforcement enforcement;
        if (verdict == IDS_VERDICT_DROP) {
            enforcement.flowBlocked = flow && m_options.blockFlows != 0;
            if (flow && !blocked) m_blocks.Block(*flow, seen);
            CReject::Answer answer =
                m_reject ? m_reject->Send(frame.data, frame.length, view) : CReject::Answer::kNone;
            enforcement.reject = answer == CReject::Answer::kTcpReset          ? "tcp-reset"
                                 : answer == CReject::Answer::kPortUnreachable ? "icmp-port-unreachable"
                                                                               : nullptr;
        }
        m_output->EndFrame(blocked ? nullptr : m_host->Pipe(), frame, false, verdict, &enforcement);
        std::fflush(m_events);
        return verdict == IDS_VERDICT_DROP ? CNfQueue::Verdict::kDrop : CNfQueue::Verdict::kAccept;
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

    // What the supervisor posted; false when it says stop.
    bool TakeMail() {
        CWorkerMailbox::Mail mail = m_context.mailbox->Take();
        if (mail.share != nullptr) TakeConfiguration(*mail.share, mail.entries);
        if (mail.reopen) ReopenEventLog();
        return !mail.stop;
    }

    // The supervisor compiled another configuration (a reload, an address change): the pipe takes it
    // over between packets, which restarts its rule counters.
    void TakeConfiguration(const CTrafficHost& source, const std::vector<CNetworkTable::Entry>& entries) {
        m_output->EndCapture(m_host->Pipe());
        m_host->SetLocalEntries(entries);
        CliError error;
        if (!m_host->ShareFrom(source, &error)) PrintError({m_label + error.message, {}});
        m_output->StartRuleProfile(m_host->Pipe());
        m_output->BeginCapture(CaptureName(), true);
        m_context.mailbox->Acknowledge();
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
        stats["address_changes"] = m_context.counters->addressChanges.load();
        stats["reloads"] = m_context.counters->reloads.load();
        stats["failed_reloads"] = m_context.counters->failedReloads.load();
        uint64_t queueDropped = 0, userDropped = 0;
        for (const CNfQueue::KernelCounters& queue : kernel) {
            queueDropped += queue.queueDropped;
            userDropped += queue.userDropped;
        }
        stats["kernel_drops"] = {
            {"queue_full", queueDropped}, {"socket_full", userDropped}, {"overruns", counters.overruns}};
        // null: the kernel counts no packets it accepts unqueued
        stats["fail_open"] = {{"in_force", m_options.failOpen}, {"accepted_unqueued", nullptr}};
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
        SummaryLine("addr changes", std::to_string(m_context.counters->addressChanges.load()));
        SummaryLine("reloads", std::to_string(m_context.counters->reloads.load()) + " (" +
                                   std::to_string(m_context.counters->failedReloads.load()) + " failed)");
        uint64_t queueDropped = 0, userDropped = 0;
        for (const CNfQueue::KernelCounters& queue : kernel) {
            queueDropped += queue.queueDropped;
            userDropped += queue.userDropped;
        }
        // The kernel counts the packets it drops from a queue, not those it accepts unqueued.
        if (m_options.failOpen)
            SummaryLine("fail open",
                        "in force: packets the kernel accepted uninspected while the queue was full "
                        "are not counted by the kernel");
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
    std::string m_label;  // "queue 3: " for one of several workers, else empty
    GuardWorkerContext m_context;
    std::unique_ptr<CLogFile> m_eventLog;
    FILE* m_ownStandardOutput = nullptr;
    FILE* m_events = nullptr;
    // Destroyed in reverse order: queue and pipe before the host, all before the output.
    std::unique_ptr<CTrafficOutput> m_output;
    std::unique_ptr<CTrafficHost> m_host;
    std::unique_ptr<CNfQueue> m_queue;
    CSocketOwner m_owners;
    CFlowBlock m_blocks;
    std::unique_ptr<CReject> m_reject;
    std::vector<uint8_t> m_frame;
    uint64_t m_packets = 0;
    uint64_t m_ownAnswers = 0;
    uint64_t m_logReopens = 0;
};

}  // namespace

std::unique_ptr<CGuardWorker> MakeGuardWorker(const GuardOptions& options, std::vector<uint16_t> queues,
                                              std::string label, const GuardWorkerContext& context) {
    return std::make_unique<CGuard>(options, std::move(queues), std::move(label), context);
}

int RunGuard(const GuardOptions& given) {
    GuardOptions options = given;
    if (!options.logDir.empty() && options.traffic.output.statsFile.empty())
        options.traffic.output.statsFile = options.logDir + "/stats.json";
    const bool workers = options.workers > 1 || (options.workers == 1 && options.queues.size() > 1);
    if (workers && options.workers != options.queues.size()) {
        PrintError({"--workers " + std::to_string(options.workers) + " needs as many queues, got " +
                        std::to_string(options.queues.size()) + " (one worker per queue)",
                    {}});
        return kExitUsage;
    }
    if (!workers) options.workers = 0;
    // IPv6 is inspected unless --ipv4-only asks for the IPv4-only behaviour.
    options.traffic.output.ipv6 = !options.traffic.ipv4Only;
    return RunGuardSupervisor(options);
}
