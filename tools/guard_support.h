// What guard's single process and its worker supervisor share: signals read between packets, the
// profile's text read once, a trial compile of that text in a child process, and the channel on
// which the supervisor hands a worker the text of a profile that compiled.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "tools/library_output.h"

// Signals handled through a signalfd: blocked for the process, read between packets, so a packet
// being inspected always gets its verdict.
class CSignals {
  public:
    explicit CSignals(std::initializer_list<int> signals);
    ~CSignals();
    CSignals(const CSignals&) = delete;
    CSignals& operator=(const CSignals&) = delete;

    int Fd() const { return m_fd; }
    // The next waiting signal, or 0.
    int Take();
    // For a child process: closes the descriptor; the signals stay blocked for its own CSignals.
    void CloseInChild();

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

// Whether the kernel reassembles fragments before they reach a queue: connection tracking
// defragments IPv4 and IPv6 in its hooks (before pre-routing and local-out) once it tracks anything
// in this network namespace. IPv4 for this host itself is reassembled before the input hook anyway;
// forwarded IPv4 and every IPv6 fragment need it. One line for guard's start (a warning when off).
std::string DefragmentationNote();

// The profile file's text, within the input limit; nullopt with *error.
std::optional<std::string> ReadProfileText(const std::string& path, CliError* error);

// Whether a profile's text loads and compiles, tried in a child process while packets keep flowing:
// the engine's state belongs to the process, so a trial compile here would replace the running
// rules. The child reports through a pipe ('1' compiled, '0' not, after printing why). The text
// tried is the one the caller keeps: what runs after a good trial is exactly what compiled.
class CProfileTrial {
  public:
    CProfileTrial() = default;
    ~CProfileTrial() { Abandon(); }
    CProfileTrial(const CProfileTrial&) = delete;
    CProfileTrial& operator=(const CProfileTrial&) = delete;

    bool Running() const { return m_child > 0; }
    int Fd() const { return m_result; }

    // False when no child could be started. path names the profile in messages.
    bool Start(const std::string& text, const std::string& path, const std::vector<uint32_t>& addresses);
    // After Fd is readable: the child's answer.
    bool Finish();
    void Abandon();

  private:
    static bool Compiles(const std::string& text, const std::string& path,
                         const std::vector<uint32_t>& addresses);
    void Reap();

    pid_t m_child = -1;
    int m_result = -1;
};

// The supervisor's channel to one worker process (a stream socket pair). The worker says once that
// it guards its queue; the supervisor sends it the text of each profile that compiled.
namespace worker_channel {
constexpr char kReady = 'R';
// False when the peer is gone.
bool SendText(int fd, const std::string& text);
// Blocks until the whole text is read; nullopt when the peer is gone.
std::optional<std::string> ReceiveText(int fd);
}  // namespace worker_channel

// What a worker process starts with: the text of the last profile that compiled (never the file
// read again) and its channel to the supervisor.
struct GuardWorkerStart {
    const std::string* profileText = nullptr;
    int channel = -1;
};

// One guarding process over queues; label: "queue 3: " for a worker, else empty.
int GuardProcess(const GuardOptions& options, const std::vector<uint16_t>& queues, const std::string& label,
                 const GuardWorkerStart* worker);
// --workers: one worker process per queue under a supervisor.
int RunGuardWorkers(const GuardOptions& options);
