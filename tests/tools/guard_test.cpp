// vorlane guard between two network namespaces that the test creates, joined by a veth pair: a web
// server (python3 -m http.server) in one behind iptables NFQUEUE rules and guard, curl in the other.
// A request carrying a drop signature's content gets no answer and never reaches the server's log,
// other requests pass; an application-limited signature naming the server's program matches and one
// naming another program does not; a reload with a broken profile keeps enforcing; after the
// server's address changes, a $LOCALHOST rule follows it; workers, one per queue, are replaced when
// they die. A drop blocks its flow (one alert however often the client retransmits), --reject answers
// it at once (resets both ways, UDP port unreachable), --log-dir holds the events and SIGUSR1 moves them
// to a new file. Needs root (skipped otherwise); the command-line mistakes are checked without.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "cli_support.h"

namespace {

constexpr const char* kQueue = "3";
constexpr const char* kPort = "8000";
constexpr const char* kFirstAddress = "10.203.0.1";
constexpr const char* kSecondAddress = "10.203.0.7";

std::string Signature(int number, const std::string& process, const std::string& condition) {
    char id[40];
    std::snprintf(id, sizeof id, "%032X", number);
    return std::string("        <IdsSignature Enable=\"1\" Id=\"") + id + "\" Name=\"s" +
           std::to_string(number) +
           "\" Severity=\"5\">\n          <Action Enable=\"1\" Alert=\"1\" LogEvent=\"1\" PacketProcess=\"" +
           process + "\"/>\n          <IdsTrafficCondition>" + condition + "</IdsTrafficCondition>\n" +
           "        </IdsSignature>\n";
}

// The profile of the test; app: the server's program as guard will name it.
std::string GuardProfile(const std::string& app) {
    const std::string port = std::string("dest = (") + kPort + ")";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IdsSignatureLib>\n  <Version>1.1.0</Version>\n"
           "  <IdsGlobal>\n    <IdsSignatureGroupZone>\n"
           "      <IdsSignatureGroup Id=\"0123456789ABCDEF0123456789ABCDEF\" Name=\"Web\" Severity=\"5\">\n" +
           Signature(1, "DROP",
                     "rule tcp, " + port + ", content = \"forbidden-token\", msg = \"dropped token\"") +
           Signature(2, "PASS",
                     "rule tcp, " + port +
                         ", app = \"no-such-program\", content = \"app-probe\", msg = \"other program\"") +
           Signature(3, "PASS",
                     "rule tcp, " + port + ", app = \"" + app +
                         "\", content = \"app-probe\", msg = \"server program\"") +
           Signature(4, "DROP",
                     "rule tcp, daddr = $LOCALHOST, " + port +
                         ", content = \"local-probe\", msg = \"to this host\"") +
           Signature(5, "PASS", "rule tcp, dest = (8000), content = \"direction-probe\", msg = \"probe\"") +
           Signature(6, "PASS", "rule tcp, source = (8000), content = \"HTTP/1.0 200\", msg = \"answer\"") +
           Signature(7, "PASS", "rule icmp, type = 3, msg = \"icmp probe\"") +
           Signature(8, "DROP",
                     "rule udp, " + port + ", content = \"forbidden-token\", msg = \"dropped datagram\"") +
           "      </IdsSignatureGroup>\n    </IdsSignatureGroupZone>\n  </IdsGlobal>\n</IdsSignatureLib>\n";
}

class GuardFixture : public testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
        for (const char* program : {"ip", "iptables", "curl", "python3"}) {
            if (!ProgramAvailable(program)) GTEST_SKIP() << "needs " << program;
        }
        if (RunCli({"guard", "--help"}).status != 0) GTEST_SKIP() << "this vorlane has no guard command";
        const std::string suffix = std::to_string(getpid());
        if (!m_server.Create()) GTEST_SKIP() << "cannot create a namespace";
        ASSERT_TRUE(m_client.Create());
        for (const ScratchNamespace* space : {&m_server, &m_client}) {
            In(*space, {"sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1"});
            // The second address of the server outlives the first one.
            In(*space, {"sysctl", "-qw", "net.ipv4.conf.all.promote_secondaries=1"});
            ASSERT_EQ(In(*space, {"ip", "link", "set", "lo", "up"}).status, 0);
        }
        const std::string serverLink = "vgs" + suffix.substr(suffix.size() > 8 ? suffix.size() - 8 : 0);
        const std::string clientLink = "vgc" + suffix.substr(suffix.size() > 8 ? suffix.size() - 8 : 0);
        ASSERT_EQ(In(m_server, {"ip", "link", "add", serverLink, "type", "veth", "peer", "name", clientLink})
                      .status,
                  0);
        ASSERT_EQ(In(m_server, {"ip", "link", "set", clientLink, "netns", m_client.Name()}).status, 0);
        m_serverLink = serverLink;
        m_clientLink = clientLink;
        ASSERT_EQ(
            In(m_server, {"ip", "addr", "add", std::string(kFirstAddress) + "/24", "dev", serverLink}).status,
            0);
        ASSERT_EQ(In(m_client, {"ip", "addr", "add", "10.203.0.2/24", "dev", clientLink}).status, 0);
        ASSERT_EQ(In(m_server, {"ip", "link", "set", serverLink, "up"}).status, 0);
        ASSERT_EQ(In(m_client, {"ip", "link", "set", clientLink, "up"}).status, 0);
    }

    // The server's traffic through queues: requests (INPUT) to inTarget ("--queue-num", "3"),
    // answers (OUTPUT) to outTarget (the same when empty); bypass while guard is not bound. False
    // when this kernel has no NFQUEUE target.
    bool RouteThroughQueues(const std::vector<std::string>& inTarget, std::string* problem,
                            const std::vector<std::string>& outTarget = {}) {
        for (auto [chain, match] : {std::pair{"INPUT", "--dport"}, std::pair{"OUTPUT", "--sport"}}) {
            std::vector<std::string> rule = {"iptables", "-A",  chain, "-p",     "tcp",
                                             match,      kPort, "-j",  "NFQUEUE"};
            const std::vector<std::string>& target =
                std::string(chain) == "OUTPUT" && !outTarget.empty() ? outTarget : inTarget;
            rule.insert(rule.end(), target.begin(), target.end());
            rule.push_back("--queue-bypass");
            CliRun run = In(m_server, rule);
            if (run.status != 0) {
                *problem = run.err;
                return false;
            }
        }
        return true;
    }

    // The local address of each event, by message.
    static std::map<std::string, std::set<std::string>> LocalByMessage(const std::string& jsonLines) {
        std::map<std::string, std::set<std::string>> local;
        for (const std::string& line : SplitLines(jsonLines)) {
            nlohmann::json record = nlohmann::json::parse(line);
            if (record.contains("msg")) local[record.value("msg", "")].insert(record.value("local", ""));
        }
        return local;
    }

    // Starts the web server; answers its program's name as the kernel knows it (python3 may be a
    // launcher that runs python3.N), or "" when it does not start.
    std::string StartWebServer(const std::string& bind = "0.0.0.0") {
        const std::string webOut = Scratch("web.out");
        m_webLog = Scratch("web.log");
        m_web = StartInServer({"python3", "-u", "-m", "http.server", kPort, "--bind", bind, "--directory",
                               ::testing::TempDir()},
                              webOut, m_webLog);
        if (!WaitFor(webOut, "Serving HTTP")) return "";
        char target[4096] = {};
        ssize_t length =
            readlink(("/proc/" + std::to_string(m_web) + "/exe").c_str(), target, sizeof target - 1);
        if (length <= 0) return "";
        std::string program(target, static_cast<size_t>(length));
        return program.substr(program.find_last_of('/') + 1);
    }

    // A UDP server on the port that prints what it receives (so only guard answers a dropped datagram
    // with port unreachable, never the kernel); false when it does not start.
    bool StartUdpServer() {
        const std::string out = m_udpLog = Scratch("udp.out"), err = Scratch("udp.err");
        m_udp = StartInServer({"python3", "-u", "-c",
                               "import socket\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                               "s.bind(('0.0.0.0', " +
                                   std::string(kPort) +
                                   "))\nprint('ready')\nwhile True:\n    d = s.recv(65535)\n"
                                   "    print('received', len(d), b'forbidden-token' in d)\n"},
                              out, err);
        return WaitFor(out, "ready");
    }

    // Sends a datagram from the client and waits for an answer: "refused" (ICMP port unreachable),
    // "timeout" or "answer".
    std::string SendDatagram(const std::string& address, const std::string& text) {
        CliRun run =
            In(m_client, {"python3", "-c",
                          "import socket, sys\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                          "s.settimeout(5)\ns.connect((sys.argv[1], " +
                              std::string(kPort) +
                              "))\ns.send(sys.argv[2].encode())\ntry:\n    s.recv(100)\n"
                              "    print('answer')\nexcept ConnectionRefusedError:\n"
                              "    print('refused')\nexcept socket.timeout:\n    print('timeout')\n",
                          address, text});
        return run.out.substr(0, run.out.find('\n'));
    }

    // curl's exit status and error for a GET from the client (28: timed out, 56: connection reset).
    CliRun Curl(const std::string& address, const std::string& query, int seconds) {
        return In(m_client, {"curl", "-sS", "-o", "/dev/null", "-m", std::to_string(seconds),
                             "http://" + address + ":" + kPort + "/?q=" + query});
    }

    // The server's established connections on the port.
    size_t ServerConnections() {
        CliRun run =
            In(m_server, {"ss", "-Htn", "state", "established", "( sport = :" + std::string(kPort) + " )"});
        return SplitLines(run.out).size();
    }

    void TearDown() override {
        for (pid_t* child : {&m_guard, &m_web, &m_udp}) Stop(child, SIGKILL);
        for (const std::string& path : m_scratch) unlink(path.c_str());
    }

    static CliRun In(const ScratchNamespace& space, const std::vector<std::string>& command) {
        return space.Run(command);
    }

    std::string Scratch(const std::string& name) {
        m_scratch.push_back(ScratchPath(name));
        return m_scratch.back();
    }

    // Starts a program in the server's namespace.
    pid_t StartInServer(const std::vector<std::string>& command, const std::string& out,
                        const std::string& err) {
        return StartProgram(m_server.Inside(command), out, err);
    }

    // Ends the child with signal; answers its exit status (128 + the signal when it did not exit).
    static int Stop(pid_t* child, int signal) {
        if (*child <= 0) return -1;
        kill(*child, signal);
        int status = 0;
        waitpid(*child, &status, 0);
        *child = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Waits up to 10 s for text to appear in a file.
    static bool WaitFor(const std::string& path, const std::string& text, size_t from = 0) {
        for (int i = 0; i < 200; ++i) {
            std::string content = ReadFile(path);
            if (content.size() > from && content.find(text, from) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The HTTP status of a GET from the client ("000" when no answer came within seconds: an answer
    // that is expected may take long on a loaded machine, one that should not come is waited for less).
    std::string Get(const std::string& address, const std::string& query, int seconds = 10) {
        CliRun run = In(m_client, {"curl", "-s", "-o", "/dev/null", "-m", std::to_string(seconds), "-w",
                                   "%{http_code}", "http://" + address + ":" + kPort + "/?q=" + query});
        return run.out;
    }

    ScratchNamespace m_server{"vorlane-gs"}, m_client{"vorlane-gc"};  // removed after TearDown
    std::string m_serverLink, m_clientLink;
    pid_t m_guard = -1, m_web = -1, m_udp = -1;
    std::string m_webLog, m_udpLog;
    std::vector<std::string> m_scratch;
};

TEST_F(GuardFixture, EnforcesDropsPerApplicationThroughReloadsAndAddressChanges) {
    std::string problem;
    if (!RouteThroughQueues({"--queue-num", kQueue}, &problem))
        GTEST_SKIP() << "no NFQUEUE target: " << problem;
    const std::string program = StartWebServer();
    ASSERT_FALSE(program.empty()) << ReadFile(m_webLog);

    const std::string profile = Scratch("guard.xml");
    WriteFile(profile, GuardProfile(program));
    const std::string guardOut = Scratch("guard.out"), guardErr = Scratch("guard.err");
    const std::string stats = Scratch("guard.json");
    m_guard = StartInServer(
        {kCliPath, "guard", "--owner-budget", "500", "-p", profile, "--queue", kQueue, "--stats", stats},
        guardOut, guardErr);
    ASSERT_TRUE(WaitFor(guardErr, "guarding queue 3")) << ReadFile(guardErr);

    EXPECT_EQ(Get(kFirstAddress, "hello"), "200");
    EXPECT_EQ(Get(kFirstAddress, "forbidden-token", 2), "000");
    EXPECT_EQ(Get(kFirstAddress, "app-probe"), "200");

    // A broken profile: reported, and the running rules stay.
    WriteFile(profile, ReadFile(kTestFiles + "profiles/syntax_error.xml"));
    kill(m_guard, SIGHUP);
    ASSERT_TRUE(WaitFor(guardErr, "failed; the running configuration stays in force")) << ReadFile(guardErr);
    EXPECT_EQ(Get(kFirstAddress, "forbidden-token", 2), "000");
    EXPECT_EQ(Get(kFirstAddress, "hello"), "200");
    WriteFile(profile, GuardProfile(program));
    kill(m_guard, SIGUSR2);  // reloads as SIGHUP does
    ASSERT_TRUE(WaitFor(guardErr, "reloaded ")) << ReadFile(guardErr);

    // $LOCALHOST holds the first address; then the server moves to the second one.
    EXPECT_EQ(Get(kFirstAddress, "local-probe", 2), "000");
    size_t seen = ReadFile(guardErr).size();
    ASSERT_EQ(
        In(m_server, {"ip", "addr", "add", std::string(kSecondAddress) + "/24", "dev", m_serverLink}).status,
        0);
    ASSERT_EQ(
        In(m_server, {"ip", "addr", "del", std::string(kFirstAddress) + "/24", "dev", m_serverLink}).status,
        0);
    ASSERT_TRUE(WaitFor(guardErr, std::string("changed: 127.0.0.1/8, ") + kSecondAddress + "/24", seen))
        << ReadFile(guardErr);
    EXPECT_EQ(Get(kSecondAddress, "local-probe", 2), "000");
    EXPECT_EQ(Get(kSecondAddress, "hello"), "200");

    EXPECT_EQ(Stop(&m_guard, SIGTERM), 0);
    std::string err = ReadFile(guardErr);
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_NE(SummaryValue(err, "dropped"), "0") << err;
    EXPECT_EQ(SummaryValue(err, "reloads"), "1 (1 failed)") << err;
    nlohmann::json guardStats = nlohmann::json::parse(ReadFile(stats))["guard"];
    EXPECT_EQ(guardStats["queues"], nlohmann::json::array({3}));
    EXPECT_GT(guardStats["dropped"].get<int>(), 0);
    EXPECT_EQ(guardStats["reloads"], 1);
    EXPECT_EQ(guardStats["failed_reloads"], 1);
    EXPECT_GE(guardStats["address_changes"].get<int>(), 1);

    std::string served = ReadFile(m_webLog);
    for (const char* query : {"q=hello", "q=app-probe"})
        EXPECT_NE(served.find(query), std::string::npos) << served;
    for (const char* query : {"forbidden-token", "local-probe"})
        EXPECT_EQ(served.find(query), std::string::npos) << served;

    std::map<std::string, std::set<std::string>> appsByMessage;
    for (const std::string& line : SplitLines(ReadFile(guardOut))) {
        nlohmann::json record = nlohmann::json::parse(line);
        const nlohmann::json& app = record["app"];
        appsByMessage[record.value("msg", "")].insert(app.is_string() ? app.get<std::string>() : "");
    }
    EXPECT_EQ(appsByMessage["server program"], std::set<std::string>{program});
    EXPECT_EQ(appsByMessage.count("other program"), 0u);
    EXPECT_EQ(appsByMessage.count("dropped token"), 1u);
    EXPECT_EQ(appsByMessage.count("to this host"), 1u);
    // By hook: requests (input) are received and answers (output) sent; either way the server's end
    // is the local one.
    std::map<std::string, std::set<std::string>> local = LocalByMessage(ReadFile(guardOut));
    EXPECT_EQ(local["server program"], std::set<std::string>{kFirstAddress});
    EXPECT_EQ(local["answer"], (std::set<std::string>{kFirstAddress, kSecondAddress}));
}

// With --out-queue the queue decides the direction, not the hook: named the wrong way about here
// (the requests' queue as the outgoing one), the client's end of every event becomes the local one.
TEST_F(GuardFixture, TheOutgoingQueueDecidesTheDirection) {
    std::string problem;
    if (!RouteThroughQueues({"--queue-num", "3"}, &problem, {"--queue-num", "4"}))
        GTEST_SKIP() << "no NFQUEUE target: " << problem;
    ASSERT_FALSE(StartWebServer().empty()) << ReadFile(m_webLog);
    const std::string profile = Scratch("guard.xml");
    WriteFile(profile, GuardProfile("no-program"));
    const std::string guardOut = Scratch("guard.out"), guardErr = Scratch("guard.err");
    m_guard = StartInServer(
        {kCliPath, "guard", "--owner-budget", "500", "-p", profile, "--queue", "4", "--out-queue", "3"},
        guardOut, guardErr);
    ASSERT_TRUE(WaitFor(guardErr, "guarding queues 3 (out), 4 (outgoing by queue)")) << ReadFile(guardErr);
    EXPECT_EQ(Get(kFirstAddress, "direction-probe"), "200");
    EXPECT_EQ(Stop(&m_guard, SIGTERM), 0);
    std::map<std::string, std::set<std::string>> local = LocalByMessage(ReadFile(guardOut));
    EXPECT_EQ(local["probe"], std::set<std::string>{"10.203.0.2"}) << ReadFile(guardOut);
    EXPECT_EQ(local["answer"], std::set<std::string>{"10.203.0.2"}) << ReadFile(guardOut);
}

// A queue that is full (guard stopped, room for one packet): with --fail-open the kernel lets the
// traffic through, without it the kernel drops it and counts the drops.
TEST_F(GuardFixture, FailOpenLetsTrafficPassAFullQueue) {
    std::string problem;
    if (!RouteThroughQueues({"--queue-num", kQueue}, &problem))
        GTEST_SKIP() << "no NFQUEUE target: " << problem;
    ASSERT_FALSE(StartWebServer().empty()) << ReadFile(m_webLog);
    const std::string profile = Scratch("guard.xml");
    WriteFile(profile, GuardProfile("no-program"));
    for (bool failOpen : {true, false}) {
        SCOPED_TRACE(failOpen ? "fail open" : "fail closed");
        const std::string guardOut = Scratch("guard.out"), guardErr = Scratch("guard.err");
        std::vector<std::string> command = {kCliPath, "guard",          "-p", profile, "--queue",
                                            kQueue,   "--queue-length", "1"};
        if (failOpen) command.push_back("--fail-open");
        m_guard = StartInServer(command, guardOut, guardErr);
        ASSERT_TRUE(WaitFor(guardErr, "guarding queue 3")) << ReadFile(guardErr);
        kill(m_guard, SIGSTOP);
        // The first packet fills the queue; what follows passes (fail open) or is lost.
        EXPECT_EQ(Get(kFirstAddress, "hello", failOpen ? 10 : 2), failOpen ? "200" : "000");
        kill(m_guard, SIGCONT);
        EXPECT_EQ(Stop(&m_guard, SIGTERM), 0);
        std::string err = ReadFile(guardErr);
        std::string drops = SummaryValue(err, "queue drops");
        EXPECT_EQ(drops.rfind("0 (queue full)", 0) == 0, failOpen) << err;
        // The summary says when fail-open was in force; the kernel counts no packets it let pass.
        EXPECT_EQ(SummaryValue(err, "fail open").rfind("in force", 0) == 0, failOpen) << err;
    }
}

// An --app-map entry for the server's port names the application instead of the socket's owner.
TEST_F(GuardFixture, AnAppMapEntryWinsOverTheSocketOwner) {
    std::string problem;
    if (!RouteThroughQueues({"--queue-num", kQueue}, &problem))
        GTEST_SKIP() << "no NFQUEUE target: " << problem;
    ASSERT_FALSE(StartWebServer().empty()) << ReadFile(m_webLog);
    const std::string profile = Scratch("guard.xml"), map = Scratch("apps.txt");
    WriteFile(profile, GuardProfile("mapped-server"));
    WriteFile(map, std::string("tcp ") + kPort + " mapped-server\n");
    const std::string guardOut = Scratch("guard.out"), guardErr = Scratch("guard.err");
    m_guard = StartInServer(
        {kCliPath, "guard", "--owner-budget", "500", "-p", profile, "--queue", kQueue, "--app-map", map},
        guardOut, guardErr);
    ASSERT_TRUE(WaitFor(guardErr, "guarding queue 3")) << ReadFile(guardErr);
    EXPECT_EQ(Get(kFirstAddress, "app-probe"), "200");
    EXPECT_EQ(Stop(&m_guard, SIGTERM), 0);
    std::set<std::string> apps;
    for (const std::string& line : SplitLines(ReadFile(guardOut))) {
        nlohmann::json record = nlohmann::json::parse(line);
        if (record.value("msg", "") == "server program") apps.insert(record["app"].get<std::string>());
    }
    EXPECT_EQ(apps, std::set<std::string>{"mapped-server"}) << ReadFile(guardOut);
}

// An --app-map entry "icmp * ping.exe" names ICMP packets too (they have no ports): the server's
// port-unreachable answer to a datagram for a closed port carries ping.exe, as explain would say.
TEST_F(GuardFixture, AnIcmpAppMapEntryNamesIcmpPackets) {
    CliRun route = In(m_server, {"iptables", "-A", "OUTPUT", "-p", "icmp", "-j", "NFQUEUE", "--queue-num",
                                 kQueue, "--queue-bypass"});
    if (route.status != 0) GTEST_SKIP() << "no NFQUEUE target: " << route.err;
    const std::string profile = Scratch("guard.xml"), map = Scratch("apps.txt");
    WriteFile(profile, GuardProfile("no-program"));
    WriteFile(map, "icmp * ping.exe\n");
    const std::string guardOut = Scratch("guard.out"), guardErr = Scratch("guard.err");
    m_guard = StartInServer({kCliPath, "guard", "-p", profile, "--queue", kQueue, "--app-map", map}, guardOut,
                            guardErr);
    ASSERT_TRUE(WaitFor(guardErr, "guarding queue 3")) << ReadFile(guardErr);
    ASSERT_EQ(
        In(m_client, {"bash", "-c", std::string("echo probe > /dev/udp/") + kFirstAddress + "/9"}).status, 0);
    ASSERT_TRUE(WaitFor(guardOut, "icmp probe")) << ReadFile(guardErr);
    EXPECT_EQ(Stop(&m_guard, SIGTERM), 0);
    std::set<std::string> apps;
    for (const nlohmann::ordered_json& event : MatchEvents(ReadFile(guardOut))) {
        if (event.value("msg", "") == "icmp probe")
            apps.insert(event["app"].is_string() ? event["app"].get<std::string>() : "null");
    }
    EXPECT_EQ(apps, std::set<std::string>{"ping.exe"}) << ReadFile(guardOut);
}

// A queue is bound by one program at a time: a second guard on it says so and ends.
TEST_F(GuardFixture, ASecondGuardOnTheSameQueueIsRefused) {
    const std::string profile = kExamples + "profile.xml";
    const std::string guardOut = Scratch("guard.out"), guardErr = Scratch("guard.err");
    m_guard = StartInServer({kCliPath, "guard", "--owner-budget", "500", "-p", profile, "--queue", kQueue},
                            guardOut, guardErr);
    ASSERT_TRUE(WaitFor(guardErr, "guarding queue 3")) << ReadFile(guardErr);
    CliRun second =
        In(m_server, {kCliPath, "guard", "--owner-budget", "500", "-p", profile, "--queue", kQueue});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("vorlane: queue 3: cannot bind (is another program bound to it?)"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(Stop(&m_guard, SIGTERM), 0);
}

// The alerts of an event file (JSON Lines or EVE) that carry the message.
size_t AlertsWith(const std::string& events, const std::string& message) {
    size_t count = 0;
    for (const std::string& line : SplitLines(events)) {
        bool alert = line.find("\"event_type\":\"alert\"") != std::string::npos ||
                     line.find("\"event\":206") != std::string::npos;
        if (alert && line.find("\"" + message + "\"") != std::string::npos) ++count;
    }
    return count;
}

// Fragments reach the queue whole only when connection tracking defragments them, and guard says at
// start whether it does. Queued in PREROUTING (before local delivery reassembles), a datagram whose
// forbidden content lies in its second fragment: without connection tracking only the first fragment
// matches the queue rule, guard passes it and the datagram reaches the server whole (as the warning
// says); once a conntrack rule has it tracking, the whole datagram is queued and dropped.
TEST_F(GuardFixture, FragmentsReachTheQueueWholeOnlyWithConnectionTracking) {
    ASSERT_EQ(In(m_server, {"iptables", "-t", "mangle", "-A", "PREROUTING", "-p", "udp", "--dport", kPort,
                            "-j", "NFQUEUE", "--queue-num", kQueue, "--queue-bypass"})
                  .status,
              0);
    ASSERT_TRUE(StartUdpServer());
    const std::string profile = Scratch("guard.xml");
    WriteFile(profile, GuardProfile("no-program"));
    for (bool tracking : {false, true}) {
        SCOPED_TRACE(tracking ? "tracking" : "not tracking");
        if (tracking) {
            ASSERT_EQ(In(m_server,
                         {"iptables", "-A", "INPUT", "-m", "conntrack", "--ctstate", "INVALID", "-j", "DROP"})
                          .status,
                      0);
            // A datagram to the loopback gives connection tracking an entry (for 30 s).
            ASSERT_EQ(In(m_server, {"python3", "-c",
                                    "import socket\nsocket.socket(socket.AF_INET, socket.SOCK_DGRAM)"
                                    ".sendto(b'x', ('127.0.0.1', 9))\n"})
                          .status,
                      0);
        }
        const std::string guardOut = Scratch("guard.out"), guardErr = Scratch("guard.err");
        m_guard = StartInServer({kCliPath, "guard", "-p", profile, "--queue", kQueue}, guardOut, guardErr);
        ASSERT_TRUE(WaitFor(guardErr, "guarding queue 3")) << ReadFile(guardErr);
        const char* note =
            tracking ? "connection tracking defragments IPv4 and IPv6 before the queues"
                     : "fragments reach the queue one by one, and only first fragments are inspected";
        EXPECT_TRUE(WaitFor(guardErr, note)) << ReadFile(guardErr);

        const size_t seen = ReadFile(m_udpLog).size();
        // 3,000 bytes over a 1,500-byte link: the client's kernel fragments the datagram.
        ASSERT_EQ(
            In(m_client, {"python3", "-c",
                          "import socket\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                          "s.setsockopt(socket.IPPROTO_IP, 10, 0)  # IP_MTU_DISCOVER: IP_PMTUDISC_DONT\n"
                          "s.sendto(b'A' * 3000 + b'forbidden-token', ('" +
                              std::string(kFirstAddress) + "', " + kPort + "))\n"})
                .status,
            0);
        if (tracking) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            EXPECT_EQ(ReadFile(m_udpLog).size(), seen) << ReadFile(m_udpLog);
        } else {
            EXPECT_TRUE(WaitFor(m_udpLog, "received 3015 True", seen)) << ReadFile(m_udpLog);
        }
        EXPECT_EQ(Stop(&m_guard, SIGTERM), 0);
        EXPECT_EQ(AlertsWith(ReadFile(guardOut), "dropped datagram"), tracking ? 1u : 0u)
            << ReadFile(guardOut);
    }
}

// The child processes of a process.
std::vector<pid_t> Children(pid_t parent) {
    std::vector<pid_t> children;
    std::istringstream pids(
        ReadFile("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children"));
    for (pid_t pid; pids >> pid;) children.push_back(pid);
    return children;
}

size_t Threads(pid_t process) {
    const std::string status = ReadFile("/proc/" + std::to_string(process) + "/status");
    size_t at = status.find("Threads:");
    return at == std::string::npos ? 0 : std::stoul(status.substr(at + 8));
}

// The queue named in guard's line "the worker of queue N ended" after offset from.
std::string EndedQueue(const std::string& err, size_t from = 0) {
    const std::string marker = "the worker of queue ";
    size_t at = err.find(marker, from);
    if (at == std::string::npos) return "";
    at += marker.size();
    return err.substr(at, err.find(' ', at) - at);
}

// One worker thread per queue of a balanced range, in one process. A reload reaches every worker; a
// worker that ends (VORLANE_GUARD_END_WORKER makes each end after 300 packets) while the profile file
// is broken starts again with the last profile that compiled and enforces it.
TEST_F(GuardFixture, WorkersEnforceAndAnEndedWorkerComesBackWithTheLastGoodProfile) {
    std::string problem;
    if (!RouteThroughQueues({"--queue-balance", "0:1"}, &problem))
        GTEST_SKIP() << "no NFQUEUE target: " << problem;
    const std::string program = StartWebServer();
    ASSERT_FALSE(program.empty()) << ReadFile(m_webLog);
    const std::string profile = Scratch("guard.xml");
    WriteFile(profile, GuardProfile(program));
    const std::string guardOut = Scratch("guard.out"), guardErr = Scratch("guard.err");
    const std::string stats = Scratch("guard.json");
    m_scratch.insert(m_scratch.end(), {stats + ".queue-0", stats + ".queue-1"});
    m_guard =
        StartInServer({"env", "VORLANE_GUARD_END_WORKER=300", kCliPath, "guard", "--owner-budget", "500",
                       "-p", profile, "--queue-balance", "0:1", "--workers", "2", "--stats", stats},
                      guardOut, guardErr);
    ASSERT_TRUE(WaitFor(guardErr, "queue 0: guarding queue 0")) << ReadFile(guardErr);
    ASSERT_TRUE(WaitFor(guardErr, "queue 1: guarding queue 1")) << ReadFile(guardErr);
    // Threads of one process, no worker processes.
    EXPECT_TRUE(Children(m_guard).empty());
    EXPECT_GE(Threads(m_guard), 3u);
    EXPECT_EQ(Get(kFirstAddress, "hello"), "200");
    EXPECT_EQ(Get(kFirstAddress, "forbidden-token", 2), "000") << ReadFile(guardErr);

    // The second profile drops another token; then the file breaks.
    std::string second = GuardProfile(program);
    for (size_t at; (at = second.find("forbidden-token")) != std::string::npos;)
        second.replace(at, 15, "second-token");
    WriteFile(profile, second);
    kill(m_guard, SIGHUP);
    ASSERT_TRUE(WaitFor(guardErr, "reloaded ")) << ReadFile(guardErr);
    WriteFile(profile, ReadFile(kTestFiles + "profiles/syntax_error.xml"));

    for (int i = 0; i < 200 && ReadFile(guardErr).find("ended; it is started again") == std::string::npos;
         ++i)
        Get(kFirstAddress, "hello");
    const std::string err = ReadFile(guardErr);
    const std::string queue = EndedQueue(err);
    ASSERT_FALSE(queue.empty()) << err;
    const std::string guarding = "queue " + queue + ": guarding";
    ASSERT_TRUE(WaitFor(guardErr, guarding, err.find(guarding) + 1)) << ReadFile(guardErr);
    EXPECT_EQ(Get(kFirstAddress, "second-token", 2), "000");
    EXPECT_EQ(Get(kFirstAddress, "forbidden-token"), "200");

    EXPECT_EQ(Stop(&m_guard, SIGTERM), 0);
    const std::string all = ReadFile(guardErr);
    EXPECT_EQ(all.find("Sanitizer"), std::string::npos) << all;
    EXPECT_EQ(SummaryValue(all, "workers"), "2") << all;
    EXPECT_GE(std::stoi(SummaryValue(all, "restarts")), 1) << all;
    EXPECT_EQ(SummaryValue(all, "reloads"), "1 (0 failed)") << all;
    // Each worker writes a statistics file of its own.
    for (int number : {0, 1}) {
        const std::string text = ReadFile(stats + ".queue-" + std::to_string(number));
        ASSERT_FALSE(text.empty()) << number;
        EXPECT_EQ(nlohmann::json::parse(text)["guard"]["queues"], nlohmann::json::array({number}));
    }
    std::string served = ReadFile(m_webLog);
    EXPECT_EQ(served.find("second-token"), std::string::npos) << served;
    EXPECT_NE(served.find("forbidden-token"), std::string::npos) << served;
}

// A worker that cannot start again (its queue bound by another program while it was down) stops
// guard with status 1 and says what the kernel does with the queue meanwhile.
TEST_F(GuardFixture, AWorkerThatCannotStartAgainStopsGuard) {
    std::string problem;
    if (!RouteThroughQueues({"--queue-num", kQueue}, &problem))
        GTEST_SKIP() << "no NFQUEUE target: " << problem;
    ASSERT_FALSE(StartWebServer().empty()) << ReadFile(m_webLog);
    const std::string profile = Scratch("guard.xml");
    WriteFile(profile, GuardProfile("no-program"));
    const std::string guardOut = Scratch("guard.out"), guardErr = Scratch("guard.err");
    // Ended within its first two seconds, the worker is started again after a pause of a second.
    m_guard = StartInServer(
        {"env", "VORLANE_GUARD_END_WORKER=3", kCliPath, "guard", "-p", profile, "--queue", kQueue}, guardOut,
        guardErr);
    ASSERT_TRUE(WaitFor(guardErr, "guarding queue 3")) << ReadFile(guardErr);
    Get(kFirstAddress, "hello", 2);
    ASSERT_TRUE(WaitFor(guardErr, "ended; it is started again")) << ReadFile(guardErr);
    kill(m_guard, SIGSTOP);
    const std::string otherOut = Scratch("other.out"), otherErr = Scratch("other.err");
    pid_t other = StartInServer({kCliPath, "guard", "-p", kExamples + "profile.xml", "--queue", kQueue},
                                otherOut, otherErr);
    const bool otherGuards = WaitFor(otherErr, "guarding queue 3");
    kill(m_guard, SIGCONT);
    EXPECT_TRUE(otherGuards) << ReadFile(otherErr);
    ASSERT_TRUE(WaitFor(guardErr,
                        "could not be started again with the last configuration that compiled; guard "
                        "stops. While no program is bound to queue 3, the kernel lets its packets "
                        "pass uninspected (--queue-bypass) or drops them"))
        << ReadFile(guardErr);
    EXPECT_EQ(Stop(&m_guard, SIGTERM), 1) << ReadFile(guardErr);
    EXPECT_EQ(Stop(&other, SIGTERM), 0) << ReadFile(otherErr);
}

// IPv6 is inspected by default: an attack sent over IPv6 is dropped, and its alert names the server's
// program (its IPv6 socket's owner) and the IPv6 addresses. With --ipv4-only it passes uninspected.
TEST_F(GuardFixture, AnAttackOverIpv6IsDroppedAndNamesItsApplication) {
    for (const ScratchNamespace* space : {&m_server, &m_client})
        ASSERT_EQ(In(*space, {"sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=0"}).status, 0);
    ASSERT_EQ(
        In(m_server, {"ip", "-6", "addr", "add", "fd00:203::1/64", "dev", m_serverLink, "nodad"}).status, 0);
    ASSERT_EQ(In(m_client, {"ip", "-6", "addr", "add", "fd00:203::2/64", "dev",
                            "vgc" + m_serverLink.substr(3), "nodad"})
                  .status,
              0);
    for (auto [chain, match] : {std::pair{"INPUT", "--dport"}, std::pair{"OUTPUT", "--sport"}}) {
        ASSERT_EQ(In(m_server, {"ip6tables", "-A", chain, "-p", "tcp", match, kPort, "-j", "NFQUEUE",
                                "--queue-num", kQueue, "--queue-bypass"})
                      .status,
                  0);
    }
    const std::string program = StartWebServer("::");
    ASSERT_FALSE(program.empty()) << ReadFile(m_webLog);
    const std::string profile = Scratch("guard.xml");
    WriteFile(profile, GuardProfile(program));
    const std::string server = "[fd00:203::1]";
    for (bool ipv4Only : {false, true}) {
        SCOPED_TRACE(ipv4Only ? "--ipv4-only" : "IPv6 inspected");
        const std::string guardOut = Scratch("guard.out"), guardErr = Scratch("guard.err");
        std::vector<std::string> command = {kCliPath, "guard", "--owner-budget", "500",
                                            "-p",     profile, "--queue",        kQueue};
        if (ipv4Only) command.push_back("--ipv4-only");
        m_guard = StartInServer(command, guardOut, guardErr);
        ASSERT_TRUE(WaitFor(guardErr, "guarding queue 3")) << ReadFile(guardErr);
        EXPECT_NE(ReadFile(guardErr).find("fd00:203::1/64"), std::string::npos) << ReadFile(guardErr);
        EXPECT_EQ(Get(server, "hello"), "200");
        EXPECT_EQ(Get(server, "forbidden-token", ipv4Only ? 10 : 2), ipv4Only ? "200" : "000");
        EXPECT_EQ(Get(server, "app-probe"), "200");
        EXPECT_EQ(Stop(&m_guard, SIGTERM), 0);
        std::map<std::string, std::set<std::string>> apps, destinations;
        for (const nlohmann::ordered_json& alert : MatchEvents(ReadFile(guardOut))) {
            const std::string message = alert["msg"];
            apps[message].insert(alert["app"].is_string() ? alert["app"].get<std::string>() : "");
            destinations[message].insert(alert["dest_ip"].is_string() ? alert["dest_ip"].get<std::string>()
                                                                      : "");
        }
        if (ipv4Only) {
            EXPECT_TRUE(apps.empty()) << ReadFile(guardOut);
            continue;
        }
        EXPECT_EQ(apps["dropped token"], std::set<std::string>{program}) << ReadFile(guardOut);
        EXPECT_EQ(apps["server program"], std::set<std::string>{program}) << ReadFile(guardOut);
        EXPECT_EQ(destinations["dropped token"], std::set<std::string>{"fd00:203::1"}) << ReadFile(guardOut);
    }
    // --reject answers over IPv6 too: curl fails at once with a reset.
    const std::string guardOut = Scratch("guard.out"), guardErr = Scratch("guard.err");
    m_guard =
        StartInServer({kCliPath, "guard", "-p", profile, "--queue", kQueue, "--reject"}, guardOut, guardErr);
    ASSERT_TRUE(WaitFor(guardErr, "guarding queue 3")) << ReadFile(guardErr);
    CliRun rejected = Curl(server, "forbidden-token", 20);
    EXPECT_EQ(rejected.status, 56) << rejected.err;
    EXPECT_EQ(Stop(&m_guard, SIGTERM), 0);
    const std::string served = ReadFile(m_webLog);
    // Only the --ipv4-only round let the attack through.
    size_t attacks = 0;
    for (size_t at = served.find("forbidden-token"); at != std::string::npos;
         at = served.find("forbidden-token", at + 1))
        ++attacks;
    EXPECT_EQ(attacks, 1u) << served;
}

// A drop blocks its flow: the client's retransmissions of the blocked request are dropped without
// new alerts. With --reject curl fails at once with a reset, the server's end of the connection is
// reset too, and a UDP client gets port unreachable.
TEST_F(GuardFixture, ADropBlocksItsFlowAndRejectAnswersAtOnce) {
    std::string problem;
    if (!RouteThroughQueues({"--queue-num", kQueue}, &problem))
        GTEST_SKIP() << "no NFQUEUE target: " << problem;
    ASSERT_EQ(In(m_server, {"iptables", "-A", "INPUT", "-p", "udp", "--dport", kPort, "-j", "NFQUEUE",
                            "--queue-num", kQueue, "--queue-bypass"})
                  .status,
              0);
    ASSERT_FALSE(StartWebServer().empty()) << ReadFile(m_webLog);
    ASSERT_TRUE(StartUdpServer());
    const std::string profile = Scratch("guard.xml");
    WriteFile(profile, GuardProfile("no-program"));
    for (bool reject : {false, true}) {
        SCOPED_TRACE(reject ? "reject" : "drop");
        const std::string guardOut = Scratch("guard.out"), guardErr = Scratch("guard.err");
        const std::string stats = Scratch("guard.json");
        std::vector<std::string> command = {kCliPath,  "guard", "-p",      profile,
                                            "--queue", kQueue,  "--stats", stats};
        if (reject) command.push_back("--reject");
        m_guard = StartInServer(command, guardOut, guardErr);
        ASSERT_TRUE(WaitFor(guardErr, "guarding queue 3")) << ReadFile(guardErr);

        // Dropped, the request is sent again and again until curl gives up; rejected, curl ends at
        // once with a reset (well before its time limit).
        const size_t connections = ServerConnections();  // the first round leaves one behind
        CliRun blocked = Curl(kFirstAddress, "forbidden-token", reject ? 20 : 4);
        EXPECT_EQ(blocked.status, reject ? 56 : 28) << blocked.err;
        EXPECT_EQ(blocked.err.find("reset") != std::string::npos, reject) << blocked.err;
        EXPECT_EQ(ServerConnections(), connections + (reject ? 0u : 1u));
        EXPECT_EQ(SendDatagram(kFirstAddress, "forbidden-token"), reject ? "refused" : "timeout");
        EXPECT_EQ(Get(kFirstAddress, "hello"), "200");

        EXPECT_EQ(Stop(&m_guard, SIGTERM), 0);
        const std::string events = ReadFile(guardOut);
        EXPECT_EQ(AlertsWith(events, "dropped token"), 1u) << events;
        for (const nlohmann::ordered_json& alert : MatchEvents(events)) {
            if (alert["msg"] != "dropped token" && alert["msg"] != "dropped datagram") continue;
            EXPECT_EQ(alert["flow_blocked"], true) << alert;
            if (reject) {
                EXPECT_EQ(alert["reject"],
                          alert["msg"] == "dropped token" ? "tcp-reset" : "icmp-port-unreachable");
            } else {
                EXPECT_FALSE(alert.contains("reject")) << alert;
            }
        }
        EXPECT_EQ(AlertsWith(events, "dropped datagram"), 1u) << events;
        nlohmann::json guardStats = nlohmann::json::parse(ReadFile(stats))["guard"];
        EXPECT_EQ(guardStats["blocked_flows"]["flows"], 2) << guardStats;
        // Without an answer the client retransmitted into the blocked flow.
        if (!reject) {
            EXPECT_GE(guardStats["blocked_flows"]["packets"].get<int>(), 1) << guardStats;
        }
        if (reject) {
            EXPECT_GE(guardStats["rejects"]["tcp_resets"].get<int>(), 2) << guardStats;
            EXPECT_GE(guardStats["rejects"]["port_unreachables"].get<int>(), 1) << guardStats;
            EXPECT_EQ(guardStats["rejects"]["failed"], 0) << guardStats;
        }
        // Every dropped packet is counted, inspected or not.
        EXPECT_GE(guardStats["dropped"].get<int>(), 2 + guardStats["blocked_flows"]["packets"].get<int>());
    }
    EXPECT_EQ(ReadFile(m_webLog).find("forbidden-token"), std::string::npos);
}

// --log-dir: the EVE events and the statistics in files there. After a log rotation renames the
// events file, SIGUSR1 moves the writing to a new file: the lines before it are in the old file, the
// ones after in the new one, none lost.
TEST_F(GuardFixture, TheLogDirHoldsTheEventsAndReopeningMovesToANewFile) {
    std::string problem;
    if (!RouteThroughQueues({"--queue-num", kQueue}, &problem))
        GTEST_SKIP() << "no NFQUEUE target: " << problem;
    const std::string program = StartWebServer();
    ASSERT_FALSE(program.empty()) << ReadFile(m_webLog);
    const std::string profile = Scratch("guard.xml");
    WriteFile(profile, GuardProfile(program));
    const std::string directory = ScratchPath("guard-logs");
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    const std::string eve = directory + "/eve.json", rotated = eve + ".1";
    m_scratch.insert(m_scratch.end(), {eve, rotated, directory + "/stats.json"});
    const std::string guardOut = Scratch("guard.out"), guardErr = Scratch("guard.err");
    m_guard = StartInServer({kCliPath, "guard", "--owner-budget", "500", "-p", profile, "--queue", kQueue,
                             "--format", "eve", "-l", directory},
                            guardOut, guardErr);
    ASSERT_TRUE(WaitFor(guardErr, "guarding queue 3")) << ReadFile(guardErr);

    EXPECT_EQ(Get(kFirstAddress, "forbidden-token-1", 2), "000");
    ASSERT_TRUE(WaitFor(eve, "dropped token"));
    // Rotated: until guard is told, it writes on into the renamed file.
    ASSERT_EQ(rename(eve.c_str(), rotated.c_str()), 0);
    EXPECT_EQ(Get(kFirstAddress, "direction-probe"), "200");
    kill(m_guard, SIGUSR1);
    ASSERT_TRUE(WaitFor(guardErr, "reopened " + eve)) << ReadFile(guardErr);
    EXPECT_EQ(Get(kFirstAddress, "forbidden-token-2", 2), "000");
    EXPECT_EQ(Stop(&m_guard, SIGTERM), 0);
    rmdir(directory.c_str());  // after the files (TearDown) when this fails now

    EXPECT_EQ(ReadFile(guardOut), "");
    const std::string before = ReadFile(rotated), after = ReadFile(eve);
    EXPECT_EQ(AlertsWith(before, "dropped token"), 1u) << before;
    EXPECT_EQ(AlertsWith(before, "probe"), 1u) << before;
    EXPECT_EQ(AlertsWith(after, "dropped token"), 1u) << after;
    EXPECT_EQ(AlertsWith(after, "probe"), 0u) << after;
    // The enforced drop is "blocked", the passed match "allowed".
    std::map<std::string, std::set<std::string>> actions;
    for (const std::string& line : SplitLines(before + after)) {
        nlohmann::json record = nlohmann::json::parse(line);
        if (record["event_type"] == "alert")
            for (const std::string message : {"dropped token", "probe"}) {
                if (line.find('"' + message + '"') != std::string::npos)
                    actions[message].insert(record["alert"]["action"]);
            }
    }
    EXPECT_EQ(actions["dropped token"], std::set<std::string>{"blocked"});
    EXPECT_EQ(actions["probe"], std::set<std::string>{"allowed"});
    EXPECT_NE(after.find("\"event_type\":\"stats\""), std::string::npos) << after;
    EXPECT_EQ(EveSchemaProblems(before + after), "");
    // The drop's alert says its flow is blocked.
    for (const std::string& line : SplitLines(before + after)) {
        if (line.find("dropped token") == std::string::npos) continue;
        nlohmann::json alert = nlohmann::json::parse(line);
        EXPECT_EQ(alert["alert"]["metadata"]["vorlane_flow"], nlohmann::json::array({"blocked"})) << line;
        EXPECT_EQ(alert["verdict"]["action"], "drop") << line;
    }
    nlohmann::json guardStats = nlohmann::json::parse(ReadFile(directory + "/stats.json"))["guard"];
    EXPECT_EQ(guardStats["log_reopens"], 1);
}

// Command-line mistakes of guard: one line and the status, before any queue is bound.
TEST(GuardUsage, MistakesAreNamed) {
    if (RunCli({"guard", "--help"}).status != 0) GTEST_SKIP() << "this vorlane has no guard command";
    const std::string profile = kExamples + "profile.xml";
    const std::string broken = kTestFiles + "profiles/syntax_error.xml";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string error;
        int status;
    } cases[] = {
        {"no queue", {"guard", "-p", profile}, "guard needs a queue", 2},
        {"reversed range",
         {"guard", "-p", profile, "--queue-balance", "3:1"},
         "--queue-balance: expected A:B",
         2},
        {"range with a tail", {"guard", "-p", profile, "--queue-balance", "0:1x"}, "--queue-balance", 2},
        {"workers without their queues",
         {"guard", "-p", profile, "--queue", "1", "--workers", "2"},
         "--workers 2 needs as many queues, got 1",
         2},
        {"both directions",
         {"guard", "-p", profile, "--queue", "1", "--out-queue", "2", "--direction-by-hook"},
         "excludes",
         2},
        {"direction is not an option of guard",
         {"guard", "-p", profile, "--queue", "1", "--direction", "in"},
         "--direction",
         2},
        {"broken profile",
         {"guard", "-p", broken, "--queue", "1"},
         broken + ":12: signature \"Bad\" (22222222222222222222222222222222): rule text does not compile",
         1},
        {"broken profile, workers",
         {"guard", "-p", broken, "--queue-balance", "0:1", "--workers", "2"},
         "rule text does not compile",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CliRun run = RunCli(c.arguments);
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        std::vector<std::string> lines = SplitLines(run.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind("vorlane: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.error), std::string::npos) << run.err;
    }
}

}  // namespace
