// guard's supervisor, on the main thread: it reads the profile, compiles it into a staging pipe and
// starts the worker threads (one per queue with --workers, else one for all queues), each with a
// pipe of its own over the staging pipe's rule set. It takes the signals: a reload reads the file
// once and compiles it beside the running rules, then hands the new rule set to every worker (a
// profile that fails leaves the running one in force); SIGUSR1 has every worker reopen its events
// file; SIGINT and SIGTERM stop the workers one after the other, so their summaries do not mix. It
// follows the local addresses (a change compiles the profile again for the new $LOCALHOST).
//
// A worker that ends (its queue socket failed, or it threw) is started again from the staging pipe:
// the last configuration that compiled, never the file read again. A worker that cannot start, or
// cannot start again, stops guard with status 1. A thread cannot be killed on its own: a signal that
// kills, kills the process, and then the kernel's queue rule decides (bypass or drop) until guard
// is started again.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/address_watch.h"
#include "host/event_writer.h"
#include "host/silent_log.h"
#include "tools/guard_support.h"
#include "tools/profile.h"
#include "tools/traffic_host.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCheckMs = 200;
constexpr auto kYoung = std::chrono::seconds(2);
constexpr auto kPause = std::chrono::seconds(1);
constexpr auto kAcknowledgeWait = std::chrono::seconds(30);

// VORLANE_GUARD_END_WORKER=N: every worker thread ends (throws) once it has answered N packets; the
// tests' way to make a worker end.
uint64_t EndAfterPackets() {
    const char* text = std::getenv("VORLANE_GUARD_END_WORKER");
    return text == nullptr ? 0 : std::strtoull(text, nullptr, 10);
}

class CSupervisor {
  public:
    explicit CSupervisor(const GuardOptions& options)
        : m_options(options),
          m_signals({SIGHUP, SIGUSR1, SIGUSR2, SIGINT, SIGTERM}),
          m_ended(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
          m_endAfterPackets(EndAfterPackets()) {}
    ~CSupervisor() {
        if (m_ended >= 0) close(m_ended);
    }
    CSupervisor(const CSupervisor&) = delete;
    CSupervisor& operator=(const CSupervisor&) = delete;

    int Run() {
        CDebugLines::Install(m_options.traffic.debug);
        if (!Prepare()) return kExitFailure;
        MakeSlots();
        for (auto& slot : m_slots) {
            if (!Start(*slot)) break;
        }
        if (!m_stopping) {
            std::fprintf(stderr, "%s\n", DefragmentationNote().c_str());
            std::fflush(stderr);
        }
        while (!m_stopping) Wait();
        StopWorkers();
        if (Several()) {
            std::fprintf(stderr, "%-14s%zu\n%-14s%llu\n", "workers", m_slots.size(), "restarts",
                         static_cast<unsigned long long>(m_restarts));
        }
        if (m_failed) return kExitFailure;
        return Several() ? kExitOk : m_slots.front()->status.load();
    }

  private:
    // A worker thread and what the supervisor knows of it.
    struct Slot {
        GuardOptions options;  // with files of its own when there are several workers
        std::vector<uint16_t> queues;
        std::string label;
        std::thread thread;
        CWorkerMailbox mailbox;
        std::atomic<bool> ended{false};
        std::atomic<int> status{kExitOk};
        bool running = false;  // started and not yet joined
        bool restarted = false;
        Clock::time_point started{};
        Clock::time_point restartAt{};
    };
    enum class StartResult { kRunning, kFailed };

    bool Several() const { return m_options.workers > 0; }

    // The profile compiled into the staging pipe; the local addresses followed unless fixed.
    bool Prepare() {
        CliError error;
        std::optional<std::string> text = ReadProfileText(m_options.traffic.profile, &error);
        std::unique_ptr<CTrafficHost> staging;
        if (text) staging = NewStaging(&error);
        if (staging && !staging->FixedAddresses()) {
            std::string problem;
            m_watch = CAddressWatch::Open(&problem);
            if (!m_watch) error.message = problem;
            if (m_watch) SetAddresses(*staging);
        }
        if (!staging || (!staging->FixedAddresses() && !m_watch) || !Compile(*staging, *text, &error)) {
            PrintError(error);
            return false;
        }
        m_staging = std::move(staging);
        m_text = std::move(*text);
        return true;
    }

    // The watched addresses: IPv4 into the network table, IPv6 into LOCALHOST's IPv6 part.
    void SetAddresses(CTrafficHost& host) const {
        host.SetLocalEntries(m_watch->TableEntries());
        std::vector<std::array<uint8_t, 16>> ipv6;
        for (const CAddressWatch::Ipv6Address& address : m_watch->Ipv6Addresses())
            ipv6.push_back(address.address);
        host.SetLocalIpv6Addresses(std::move(ipv6));
    }

    // A new staging host, prepared as the options say; null with *error.
    std::unique_ptr<CTrafficHost> NewStaging(CliError* error) const {
        std::unique_ptr<CTrafficHost> host =
            CTrafficHost::Prepare(m_options.traffic, m_options.outQueue, error);
        if (host) host->InspectIpv6(m_options.traffic.output.ipv6);
        return host;
    }

    bool Compile(CTrafficHost& host, const std::string& text, CliError* error) {
        std::unique_ptr<CProfile> profile = CProfile::LoadText(text, m_options.traffic.profile, error);
        if (!profile) return false;
        std::optional<CHostSession::Outcome> outcome = host.Start(&m_log, error, std::move(profile));
        if (outcome) m_ruleCount = outcome->ruleCount;
        return outcome.has_value();
    }

    void MakeSlots() {
        auto add = [this](std::vector<uint16_t> queues, std::string label) {
            auto slot = std::make_unique<Slot>();
            slot->options = m_options;
            if (Several()) {
                // Files of their own for each worker: NAME.queue-N.
                OutputOptions& output = slot->options.traffic.output;
                const std::string suffix = ".queue-" + std::to_string(queues.front());
                if (!output.statsFile.empty()) output.statsFile += suffix;
                if (!output.writeMatches.empty()) output.writeMatches += suffix;
            }
            slot->queues = std::move(queues);
            slot->label = std::move(label);
            m_slots.push_back(std::move(slot));
        };
        if (!Several()) {
            add(m_options.queues, "");
            return;
        }
        for (uint16_t queue : m_options.queues) add({queue}, "queue " + std::to_string(queue) + ": ");
    }

    std::string DescribeAddresses() const {
        if (m_watch) return m_watch->Describe();
        std::string text;
        for (uint32_t address : m_staging->LocalAddresses()) {
            if (!text.empty()) text += ", ";
            text += CEventWriter::FormatAddress(address);
        }
        return text + " (fixed)";
    }

    // Starts the slot's thread and waits until it guards its queues (or could not); false when it
    // could not, which stops guard.
    bool Start(Slot& slot) {
        GuardWorkerContext context;
        context.source = m_staging.get();
        context.mailbox = &slot.mailbox;
        context.counters = &m_counters;
        context.addresses = DescribeAddresses();
        context.endAfterPackets = m_endAfterPackets;
        std::promise<StartResult> started;
        std::future<StartResult> result = started.get_future();
        slot.ended = false;
        slot.started = Clock::now();
        slot.thread = std::thread([this, &slot, context, &started] { WorkerMain(slot, context, started); });
        slot.running = true;
        if (result.get() == StartResult::kRunning) return true;
        slot.thread.join();
        slot.running = false;
        Failed(slot, slot.restarted ? "could not be started again with the last configuration that compiled"
                                    : "could not start");
        return false;
    }

    void WorkerMain(Slot& slot, const GuardWorkerContext& context, std::promise<StartResult>& started) {
        bool running = false;
        try {
            std::unique_ptr<CGuardWorker> worker =
                MakeGuardWorker(slot.options, slot.queues, slot.label, context);
            CliError error;
            if (!worker->Start(&error)) {
                error.message = slot.label + error.message;
                PrintError(error);
                started.set_value(StartResult::kFailed);
                return;
            }
            running = true;
            started.set_value(StartResult::kRunning);
            slot.status = worker->Run();
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "vorlane: %sthe worker failed: %s\n", slot.label.c_str(), failure.what());
            slot.status = kExitFailure;
            if (!running) {
                started.set_value(StartResult::kFailed);
                return;
            }
        }
        slot.ended = true;
        slot.mailbox.Acknowledge();  // a hand-over waits for no ended worker
        uint64_t one = 1;
        if (write(m_ended, &one, sizeof one) < 0) {
            // The supervisor looks at every slot at its next check anyway.
        }
    }

    // Signals, address changes and ended workers, up to the next check.
    void Wait() {
        std::array<pollfd, 3> descriptors = {pollfd{m_signals.Fd(), POLLIN, 0},
                                             pollfd{m_watch ? m_watch->Fd() : -1, POLLIN, 0},
                                             pollfd{m_ended, POLLIN, 0}};
        poll(descriptors.data(), descriptors.size(), kCheckMs);
        uint64_t count = 0;
        if ((descriptors[2].revents & POLLIN) != 0 && read(m_ended, &count, sizeof count) < 0) count = 0;
        for (int signal; (signal = m_signals.Take()) != 0;) {
            if (IsReloadSignal(signal)) Reload();
            if (IsReopenSignal(signal)) {
                for (auto& slot : m_slots) slot->mailbox.PostReopen();
            }
            if (signal == SIGINT || signal == SIGTERM) m_stopping = true;
        }
        if ((descriptors[1].revents & POLLIN) != 0 && m_watch->Update()) AddressesChanged();
        if (m_stopping) return;
        for (auto& slot : m_slots) JoinEnded(*slot);
        RestartDue();
    }

    void JoinEnded(Slot& slot) {
        if (!slot.running || !slot.ended) return;
        slot.thread.join();
        slot.running = false;
        Clock::time_point now = Clock::now();
        slot.restartAt = now - slot.started < kYoung ? now + kPause : now;
        std::fprintf(stderr, "vorlane: the worker of queue%s %s ended; it is started again\n",
                     slot.queues.size() == 1 ? "" : "s", QueueList(slot).c_str());
        std::fflush(stderr);
    }

    void RestartDue() {
        Clock::time_point now = Clock::now();
        for (auto& slot : m_slots) {
            if (slot->running || now < slot->restartAt || m_stopping) continue;
            ++m_restarts;
            slot->restarted = true;
            Start(*slot);
        }
    }

    static std::string QueueList(const Slot& slot) {
        std::string text;
        for (uint16_t queue : slot.queues) text += (text.empty() ? "" : ", ") + std::to_string(queue);
        return text;
    }

    void Failed(const Slot& slot, const char* what) {
        const std::string queues = QueueList(slot);
        std::fprintf(stderr,
                     "vorlane: the worker of %s %s; guard stops. While no program is bound to %s, the kernel "
                     "lets its packets pass uninspected (--queue-bypass) or drops them\n",
                     ("queue" + std::string(slot.queues.size() == 1 ? " " : "s ") + queues).c_str(), what,
                     ("queue" + std::string(slot.queues.size() == 1 ? " " : "s ") + queues).c_str());
        std::fflush(stderr);
        m_failed = true;
        m_stopping = true;
    }

    // The file read once and compiled beside the running rules; what compiled goes to every worker.
    void Reload() {
        const std::string& path = m_options.traffic.profile;
        CliError error;
        std::optional<std::string> text = ReadProfileText(path, &error);
        std::unique_ptr<CTrafficHost> staging;
        if (text) staging = NewStaging(&error);
        if (staging && m_watch) SetAddresses(*staging);
        if (staging && !m_watch) staging->SetLocalEntries(m_staging->LocalEntries());
        if (!staging || !Compile(*staging, *text, &error)) {
            if (!error.message.empty()) PrintError(error);
            ++m_counters.failedReloads;
            std::fprintf(stderr, "vorlane: reload of %s failed; the running configuration stays in force\n",
                         path.c_str());
            std::fflush(stderr);
            return;
        }
        HandOver(std::move(staging));
        m_text = std::move(*text);
        ++m_counters.reloads;
        std::fprintf(stderr, "vorlane: reloaded %s, %d rule%s\n", path.c_str(), m_ruleCount,
                     m_ruleCount == 1 ? "" : "s");
        std::fflush(stderr);
    }

    // The addresses changed: the profile compiled again for the new $LOCALHOST.
    void AddressesChanged() {
        ++m_counters.addressChanges;
        std::fprintf(stderr, "vorlane: local addresses changed: %s\n", m_watch->Describe().c_str());
        CliError error;
        std::unique_ptr<CTrafficHost> staging = NewStaging(&error);
        if (staging) SetAddresses(*staging);
        if (!staging || !Compile(*staging, m_text, &error)) {
            PrintError({"address change: " + error.message, {}});
            return;
        }
        HandOver(std::move(staging));
        std::fflush(stderr);
    }

    // Every running worker takes the new configuration over; the old staging pipe goes once they have.
    void HandOver(std::unique_ptr<CTrafficHost> staging) {
        for (auto& slot : m_slots) {
            if (slot->running && !slot->ended)
                slot->mailbox.PostShare(staging.get(), staging->LocalEntries());
        }
        for (auto& slot : m_slots) {
            while (slot->running && !slot->ended && !slot->mailbox.WaitForAcknowledge(kAcknowledgeWait)) {
            }
        }
        m_staging = std::move(staging);
    }

    void StopWorkers() {
        for (auto& slot : m_slots) {
            if (!slot->running) continue;
            slot->mailbox.PostStop();
            slot->thread.join();
            slot->running = false;
        }
    }

    const GuardOptions& m_options;
    CSignals m_signals;
    int m_ended;  // eventfd: a worker ended
    uint64_t m_endAfterPackets;
    CSilentLog m_log;  // the staging pipes' event log: they inspect nothing
    std::unique_ptr<CAddressWatch> m_watch;
    std::unique_ptr<CTrafficHost> m_staging;  // the last configuration that compiled
    std::string m_text;                       // its profile text
    int m_ruleCount = 0;
    GuardCounters m_counters;
    std::vector<std::unique_ptr<Slot>> m_slots;
    uint64_t m_restarts = 0;
    bool m_stopping = false;
    bool m_failed = false;
};

}  // namespace

int RunGuardSupervisor(const GuardOptions& options) {
    return CSupervisor(options).Run();
}
