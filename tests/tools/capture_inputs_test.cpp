// Where captures come from: pipes, process substitutions, standard input and named FIFOs are read as
// files are (each opened once, when its turn comes).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli_support.h"

namespace {

const std::string kCapture = kExamples + "example.pcap";
const std::string kInspect = "inspect -p " + kExamples + "profile.xml --local-addr 192.168.1.10 --app-map " +
                             kExamples + "app-map.txt";

// The matches of a run as "packet sid" lines, in output order.
std::vector<std::string> Matches(const std::string& jsonLines) {
    std::vector<std::string> matches;
    for (const nlohmann::ordered_json& event : MatchEvents(jsonLines))
        matches.push_back(event["packet"].dump() + " " + event["sid"].get<std::string>());
    return matches;
}

// Runs a bash script with $0 the CLI, $1 the example capture, $2 and $3 two FIFOs, $4 the inspect
// options; every run ends within a minute.
CliRun RunScript(const std::string& script, const std::string& first, const std::string& second) {
    return RunProgram("bash", {"-c", script, kCliPath, kCapture, first, second, kInspect});
}

TEST(CliCaptureInputs, PipesFifosAndStandardInputGiveEveryMatch) {
    CliRun file = RunCli({"inspect", "-p", kExamples + "profile.xml", "--local-addr", "192.168.1.10",
                          "--app-map", kExamples + "app-map.txt", kCapture});
    ASSERT_EQ(file.status, 0) << file.err;
    const std::vector<std::string> once = Matches(file.out);
    ASSERT_FALSE(once.empty());
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());

    const std::string first = ScratchPath("first.fifo"), second = ScratchPath("second.fifo");
    ASSERT_EQ(mkfifo(first.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(second.c_str(), 0600), 0);
    const struct {
        const char* name;
        const char* script;
        const std::vector<std::string>& expected;
    } cases[] = {
        {"process substitution", "exec timeout 60 \"$0\" $4 <(cat \"$1\")", once},
        {"/dev/stdin on a pipe", "cat \"$1\" | timeout 60 \"$0\" $4 /dev/stdin", once},
        {"- on a pipe", "cat \"$1\" | timeout 60 \"$0\" $4 -", once},
        {"named FIFO", "cat \"$1\" > \"$2\" & exec timeout 60 \"$0\" $4 \"$2\"", once},
        // Fed one after the other: the second is opened only once the first is read.
        {"two FIFOs in turn",
         "{ cat \"$1\" > \"$2\"; cat \"$1\" > \"$3\"; } & exec timeout 60 \"$0\" $4 \"$2\" \"$3\"", twice},
        {"a pipe beside a file in workers", "exec timeout 60 \"$0\" $4 -j 2 <(cat \"$1\") \"$1\"", twice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CliRun run = RunScript(c.script, first, second);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Matches(run.out), c.expected) << run.err;
    }
    unlink(first.c_str());
    unlink(second.c_str());
}

}  // namespace
