// vorlane guard on a veth pair between two network namespaces made for the run: UDP packets from the
// client side to a receiver behind an iptables NFQUEUE rule on the server side, with guard (the
// example profile) giving the verdicts.
//   - BM_Rate/R: R packets/s for two seconds through one queue: one-way latency at the receiver
//     (p50, p99), guard's own receive-to-verdict latency, delivered share and the kernel's queue drops;
//     BM_Baseline is the same path without the rule, for the latency ratio.
//   - BM_Workers/N: as many packets as the sender manages, from eight client addresses, through a
//     balanced range of N queues with one worker each: delivered packets/s.
//   - BM_WorkersMemory/N: guard with 50,000 content signatures and N workers (threads over one shared
//     rule set), once every worker guards: the process's resident and peak memory.
// Needs root; exits at once (status 0) when not root, when only one short iteration is asked for
// (--benchmark_min_time=1x, --benchmark_dry_run: the CI's quick run) or when namespaces or the
// NFQUEUE target are not available. Ratios are printed at the end.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_profile.h"
#include "cli_path.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kProfile = VORLANE_SOURCE_DIR "/examples/profile.xml";
constexpr const char* kServerAddress = "10.211.0.1";
constexpr int kClientAddresses = 8;  // 10.211.0.10 to .17: spread over the balanced queues
constexpr uint16_t kPort = 9000;
constexpr auto kRunTime = std::chrono::seconds(2);
constexpr size_t kPayload = 64;

std::string g_server, g_client;
std::map<std::string, double> g_results;  // for the ratios

// Starts argv (a name looked up in PATH, or a path) without waiting: standard output discarded,
// standard error into errPath.
pid_t Start(const std::vector<std::string>& argv, const std::string& errPath = "/dev/null") {
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        std::vector<char*> pointers;
        for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
        pointers.push_back(nullptr);
        execvp(pointers[0], pointers.data());
        _exit(127);
    }
    return child;
}

int Run(const std::vector<std::string>& argv, const std::string& errPath = "/dev/null") {
    pid_t child = Start(argv, errPath);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int In(const std::string& space, std::vector<std::string> command) {
    command.insert(command.begin(), {"ip", "netns", "exec", space});
    return Run(command);
}

std::string ReadText(const std::string& path) {
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return text;
    char chunk[4096];
    for (size_t length; (length = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, length);
    std::fclose(file);
    return text;
}

uint64_t NowNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// A UDP socket of a namespace: made while this thread is inside it, it stays there.
int SocketIn(const std::string& space) {
    int home = open("/proc/self/ns/net", O_RDONLY);
    int target = open(("/run/netns/" + space).c_str(), O_RDONLY);
    int fd = -1;
    if (home >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        setns(home, CLONE_NEWNET);
    }
    if (home >= 0) close(home);
    if (target >= 0) close(target);
    return fd;
}

sockaddr_in Endpoint(const std::string& address, uint16_t port) {
    sockaddr_in endpoint{};
    endpoint.sin_family = AF_INET;
    endpoint.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &endpoint.sin_addr);
    return endpoint;
}

bool MakeLab() {
    const std::string suffix = std::to_string(getpid());
    g_server = "vorlane-bs-" + suffix;
    g_client = "vorlane-bc-" + suffix;
    if (Run({"ip", "netns", "add", g_server}) != 0 || Run({"ip", "netns", "add", g_client}) != 0)
        return false;
    const std::string serverLink = "vbs" + suffix, clientLink = "vbc" + suffix;
    bool ok =
        In(g_server, {"ip", "link", "add", serverLink, "type", "veth", "peer", "name", clientLink}) == 0 &&
        In(g_server, {"ip", "link", "set", clientLink, "netns", g_client}) == 0 &&
        In(g_server, {"ip", "addr", "add", std::string(kServerAddress) + "/24", "dev", serverLink}) == 0 &&
        In(g_server, {"ip", "link", "set", serverLink, "up"}) == 0 &&
        In(g_client, {"ip", "link", "set", clientLink, "up"}) == 0;
    for (int i = 0; ok && i < kClientAddresses; ++i) {
        ok = In(g_client,
                {"ip", "addr", "add", "10.211.0." + std::to_string(10 + i) + "/24", "dev", clientLink}) == 0;
    }
    return ok;
}

void RemoveLab() {
    if (!g_server.empty()) Run({"ip", "netns", "del", g_server});
    if (!g_client.empty()) Run({"ip", "netns", "del", g_client});
}

// The server's UDP port through queues: "--queue-num 0" or "--queue-balance 0:N-1"; none: no rule.
bool RouteThroughQueues(int queues) {
    In(g_server, {"iptables", "-F", "INPUT"});
    if (queues == 0) return true;
    std::vector<std::string> rule = {
        "iptables", "-A", "INPUT", "-p", "udp", "--dport", std::to_string(kPort), "-j", "NFQUEUE"};
    if (queues == 1) {
        rule.insert(rule.end(), {"--queue-num", "0"});
    } else {
        rule.insert(rule.end(), {"--queue-balance", "0:" + std::to_string(queues - 1)});
    }
    return In(g_server, rule) == 0;
}

// guard in the server's namespace, on queues 0 to workers-1; its standard error in errPath.
pid_t StartGuard(int workers, const std::string& errPath, const std::string& profile = kProfile) {
    std::vector<std::string> argv = {"ip",    "netns", "exec", g_server, VorlaneCliPath(),
                                     "guard", "-p",    profile};
    if (workers == 1) {
        argv.insert(argv.end(), {"--queue", "0"});
    } else {
        argv.insert(argv.end(), {"--queue-balance", "0:" + std::to_string(workers - 1), "--workers",
                                 std::to_string(workers)});
    }
    pid_t child = Start(argv, errPath);
    // Ready once every worker (or the one process) says it guards (a large profile compiles first).
    for (int i = 0; i < 2400; ++i) {
        std::string text = ReadText(errPath);
        size_t count = 0;
        for (size_t at = text.find("guarding queue"); at != std::string::npos;
             at = text.find("guarding queue", at + 1))
            ++count;
        if (count >= static_cast<size_t>(workers)) return child;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return -1;
}

std::string StopGuard(pid_t guard, const std::string& errPath) {
    kill(guard, SIGTERM);
    waitpid(guard, nullptr, 0);
    return ReadText(errPath);
}

// Sums a number after key over every summary in text (one per worker).
double SumAfter(const std::string& text, const std::string& key) {
    double total = 0;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
        total += std::atof(text.c_str() + at + key.size());
    return total;
}

struct Traffic {
    uint64_t sent = 0;
    uint64_t delivered = 0;
    double seconds = 0;
    std::vector<uint64_t> latencyNs;  // one-way, per delivered packet
};

// Sends for kRunTime at rate packets/s (0: as fast as possible) and receives on the server side.
Traffic Exchange(double rate) {
    Traffic traffic;
    int receiver = SocketIn(g_server);
    int buffer = 16 * 1024 * 1024;
    setsockopt(receiver, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    sockaddr_in local = Endpoint(kServerAddress, kPort);
    bind(receiver, reinterpret_cast<sockaddr*>(&local), sizeof local);
    timeval wait{0, 200000};
    setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::vector<int> senders;
    for (int i = 0; i < kClientAddresses; ++i) {
        int sender = SocketIn(g_client);
        sockaddr_in source = Endpoint("10.211.0." + std::to_string(10 + i), 0);
        bind(sender, reinterpret_cast<sockaddr*>(&source), sizeof source);
        connect(sender, reinterpret_cast<sockaddr*>(&local), sizeof local);
        senders.push_back(sender);
    }
    std::atomic<bool> sending{true};
    traffic.latencyNs.reserve(rate > 0 ? static_cast<size_t>(rate * 3) : 1u << 22);
    std::thread receive([&] {
        uint8_t packet[2048];
        while (true) {
            ssize_t length = recv(receiver, packet, sizeof packet, 0);
            if (length < 0) {
                if (!sending.load()) break;  // quiet for 200 ms after the sender stopped
                continue;
            }
            uint64_t sentNs = 0;
            std::memcpy(&sentNs, packet + 8, sizeof sentNs);
            ++traffic.delivered;
            traffic.latencyNs.push_back(NowNs() - sentNs);
        }
    });
    Clock::time_point start = Clock::now();
    Clock::time_point end = start + kRunTime;
    // Paced: one thread keeps the rate. Flood: one thread per client address sends without pause.
    size_t threads = rate > 0 ? 1 : senders.size();
    std::vector<uint64_t> sent(threads, 0);
    std::vector<std::thread> senderThreads;
    for (size_t thread = 0; thread < threads; ++thread) {
        senderThreads.emplace_back([&, thread] {
            uint8_t payload[kPayload] = {};
            for (uint64_t i = 0;; ++i) {
                Clock::time_point due = rate > 0 ? start + std::chrono::nanoseconds(static_cast<int64_t>(
                                                               1e9 * static_cast<double>(i) / rate))
                                                 : start;
                if (due >= end || ((i & 63) == 0 && Clock::now() >= end)) break;
                while (Clock::now() < due) {
                }
                uint64_t sentNs = NowNs();
                std::memcpy(payload, &i, sizeof i);
                std::memcpy(payload + 8, &sentNs, sizeof sentNs);
                int socket = senders[rate > 0 ? i % senders.size() : thread];
                if (send(socket, payload, sizeof payload, 0) > 0) ++sent[thread];
            }
        });
    }
    for (std::thread& thread : senderThreads) thread.join();
    for (uint64_t count : sent) traffic.sent += count;
    traffic.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sending = false;
    receive.join();
    for (int sender : senders) close(sender);
    close(receiver);
    return traffic;
}

double PercentileUs(std::vector<uint64_t> values, double share) {
    if (values.empty()) return 0;
    size_t at = std::min(values.size() - 1, static_cast<size_t>(share * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return static_cast<double>(values[at]) / 1000.0;
}

void Report(benchmark::State& state, const Traffic& traffic) {
    state.SetIterationTime(traffic.seconds);
    state.counters["sent"] = static_cast<double>(traffic.sent);
    state.counters["delivered"] = static_cast<double>(traffic.delivered);
    state.counters["delivered_pps"] = static_cast<double>(traffic.delivered) / traffic.seconds;
    state.counters["p50_us"] = PercentileUs(traffic.latencyNs, 0.50);
    state.counters["p99_us"] = PercentileUs(traffic.latencyNs, 0.99);
}

void BM_Baseline(benchmark::State& state) {
    if (!RouteThroughQueues(0)) return state.SkipWithError("iptables failed");
    for (auto _ : state) {
        Traffic traffic = Exchange(static_cast<double>(state.range(0)));
        Report(state, traffic);
        g_results["baseline_p50"] = PercentileUs(traffic.latencyNs, 0.50);
        g_results["baseline_p99"] = PercentileUs(traffic.latencyNs, 0.99);
    }
}
BENCHMARK(BM_Baseline)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Rate(benchmark::State& state) {
    if (!RouteThroughQueues(1)) return state.SkipWithError("no NFQUEUE target");
    const std::string errPath = "/tmp/guard_bench_" + std::to_string(getpid()) + ".err";
    for (auto _ : state) {
        pid_t guard = StartGuard(1, errPath);
        if (guard < 0) return state.SkipWithError("guard did not start");
        Traffic traffic = Exchange(static_cast<double>(state.range(0)));
        std::string summary = StopGuard(guard, errPath);
        Report(state, traffic);
        state.counters["guard_p50_us"] = SumAfter(summary, "latency       p50 ");
        state.counters["guard_p99_us"] = SumAfter(summary, ", p99 ");
        state.counters["kernel_drops"] =
            SumAfter(summary, "queue drops   ") + SumAfter(summary, "(queue full), ");
        if (state.range(0) == 10000) {
            g_results["guard_p50"] = PercentileUs(traffic.latencyNs, 0.50);
            g_results["guard_p99"] = PercentileUs(traffic.latencyNs, 0.99);
        }
    }
    unlink(errPath.c_str());
}
BENCHMARK(BM_Rate)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

void BM_Workers(benchmark::State& state) {
    int workers = static_cast<int>(state.range(0));
    if (!RouteThroughQueues(workers)) return state.SkipWithError("no NFQUEUE target");
    const std::string errPath = "/tmp/guard_bench_" + std::to_string(getpid()) + ".err";
    for (auto _ : state) {
        pid_t guard = StartGuard(workers, errPath);
        if (guard < 0) return state.SkipWithError("guard did not start");
        Traffic traffic = Exchange(0);
        std::string summary = StopGuard(guard, errPath);
        Report(state, traffic);
        state.counters["guard_packets"] = SumAfter(summary, "\nframes        ");
        state.counters["kernel_drops"] =
            SumAfter(summary, "queue drops   ") + SumAfter(summary, "(queue full), ");
        g_results["workers_" + std::to_string(workers)] =
            static_cast<double>(traffic.delivered) / traffic.seconds;
    }
    unlink(errPath.c_str());
}
BENCHMARK(BM_Workers)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A /proc/PID/status value in kB ("VmRSS:", "VmHWM:").
double StatusKb(pid_t process, const std::string& key) {
    std::string status = ReadText("/proc/" + std::to_string(process) + "/status");
    size_t at = status.find(key);
    return at == std::string::npos ? 0 : std::atof(status.c_str() + at + key.size());
}

constexpr uint32_t kMemorySignatures = 50000;

void BM_WorkersMemory(benchmark::State& state) {
    int workers = static_cast<int>(state.range(0));
    const std::string profile = "/tmp/guard_bench_" + std::to_string(getpid()) + "_50k.xml";
    const std::string errPath = "/tmp/guard_bench_" + std::to_string(getpid()) + ".err";
    BenchProfileWriter writer(profile);
    writer.BeginGroup(0, "Generated");
    for (uint32_t signature = 0; signature < kMemorySignatures; ++signature)
        writer.Signature(signature, "Signature " + std::to_string(signature),
                         BenchContentCondition(signature, "80"));
    writer.EndGroup();
    if (!writer.Finish()) return state.SkipWithError("cannot write the profile");
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        pid_t guard = StartGuard(workers, errPath, profile);
        if (guard < 0) return state.SkipWithError("guard did not start");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        double resident = StatusKb(guard, "VmRSS:"), peak = StatusKb(guard, "VmHWM:");
        StopGuard(guard, errPath);
        state.counters["rss_MB"] = resident / 1024;
        state.counters["peak_MB"] = peak / 1024;
        g_results["rss_" + std::to_string(workers)] = resident;
        g_results["peak_" + std::to_string(workers)] = peak;
    }
    unlink(profile.c_str());
    unlink(errPath.c_str());
}
BENCHMARK(BM_WorkersMemory)->Arg(1)->Arg(4)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The CI's quick run asks for one short iteration: nothing here is meaningful that fast.
bool QuickRun(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument.rfind("--benchmark_dry_run", 0) == 0) return true;
        if (argument.rfind("--benchmark_min_time=", 0) == 0) {
            std::string value = argument.substr(std::strlen("--benchmark_min_time="));
            if (!value.empty() && value.back() == 'x') return true;
            if (std::atof(value.c_str()) < 0.5) return true;
        }
    }
    return false;
}

void PrintRatios() {
    auto ratio = [](const char* name, const char* over, const char* under) {
        if (g_results.count(over) == 0 || g_results.count(under) == 0 || g_results[under] <= 0) return;
        std::printf("%-44s %.2f\n", name, g_results[over] / g_results[under]);
    };
    ratio("latency p50 with guard / without, 10k pkt/s", "guard_p50", "baseline_p50");
    ratio("latency p99 with guard / without, 10k pkt/s", "guard_p99", "baseline_p99");
    ratio("throughput 2 workers / 1 worker", "workers_2", "workers_1");
    ratio("throughput 4 workers / 1 worker", "workers_4", "workers_1");
    ratio("memory 4 workers / 1 worker, 50k signatures (RSS)", "rss_4", "rss_1");
    ratio("memory 4 workers / 1 worker, 50k signatures (peak)", "peak_4", "peak_1");
}

}  // namespace

int main(int argc, char** argv) {
    if (geteuid() != 0 || QuickRun(argc, argv)) {
        std::printf("guard_bench: skipped (%s)\n", geteuid() != 0 ? "needs root" : "short run");
        return 0;
    }
    if (access(VorlaneCliPath().c_str(), X_OK) != 0) {
        std::printf("guard_bench: skipped (no vorlane at %s)\n", VorlaneCliPath().c_str());
        return 0;
    }
    if (!MakeLab()) {
        RemoveLab();
        std::printf("guard_bench: skipped (cannot make the network namespaces)\n");
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RemoveLab();
    PrintRatios();
    return 0;
}
