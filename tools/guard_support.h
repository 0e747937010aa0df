// What guard's supervisor (the main thread) and its worker threads share: signals read between
// packets, the profile's text read once, the workers' mailboxes and the counts the supervisor keeps
// for the workers' summaries.
//
// The supervisor compiles each configuration once (at start, on a reload, after an address change)
// into a staging pipe beside the running ones and hands it to every worker, whose pipe takes it over
// without compiling (VorlaneShareConfiguration): N workers hold one rule set. A worker that ends is
// started again from the staging pipe, which holds the last configuration that compiled (never the
// file read again).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/network_table.h"
#include "tools/commands.h"
#include "tools/library_output.h"

class CTrafficHost;

// Signals handled through a signalfd: blocked for the process (and the threads it starts later),
// read by the supervisor between its other work.
class CSignals {
  public:
    explicit CSignals(std::initializer_list<int> signals);
    ~CSignals();
    CSignals(const CSignals&) = delete;
    CSignals& operator=(const CSignals&) = delete;

    int Fd() const { return m_fd; }
    // The next waiting signal, or 0.
    int Take();

  private:
    sigset_t m_set{};
    int m_fd = -1;
};

// SIGHUP (as Snort users know it) and SIGUSR2 (as Suricata users do) reload the profile.
inline bool IsReloadSignal(int signal) {
    return signal == SIGHUP || signal == SIGUSR2;
}
// SIGUSR1 reopens the log files.
inline bool IsReopenSignal(int signal) {
    return signal == SIGUSR1;
}

// The profile file's text, within the input limit; nullopt with *error.
std::optional<std::string> ReadProfileText(const std::string& path, CliError* error);

// Whether the kernel reassembles fragments before they reach a queue: connection tracking
// defragments IPv4 and IPv6 in its hooks (before pre-routing and local-out) once it tracks anything
// in this network namespace. IPv4 for this host itself is reassembled before the input hook anyway;
// forwarded IPv4 and every IPv6 fragment need it. One line for guard's start (a warning when off).
std::string DefragmentationNote();

// A worker's mailbox: the supervisor posts, the worker takes what was posted between packets (its
// descriptor becomes readable) and acknowledges a configuration it took over.
class CWorkerMailbox {
  public:
    struct Mail {
        const CTrafficHost* share = nullptr;  // take this host's configuration over
        std::vector<CNetworkTable::Entry> entries;
        bool reopen = false;
        bool stop = false;
    };

    CWorkerMailbox();
    ~CWorkerMailbox();
    CWorkerMailbox(const CWorkerMailbox&) = delete;
    CWorkerMailbox& operator=(const CWorkerMailbox&) = delete;

    int Fd() const { return m_fd; }
    void PostShare(const CTrafficHost* source, std::vector<CNetworkTable::Entry> entries);
    void PostReopen();
    void PostStop();
    Mail Take();

    // The worker: the configuration posted last is taken over (or the worker ends).
    void Acknowledge();
    // The supervisor: waits until the share posted last was acknowledged; false after the timeout.
    bool WaitForAcknowledge(std::chrono::milliseconds timeout);

  private:
    void Wake();

    int m_fd;
    std::mutex m_mutex;
    std::condition_variable m_acknowledged;
    Mail m_mail;
    uint64_t m_sharesPosted = 0;
    uint64_t m_sharesAcknowledged = 0;
};

// The supervisor's counts that every worker's summary and statistics show.
struct GuardCounters {
    std::atomic<uint64_t> reloads{0};
    std::atomic<uint64_t> failedReloads{0};
    std::atomic<uint64_t> addressChanges{0};
};

// What a worker thread starts with.
struct GuardWorkerContext {
    const CTrafficHost* source = nullptr;  // the staging host: its configuration is taken over
    CWorkerMailbox* mailbox = nullptr;
    const GuardCounters* counters = nullptr;
    std::string addresses;         // the local addresses as the start line shows them
    uint64_t endAfterPackets = 0;  // VORLANE_GUARD_END_WORKER: the worker ends after this many (tests)
};

// One worker over its queues; label: "queue 3: " for one of several workers, else empty. Prints its
// summary when it stops; answers its exit status.
class CGuardWorker {
  public:
    virtual ~CGuardWorker() = default;
    // Binds the queues; false with *error.
    virtual bool Start(CliError* error) = 0;
    // Until the mailbox says stop (or the queue socket fails, or it throws).
    virtual int Run() = 0;
};
std::unique_ptr<CGuardWorker> MakeGuardWorker(const GuardOptions& options, std::vector<uint16_t> queues,
                                              std::string label, const GuardWorkerContext& context);

// Runs guard: the supervisor and its workers (one per queue with --workers, else one for all).
int RunGuardSupervisor(const GuardOptions& options);
