// vorlane guard between two network namespaces that the test creates, joined by a veth pair: a web
// server (python3 -m http.server) in one behind iptables NFQUEUE rules and guard, curl in the other.
// A request carrying a drop signature's content gets no answer and never reaches the server's log,
// other requests pass; an application-limited signature naming the server's program matches and one
// naming another program does not; a reload with a broken profile keeps enforcing; after the
// server's address changes, a $LOCALHOST rule follows it. Needs root (skipped otherwise).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "cli_support.h"

namespace {

constexpr const char* kQueue = "3";
constexpr const char* kPort = "8000";
constexpr const char* kFirstAddress = "10.203.0.1";
constexpr const char* kSecondAddress = "10.203.0.7";

bool Available(const std::string& program) {
    return RunProgram("sh", {"-c", "command -v " + program}).status == 0;
}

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
           "      </IdsSignatureGroup>\n    </IdsSignatureGroupZone>\n  </IdsGlobal>\n</IdsSignatureLib>\n";
}

class GuardFixture : public testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
        for (const char* program : {"ip", "iptables", "curl", "python3"}) {
            if (!Available(program)) GTEST_SKIP() << "needs " << program;
        }
        if (RunCli({"guard", "--help"}).status != 0) GTEST_SKIP() << "this vorlane has no guard command";
        const std::string suffix = std::to_string(getpid());
        m_server = "vorlane-gs-" + suffix;
        m_client = "vorlane-gc-" + suffix;
        if (RunProgram("ip", {"netns", "add", m_server}).status != 0)
            GTEST_SKIP() << "cannot create a namespace";
        m_serverCreated = true;
        ASSERT_EQ(RunProgram("ip", {"netns", "add", m_client}).status, 0);
        m_clientCreated = true;
        for (const std::string& space : {m_server, m_client}) {
            In(space, {"sysctl", "-qw", "net.ipv6.conf.all.disable_ipv6=1"});
            // The second address of the server outlives the first one.
            In(space, {"sysctl", "-qw", "net.ipv4.conf.all.promote_secondaries=1"});
            ASSERT_EQ(In(space, {"ip", "link", "set", "lo", "up"}).status, 0);
        }
        const std::string serverLink = "vgs" + suffix.substr(suffix.size() > 8 ? suffix.size() - 8 : 0);
        const std::string clientLink = "vgc" + suffix.substr(suffix.size() > 8 ? suffix.size() - 8 : 0);
        ASSERT_EQ(In(m_server, {"ip", "link", "add", serverLink, "type", "veth", "peer", "name", clientLink})
                      .status,
                  0);
        ASSERT_EQ(In(m_server, {"ip", "link", "set", clientLink, "netns", m_client}).status, 0);
        m_serverLink = serverLink;
        ASSERT_EQ(
            In(m_server, {"ip", "addr", "add", std::string(kFirstAddress) + "/24", "dev", serverLink}).status,
            0);
        ASSERT_EQ(In(m_client, {"ip", "addr", "add", "10.203.0.2/24", "dev", clientLink}).status, 0);
        ASSERT_EQ(In(m_server, {"ip", "link", "set", serverLink, "up"}).status, 0);
        ASSERT_EQ(In(m_client, {"ip", "link", "set", clientLink, "up"}).status, 0);
        // Both directions of the server's traffic through queue 3; bypass while guard is not bound.
        for (auto [chain, match] : {std::pair{"INPUT", "--dport"}, std::pair{"OUTPUT", "--sport"}}) {
            CliRun rule = In(m_server, {"iptables", "-A", chain, "-p", "tcp", match, kPort, "-j", "NFQUEUE",
                                        "--queue-num", kQueue, "--queue-bypass"});
            if (rule.status != 0) GTEST_SKIP() << "no NFQUEUE target here: " << rule.err;
        }
    }

    void TearDown() override {
        for (pid_t* child : {&m_guard, &m_web}) Stop(child, SIGKILL);
        if (m_serverCreated) RunProgram("ip", {"netns", "del", m_server});
        if (m_clientCreated) RunProgram("ip", {"netns", "del", m_client});
        for (const std::string& path : m_scratch) unlink(path.c_str());
    }

    CliRun In(const std::string& space, const std::vector<std::string>& command) {
        std::vector<std::string> arguments = {"netns", "exec", space};
        arguments.insert(arguments.end(), command.begin(), command.end());
        return RunProgram("ip", arguments);
    }

    std::string Scratch(const std::string& name) {
        m_scratch.push_back(ScratchPath(name));
        return m_scratch.back();
    }

    // Starts a program in the server's namespace.
    pid_t StartInServer(const std::vector<std::string>& command, const std::string& out,
                        const std::string& err) {
        std::vector<std::string> argv = {"ip", "netns", "exec", m_server};
        argv.insert(argv.end(), command.begin(), command.end());
        return StartProgram(argv, out, err);
    }

    static void Stop(pid_t* child, int signal) {
        if (*child <= 0) return;
        kill(*child, signal);
        int status = 0;
        waitpid(*child, &status, 0);
        *child = -1;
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

    // The HTTP status of a GET from the client ("000" when no answer came in time).
    std::string Get(const std::string& address, const std::string& query) {
        CliRun run = In(m_client, {"curl", "-s", "-o", "/dev/null", "-m", "2", "-w", "%{http_code}",
                                   "http://" + address + ":" + kPort + "/?q=" + query});
        return run.out;
    }

    std::string m_server, m_client, m_serverLink;
    bool m_serverCreated = false, m_clientCreated = false;
    pid_t m_guard = -1, m_web = -1;
    std::vector<std::string> m_scratch;
};

TEST_F(GuardFixture, EnforcesDropsPerApplicationThroughReloadsAndAddressChanges) {
    const std::string webRoot = ::testing::TempDir();
    const std::string webOut = Scratch("web.out"), webLog = Scratch("web.log");
    m_web = StartInServer(
        {"python3", "-u", "-m", "http.server", kPort, "--bind", "0.0.0.0", "--directory", webRoot}, webOut,
        webLog);
    ASSERT_TRUE(WaitFor(webOut, "Serving HTTP")) << ReadFile(webLog);
    // The program as the kernel knows it: python3 may be a launcher that runs python3.N.
    char target[4096] = {};
    ssize_t length = readlink(("/proc/" + std::to_string(m_web) + "/exe").c_str(), target, sizeof target - 1);
    ASSERT_GT(length, 0);
    std::string program(target, static_cast<size_t>(length));
    program = program.substr(program.find_last_of('/') + 1);

    const std::string profile = Scratch("guard.xml");
    WriteFile(profile, GuardProfile(program));
    const std::string guardOut = Scratch("guard.out"), guardErr = Scratch("guard.err");
    m_guard = StartInServer({kCliPath, "guard", "-p", profile, "--queue", kQueue}, guardOut, guardErr);
    ASSERT_TRUE(WaitFor(guardErr, "guarding queue 3")) << ReadFile(guardErr);

    EXPECT_EQ(Get(kFirstAddress, "hello"), "200");
    EXPECT_EQ(Get(kFirstAddress, "forbidden-token"), "000");
    EXPECT_EQ(Get(kFirstAddress, "app-probe"), "200");

    // A broken profile: reported, and the running rules stay.
    WriteFile(profile, ReadFile(kTestFiles + "profiles/syntax_error.xml"));
    kill(m_guard, SIGHUP);
    ASSERT_TRUE(WaitFor(guardErr, "failed; the running configuration stays in force")) << ReadFile(guardErr);
    EXPECT_EQ(Get(kFirstAddress, "forbidden-token"), "000");
    EXPECT_EQ(Get(kFirstAddress, "hello"), "200");
    WriteFile(profile, GuardProfile(program));
    kill(m_guard, SIGHUP);
    ASSERT_TRUE(WaitFor(guardErr, "reloaded ")) << ReadFile(guardErr);

    // $LOCALHOST holds the first address; then the server moves to the second one.
    EXPECT_EQ(Get(kFirstAddress, "local-probe"), "000");
    size_t seen = ReadFile(guardErr).size();
    ASSERT_EQ(
        In(m_server, {"ip", "addr", "add", std::string(kSecondAddress) + "/24", "dev", m_serverLink}).status,
        0);
    ASSERT_EQ(
        In(m_server, {"ip", "addr", "del", std::string(kFirstAddress) + "/24", "dev", m_serverLink}).status,
        0);
    ASSERT_TRUE(WaitFor(guardErr, std::string("changed: 127.0.0.1/8, ") + kSecondAddress + "/24", seen))
        << ReadFile(guardErr);
    EXPECT_EQ(Get(kSecondAddress, "local-probe"), "000");
    EXPECT_EQ(Get(kSecondAddress, "hello"), "200");

    Stop(&m_guard, SIGTERM);
    std::string err = ReadFile(guardErr);
    EXPECT_NE(SummaryValue(err, "dropped"), "0") << err;
    EXPECT_EQ(SummaryValue(err, "reloads"), "1 (1 failed)") << err;

    std::string served = ReadFile(webLog);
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
}

}  // namespace
