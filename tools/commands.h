// The CLI's commands, each called with its parsed options and answering the exit status:
// inspect (captures), live (an interface), check, rules and dump (a profile).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How a traffic command (inspect, live, guard) reports what it sees.
struct OutputOptions {
    std::string format = "jsonl";  // "jsonl", "eve" or "text"
    std::string statsFile;         // JSON summary of the run; empty: none
    bool ruleStats = false;        // per-signature tests, matches and time (in the summary and stats)
    std::string writeMatches;      // pcap file of the matched frames; empty: none
    bool ipv6 = false;             // the pipe inspects IPv6: its frames count as examined
};

// What the traffic commands share: the profile, how frames are offered, and the output.
struct TrafficOptions {
    std::string profile;
    std::vector<std::string> localAddresses;  // IPv4 or IPv6 text; empty: the machine's own addresses
    std::string direction;                    // "in", "out", or empty: from the local addresses
    std::string app;                          // application name for every frame
    std::string appMap;                       // file mapping protocol and local port to an application
    bool debug = false;                       // the library's debug lines to standard error
    bool ipv4Only = false;                    // --ipv4-only: IPv6 frames are not inspected
    OutputOptions output;
};

struct InspectOptions {
    TrafficOptions traffic;
    std::vector<std::string> captures;  // files, directories (their captures in name order), "-"
    std::string pcapList;               // a file naming one capture per line
    unsigned jobs = 1;                  // worker threads
};

struct LiveOptions {
    TrafficOptions traffic;
    std::string interfaceName;
    std::string filter;          // BPF
    uint64_t count = 0;          // stop after this many frames; 0: no limit
    double seconds = 0;          // stop after this long; 0: no limit
    uint32_t ownerBudgetMs = 5;  // time one socket-owner lookup may spend in /proc
};

// guard: verdicts enforced on netfilter queues (Linux).
struct GuardOptions {
    TrafficOptions traffic;            // direction unused: it comes from the hook or the queue
    std::vector<uint16_t> queues;      // every queue to bind, the outgoing one included
    std::optional<uint16_t> outQueue;  // packets of this queue are sent by the host; others received
    bool failOpen = false;             // the kernel accepts packets while a queue is full
    uint32_t queueLength = 4096;       // packets a queue holds at most
    uint32_t ownerBudgetMs = 5;        // time one socket-owner lookup may spend in /proc
    unsigned workers = 0;              // worker processes, one per queue; 0: one process for all
    uint32_t blockSeconds = 60;        // a blocked flow is forgotten after this long without packets
    uint32_t blockFlows = 65536;       // blocked flows held at most; 0: no flow is blocked
    bool reject = false;               // a dropped TCP packet gets resets, a UDP one port unreachable
    std::string logDir;                // events and statistics into files there; empty: standard output
};

int RunInspect(const InspectOptions& options);
int RunGuard(const GuardOptions& options);
int RunLive(const LiveOptions& options);
int RunRules(const std::string& profilePath);
int RunDump(const std::string& profilePath);
