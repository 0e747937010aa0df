// Where captures come from: pipes, process substitutions, standard input and named FIFOs are read as
// files are (each opened once, when its turn comes); a directory names the entries it skips; a capture
// without frames; with -j, the summary counts exactly the events that were written; every capture
// starts with no link armed.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "cli_support.h"
#include "doubles/capture_frames.h"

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

// Entries named like captures that are no regular files are skipped, each with a warning, and the
// rest is inspected.
TEST(CliCaptureInputs, ADirectoryNamesTheEntriesItSkips) {
    const std::string directory = ScratchPath("captures");
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    const std::vector<std::string> entries = {"a.pcap", "b.pcap", "c.pcap", "d.pcap"};
    ASSERT_EQ(symlink(kCapture.c_str(), (directory + "/a.pcap").c_str()), 0);
    ASSERT_EQ(symlink((directory + "/gone.pcap").c_str(), (directory + "/b.pcap").c_str()), 0);
    ASSERT_EQ(symlink((directory + "/c.pcap").c_str(), (directory + "/c.pcap").c_str()), 0);
    ASSERT_EQ(mkdir((directory + "/d.pcap").c_str(), 0700), 0);
    CliRun run =
        RunCli({"inspect", "-p", kExamples + "profile.xml", "--local-addr", "192.168.1.10", directory});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(SummaryValue(run.err, "frames"), "81") << run.err;
    for (const char* line : {"/b.pcap: warning: skipped, a dangling symbolic link",
                             "/c.pcap: warning: skipped, a loop of symbolic links",
                             "/d.pcap: warning: skipped, not a regular file (a directory, FIFO or device)"})
        EXPECT_NE(run.err.find("vorlane: " + directory + line + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("a.pcap"), std::string::npos) << run.err;
    rmdir((directory + "/d.pcap").c_str());
    for (const std::string& entry : entries) unlink((directory + "/" + entry).c_str());
    rmdir(directory.c_str());
}

// A capture of no frames: explain --all has nothing to explain (status 0), explain --packet 1 has no
// such frame, inspect counts none.
TEST(CliCaptureInputs, ACaptureWithoutFrames) {
    const std::string empty = ScratchPath("empty.pcap");
    // The pcap file header alone: microsecond magic, version 2.4, snapshot length 65535, Ethernet.
    WriteFile(empty, std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00", 8) + std::string(8, '\0') +
                         std::string("\xff\xff\x00\x00\x01\x00\x00\x00", 8));
    const std::vector<std::string> explain = {"explain", "-p",    kExamples + "profile.xml",
                                              "--app",   "x.exe", empty};
    std::vector<std::string> all = explain, first = explain;
    all.push_back("--all");
    first.insert(first.end(), {"--packet", "1"});
    CliRun run = RunCli(all);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vorlane: " + empty + ": warning: the capture holds no frame: nothing to explain\n");
    run = RunCli(first);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(empty + ": has no frame 1"), std::string::npos) << run.err;
    run = RunCli({"inspect", "-p", kExamples + "profile.xml", empty});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(SummaryValue(run.err, "frames"), "0") << run.err;
    unlink(empty.c_str());
}

// A capture that breaks off inside a record, read from a pipe on a worker thread beside a whole one:
// the frames before the break are inspected, their events written and counted, the break named.
TEST(CliCaptureInputs, ABrokenCaptureOnAWorkerIsCountedAsWritten) {
    const std::string script = "exec timeout 60 \"$0\" $4 -j 2 <(head -c -7 \"$1\") \"$1\"";
    CliRun run = RunScript(script, "", "");
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(": truncated capture after frame 80"), std::string::npos) << run.err;
    EXPECT_EQ(SummaryValue(run.err, "frames"), "161") << run.err;
    EXPECT_EQ(SummaryValue(run.err, "matches"), std::to_string(MatchEvents(run.out).size())) << run.err;
}

// Without --app or --app-map the profile's application-limited rules are warned about once, on
// threads as on one (worker processes used to warn once per capture).
TEST(CliCaptureInputs, WorkersWarnOnceAsOneThreadDoes) {
    auto warnings = [](const char* jobs) {
        CliRun run =
            RunCli({"inspect", "-p", kExamples + "profile.xml", "-j", jobs, kCapture, kCapture, kCapture});
        EXPECT_EQ(run.status, 0) << run.err;
        size_t count = 0;
        for (const std::string& line : SplitLines(run.err))
            count += line.find(": warning: ") != std::string::npos;
        return count;
    };
    EXPECT_EQ(warnings("1"), 1u);
    EXPECT_EQ(warnings("3"), 1u);
}

// The inspecting threads share one compiled rule set: whatever the number of threads, the events,
// messages and summary are those of one thread (the CI's ThreadSanitizer step runs this test).
TEST(CliConcurrency, ThreadsWriteWhatOneThreadWrites) {
    const std::string truncated = ScratchPath("truncated.pcap");
    const std::string bytes = ReadFile(kCapture);
    WriteFile(truncated, bytes.substr(0, bytes.size() - 7));
    auto inspect = [&](const char* jobs) {
        return RunCli({"inspect", "-p", kExamples + "profile.xml", "--local-addr", "192.168.1.10",
                       "--app-map", kExamples + "app-map.txt", "--rule-stats", "-j", jobs, kCapture,
                       truncated, kCapture, kCapture, kCapture, kCapture});
    };
    auto withoutTimes = [](const std::string& err) {
        std::string kept;
        for (const std::string& line : SplitLines(err))
            if (line.find("elapsed") != 0 && line.find("frames/s") != 0 && line.find("rules by time") != 0 &&
                line.find("  ") != 0)
                kept += line + "\n";
        return kept;
    };
    CliRun one = inspect("1");
    EXPECT_EQ(one.status, 1) << one.err;  // the truncated capture
    for (const char* jobs : {"2", "4"}) {
        SCOPED_TRACE(jobs);
        CliRun many = inspect(jobs);
        EXPECT_EQ(many.status, one.status) << many.err;
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(withoutTimes(many.err), withoutTimes(one.err));
    }
    unlink(truncated.c_str());
}

// Writes the example's frames whose numbers are in `numbers` (1-based) into a capture of their own.
void WriteExampleFrames(const std::set<uint32_t>& numbers, const std::string& path) {
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
    pcap_dumper_t* out = pcap_dump_open(dead, path.c_str());
    ASSERT_NE(out, nullptr) << pcap_geterr(dead);
    uint32_t number = 0;
    ForEachCaptureFrame(kCapture, [&](const pcap_pkthdr& header, const u_char* data) {
        if (numbers.count(++number) != 0) pcap_dump(reinterpret_cast<u_char*>(out), &header, data);
    });
    pcap_dump_close(out);
    pcap_close(dead);
}

// The example's PHP upload (frame 50) arms "Web shell command", which its frame 54 then matches. A
// capture that ends with the upload leaves nothing armed for the next one: the profile is compiled
// once, and each capture starts from the activation state of a fresh configuration.
TEST(CliCaptureInputs, EachCaptureStartsWithNoLinkArmed) {
    const std::string upload = ScratchPath("upload.pcap"), command = ScratchPath("command.pcap"),
                      both = ScratchPath("both.pcap");
    WriteExampleFrames({50}, upload);
    WriteExampleFrames({54}, command);
    WriteExampleFrames({50, 54}, both);
    auto shellCommands = [](const CliRun& run) {
        size_t count = 0;
        for (const nlohmann::ordered_json& event : MatchEvents(run.out))
            count += event["signature"] == "Web shell command" ? 1 : 0;
        return count;
    };
    const std::vector<std::string> inspect = {
        "inspect",      "-p",        kExamples + "profile.xml", "--local-addr",
        "192.168.1.10", "--app-map", kExamples + "app-map.txt"};
    auto run = [&](const std::vector<std::string>& more) {
        std::vector<std::string> arguments = inspect;
        arguments.insert(arguments.end(), more.begin(), more.end());
        return RunCli(arguments);
    };
    CliRun together = run({both});
    ASSERT_EQ(together.status, 0) << together.err;
    EXPECT_EQ(shellCommands(together), 1u) << together.out;
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        CliRun apart = run({"-j", jobs, upload, command, both});
        ASSERT_EQ(apart.status, 0) << apart.err;
        EXPECT_EQ(shellCommands(apart), 1u) << apart.out;  // in the third capture only
    }
    for (const std::string& path : {upload, command, both}) unlink(path.c_str());
}

}  // namespace
