// vorlane live names the program that owns the local socket of a frame of this host: in a network
// namespace that the test creates, a client program sends a request to a web server on the loopback
// while live listens there; a signature naming the client's program matches the request and one
// naming another program does not. Needs root (skipped otherwise).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "cli_support.h"

namespace {

// The number gives both Id and Name: 2 becomes 31 zeros and a 2, and "s2". The condition goes into
// the XML unescaped, so it must hold no "<" or "&"; double quotes are fine in element text.
std::string Signature(int number, const std::string& condition) {
    char id[40];
    std::snprintf(id, sizeof id, "%032X", number);
    return std::string("        <IdsSignature Enable=\"1\" Id=\"") + id + "\" Name=\"s" +
           std::to_string(number) +
           "\" Severity=\"5\">\n          <Action Enable=\"1\" Alert=\"1\" LogEvent=\"1\" "
           "PacketProcess=\"PASS\"/>\n"
           "          <IdsTrafficCondition>" +
           condition + "</IdsTrafficCondition>\n        </IdsSignature>\n";
}

// Both signatures ask for the same port and content and differ in the app condition, so only the
// owner lookup can tell them apart. The program name is pasted in as it is, so it must hold no
// quote or XML markup.
std::string OwnerProfile(const std::string& program) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<IdsSignatureLib>\n  <Version>1.1.0</Version>\n"
           "  <IdsGlobal>\n    <IdsSignatureGroupZone>\n"
           "      <IdsSignatureGroup Id=\"0123456789ABCDEF0123456789ABCDEF\" Name=\"Owners\" "
           "Severity=\"5\">\n" +
           Signature(1,
                     "rule tcp, dest = (8000), app = \"no-such-program\", content = \"owner-probe\", msg = "
                     "\"other program\"") +
           Signature(2, "rule tcp, dest = (8000), app = \"" + program +
                            "\", content = \"owner-probe\", msg = \"the client program\"") +
           "      </IdsSignatureGroup>\n    </IdsSignatureGroupZone>\n  </IdsGlobal>\n</IdsSignatureLib>\n";
}

// Polls the whole file up to 200 times with 50 ms pauses, so it gives up with false after about 10
// seconds. A file that fills slowly is fine, since each round reads it anew.
bool WaitFor(const std::string& path, const std::string& text) {
    for (int i = 0; i < 200; ++i) {
        if (ReadFile(path).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

class LiveOwner : public testing::Test {
  protected:
    // Each GTEST_SKIP returns from SetUp, so a later step can rely on the earlier ones. TearDown
    // still runs after a skip, when no child has been started.
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
        if (!ProgramAvailable("ip") || !ProgramAvailable("python3")) GTEST_SKIP() << "needs ip and python3";
        // The exit status of the guard command's help serves as the probe for a build that can
        // look up owners.
        if (RunCli({"guard", "--help"}).status != 0) GTEST_SKIP() << "this vorlane cannot look up owners";
        if (!m_namespace.Create()) GTEST_SKIP() << "cannot create a namespace";
        // A new network namespace starts with its loopback down; without this step neither the
        // server nor the client could use 127.0.0.1.
        ASSERT_EQ(m_namespace.Run({"ip", "link", "set", "lo", "up"}).status, 0);
    }
    void TearDown() override {
        for (pid_t child : {m_live, m_web}) {
            // The test on the pid matters: kill(-1, SIGKILL) as root would hit every process it
            // may signal, not just a child of this test.
            if (child <= 0) continue;
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        for (const std::string& path : m_scratch) unlink(path.c_str());
    }

    // Returns the pid without waiting for the program. The caller has to keep it in m_web or
    // m_live, or TearDown cannot end the child.
    pid_t Start(const std::vector<std::string>& command, const std::string& out, const std::string& err) {
        return StartProgram(m_namespace.Inside(command), out, err);
    }
    // Notes the path before any file exists there, so TearDown removes the file even when an
    // assertion ends the test early.
    std::string Scratch(const std::string& name) {
        m_scratch.push_back(ScratchPath(name));
        return m_scratch.back();
    }

    ScratchNamespace m_namespace{"vorlane-lo"};
    // -1 stands for "no child to end"; TearDown relies on it.
    pid_t m_web = -1, m_live = -1;
    std::vector<std::string> m_scratch;
};

TEST_F(LiveOwner, NamesTheProgramThatOwnsTheLocalSocket) {
    const std::string webOut = Scratch("web.out"), webErr = Scratch("web.err");
    // Python buffers its output in blocks when it goes to a file; -u makes the "Serving HTTP" line
    // show up at once for WaitFor. Port 8000 is the one that OwnerProfile's rules name.
    m_web = Start({"python3", "-u", "-m", "http.server", "8000", "--bind", "127.0.0.1", "--directory",
                   ::testing::TempDir()},
                  webOut, webErr);
    ASSERT_TRUE(WaitFor(webOut, "Serving HTTP")) << ReadFile(webErr);
    // The client is python as well (python3 may be a launcher: the name is the program it runs).
    CliRun name =
        RunProgram("python3", {"-c", "import os; print(os.path.basename(os.readlink('/proc/self/exe')))"});
    ASSERT_EQ(name.status, 0);
    const std::string program = name.out.substr(0, name.out.find('\n'));

    const std::string profile = Scratch("owners.xml");
    WriteFile(profile, OwnerProfile(program));
    const std::string liveOut = Scratch("live.out"), liveErr = Scratch("live.err");
    m_live = Start({kCliPath, "live", "-p", profile, "-i", "lo", "--local-addr", "127.0.0.1", "--filter",
                    "tcp port 8000", "--seconds", "20", "--owner-budget", "500"},
                   liveOut, liveErr);
    // The client may only start after this line: frames sent before live listens would never be
    // seen.
    ASSERT_TRUE(WaitFor(liveErr, "listening on lo")) << ReadFile(liveErr);
    // The client keeps its socket open a while, so that live finds it when the frame arrives.
    CliRun client = m_namespace.Run({"python3", "-c",
                                     "import socket, time\n"
                                     "s = socket.create_connection(('127.0.0.1', 8000))\n"
                                     "s.sendall(b'GET /?q=owner-probe HTTP/1.0\\r\\n\\r\\n')\n"
                                     "s.recv(65536)\n"
                                     "time.sleep(1.5)\n"});
    EXPECT_EQ(client.status, 0) << client.err;
    // Waiting for the end of live comes before reading its output, so the file is complete. The
    // pid is then reset, as the system may give a reaped pid to another process that TearDown
    // would kill.
    kill(m_live, SIGTERM);
    waitpid(m_live, nullptr, 0);
    m_live = -1;

    // Sets fold repeated records, so the number of events does not matter, but one event of the
    // other signature or one foreign owner breaks the equality. Records whose app is not a string
    // add nothing to apps.
    std::set<std::string> messages, apps;
    for (const std::string& line : SplitLines(ReadFile(liveOut))) {
        nlohmann::json record = nlohmann::json::parse(line);
        messages.insert(record.value("msg", ""));
        if (record["app"].is_string()) apps.insert(record["app"].get<std::string>());
    }
    EXPECT_EQ(messages, std::set<std::string>{"the client program"}) << ReadFile(liveOut);
    EXPECT_EQ(apps, std::set<std::string>{program});
}

}  // namespace
