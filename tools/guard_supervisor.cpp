// guard --workers: one worker process per queue under a supervisor. The supervisor reads the profile
// once and keeps the text of the last one that compiled; a worker starts (and starts again after it
// ended) from that text, never from the file, and a reload is read and tried once by the supervisor,
// then handed to every worker. A worker that cannot start stops guard.
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/guard_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Starts the workers, restarts one that ends (after a pause when it ended young), reloads for all of
// them, passes SIGUSR1 on, and on SIGINT or SIGTERM stops them one after the other, so their summaries
// do not mix.
class CSupervisor {
  public:
    explicit CSupervisor(const GuardOptions& options)
        : m_options(options), m_signals({SIGCHLD, SIGHUP, SIGUSR1, SIGUSR2, SIGINT, SIGTERM}) {}

    int Run() {
        CliError error;
        std::optional<std::string> text = ReadProfileText(m_options.traffic.profile, &error);
        if (!text) {
            PrintError(error);
            return kExitFailure;
        }
        m_text = std::move(*text);
        for (uint16_t queue : m_options.queues) m_workers.push_back(Worker{queue});
        for (Worker& worker : m_workers) Start(worker);
        while (!m_stopping) {
            Wait();
            if (!m_stopping) {
                Reap();
                if (!m_stopping) RestartDue();
            }
        }
        StopWorkers();
        std::fprintf(stderr, "%-14s%zu\n%-14s%llu\n", "workers", m_workers.size(), "restarts",
                     static_cast<unsigned long long>(m_restarts));
        return m_failed ? kExitFailure : kExitOk;
    }

  private:
    static constexpr int kRestartCheckMs = 200;
    static constexpr auto kYoung = std::chrono::seconds(2);
    static constexpr auto kPause = std::chrono::seconds(1);

    struct Worker {
        uint16_t queue = 0;
        pid_t pid = -1;
        int channel = -1;    // the supervisor's end
        bool ready = false;  // it said it guards its queue
        bool restarted = false;
        Clock::time_point started{};
        Clock::time_point restartAt{};
    };

    // Signals, the trial, and the workers' ready words, up to the next restart check.
    void Wait() {
        std::vector<pollfd> descriptors = {pollfd{m_signals.Fd(), POLLIN, 0},
                                           pollfd{m_trial.Fd(), POLLIN, 0}};
        for (const Worker& worker : m_workers) descriptors.push_back(pollfd{worker.channel, POLLIN, 0});
        poll(descriptors.data(), descriptors.size(), kRestartCheckMs);
        for (Worker& worker : m_workers) ReadReady(worker);
        if ((descriptors[1].revents & (POLLIN | POLLHUP)) != 0) TrialDone();
        for (int signal; (signal = m_signals.Take()) != 0;) {
            if (IsReloadSignal(signal)) StartReload();
            if (IsReopenSignal(signal)) Broadcast(signal);
            if (signal == SIGINT || signal == SIGTERM) m_stopping = true;
        }
    }

    void ReadReady(Worker& worker) {
        char word = 0;
        if (worker.channel < 0 || recv(worker.channel, &word, 1, MSG_DONTWAIT) != 1 ||
            word != worker_channel::kReady)
            return;
        worker.ready = true;
        // Said once, when the first worker guards its queue.
        if (!m_noteWritten) std::fprintf(stderr, "%s\n", DefragmentationNote().c_str());
        m_noteWritten = true;
    }

    void Start(Worker& worker) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            std::perror("vorlane: socketpair");
            Failed(worker, "could not be started");
            return;
        }
        std::fflush(stdout);
        std::fflush(stderr);
        pid_t child = fork();
        if (child == 0) {
            // A process group of its own: Ctrl-C reaches the supervisor only, which stops the
            // workers one after the other.
            setpgid(0, 0);
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            m_signals.CloseInChild();
            close(ends[0]);
            for (const Worker& other : m_workers) {
                if (other.channel >= 0) close(other.channel);
            }
            _exit(RunWorker(worker.queue, ends[1]));
        }
        close(ends[1]);
        worker.pid = child;
        worker.channel = ends[0];
        worker.ready = false;
        worker.started = Clock::now();
        if (child < 0) Failed(worker, "could not be started");
    }

    // In the worker process: files of its own (NAME.queue-N), the last text that compiled.
    int RunWorker(uint16_t queue, int channel) const {
        GuardOptions options = m_options;
        OutputOptions& output = options.traffic.output;
        const std::string suffix = ".queue-" + std::to_string(queue);
        if (!output.statsFile.empty()) output.statsFile += suffix;
        if (!output.writeMatches.empty()) output.writeMatches += suffix;
        GuardWorkerStart start{&m_text, channel};
        return GuardProcess(options, {queue}, "queue " + std::to_string(queue) + ": ", &start);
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
                if (worker.pid == pid) Ended(worker);
            }
        }
    }

    void Ended(Worker& worker) {
        ReadReady(worker);
        worker.pid = -1;
        close(worker.channel);
        worker.channel = -1;
        if (!worker.ready) {
            Failed(worker, worker.restarted ? "could not be started again with the last profile that compiled"
                                            : "could not start");
            return;
        }
        Clock::time_point now = Clock::now();
        worker.restartAt = now - worker.started < kYoung ? now + kPause : now;
        std::fprintf(stderr, "vorlane: the worker of queue %u ended; it is started again\n",
                     static_cast<unsigned>(worker.queue));
    }

    // A worker that cannot start would fail again: guard stops with status 1.
    void Failed(const Worker& worker, const char* what) {
        std::fprintf(
            stderr,
            "vorlane: the worker of queue %u %s; guard stops. While no program is bound to queue %u, "
            "the kernel lets its packets pass uninspected (--queue-bypass) or drops them\n",
            static_cast<unsigned>(worker.queue), what, static_cast<unsigned>(worker.queue));
        m_failed = true;
        m_stopping = true;
    }

    void RestartDue() {
        Clock::time_point now = Clock::now();
        for (Worker& worker : m_workers) {
            if (worker.pid > 0 || now < worker.restartAt || m_stopping) continue;
            ++m_restarts;
            worker.restarted = true;
            Start(worker);
        }
    }

    // A reload signal: the file read once and tried in a child; a second signal during the trial asks
    // for one more trial afterwards.
    void StartReload() {
        if (m_trial.Running()) {
            m_reloadAgain = true;
            return;
        }
        CliError error;
        std::optional<std::string> text = ReadProfileText(m_options.traffic.profile, &error);
        if (!text) {
            PrintError(error);
            ReloadFailed();
            return;
        }
        m_trialText = std::move(*text);
        // The workers' own addresses decide their $LOCALHOST; the trial compiles with none.
        if (!m_trial.Start(m_trialText, m_options.traffic.profile, {})) ReloadFailed();
    }

    // A text that compiled becomes the one every worker runs and every restart starts from.
    void TrialDone() {
        if (m_trial.Finish()) {
            m_text = std::move(m_trialText);
            for (const Worker& worker : m_workers) {
                if (worker.pid > 0) worker_channel::SendText(worker.channel, m_text);
            }
        } else {
            ReloadFailed();
        }
        m_trialText.clear();
        if (m_reloadAgain) {
            m_reloadAgain = false;
            StartReload();
        }
    }

    void ReloadFailed() const {
        std::fprintf(stderr, "vorlane: reload of %s failed; the running configuration stays in force\n",
                     m_options.traffic.profile.c_str());
        std::fflush(stderr);
    }

    void StopWorkers() {
        for (Worker& worker : m_workers) {
            if (worker.pid <= 0) continue;
            kill(worker.pid, SIGTERM);
            int status = 0;
            while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
            }
            worker.pid = -1;
        }
        m_trial.Abandon();
        for (Worker& worker : m_workers) {
            if (worker.channel >= 0) close(worker.channel);
            worker.channel = -1;
        }
    }

    const GuardOptions& m_options;
    CSignals m_signals;
    std::vector<Worker> m_workers;
    std::string m_text;  // the last profile text that compiled (before the first start: the one read)
    CProfileTrial m_trial;
    std::string m_trialText;
    bool m_reloadAgain = false;
    bool m_stopping = false;
    bool m_failed = false;
    bool m_noteWritten = false;
    uint64_t m_restarts = 0;
};

}  // namespace

int RunGuardWorkers(const GuardOptions& options) {
    return CSupervisor(options).Run();
}
