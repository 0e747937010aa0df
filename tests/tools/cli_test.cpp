// The vorlane binary end to end: the example profile against the example capture (JSON Lines and
// text), the profile commands, every kind of bad input, and every shared public capture.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "doubles/capture_frames.h"

namespace {

// The file names are appended directly, so kExamples must end in a slash. Paths built here differ
// from the relative ones RunExample passes, which matters wherever output naming the capture is
// compared.
const std::string kProfile = kExamples + "profile.xml";
const std::string kCapture = kExamples + "example.pcap";
// Stops short of the capture, so that a test can append options and then one or more captures. The
// local address decides which frames count as outgoing.
const std::vector<std::string> kExampleRun = {
    "inspect", "-p", kProfile, "--local-addr", "192.168.1.10", "--app-map", kExamples + "app-map.txt"};

// The first vector is taken by value, so extending it leaves a shared base such as kExampleRun
// unchanged for the next test.
std::vector<std::string> With(std::vector<std::string> arguments, const std::vector<std::string>& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// Frames in a capture, as libpcap alone counts them.
uint64_t CountFrames(const std::string& path) {
    uint64_t frames = 0;
    ForEachCaptureFrame(path, [&frames](const pcap_pkthdr&, const u_char*) { ++frames; });
    return frames;
}

// Keeps output order and duplicates, so std::count on the result tells how often a rule fired.
// Each event must hold a string under "msg": the lookup is on a const object, which cannot insert
// a missing key.
std::vector<std::string> Messages(const std::string& jsonLines) {
    std::vector<std::string> messages;
    for (const nlohmann::ordered_json& event : MatchEvents(jsonLines)) messages.push_back(event["msg"]);
    return messages;
}

// The example run from the source directory, with the paths as the README gives them.
CliRun RunExample(const std::vector<std::string>& more) {
    // The paths stay relative because the output is compared with a checked-in file, and a record
    // can name its capture. An absolute path would make the result depend on where the source tree
    // lies.
    std::vector<std::string> arguments = {"inspect",      "-p",        "examples/profile.xml", "--local-addr",
                                          "192.168.1.10", "--app-map", "examples/app-map.txt"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    // The capture goes last, behind the caller's options, in the same order as the documented
    // command.
    arguments.push_back("examples/example.pcap");
    return RunProgram(kCliPath, arguments, VORLANE_SOURCE_DIR);
}

// expected/example.jsonl and example.eve.json are these runs' output, read line by line when they were
// made. After a change of the example profile or capture, review and regenerate them from the source
// directory: build/tools/vorlane inspect -p examples/profile.xml --local-addr 192.168.1.10 --app-map
// examples/app-map.txt [--format eve] examples/example.pcap
TEST(CliExample, InspectWritesTheExpectedEventsAndSummary) {
    CliRun run = RunExample({});
    ASSERT_EQ(run.status, 0) << run.err;
    // Compares the whole output as one string, so the order of records, the order of fields and
    // the final newline count too.
    EXPECT_EQ(run.out, ReadFile(kTestFiles + "expected/example.jsonl"));
    // The expected number comes from a separate count of the same file, while the matches, drops
    // and raw traffic below are fixed figures that must be changed along with the example profile
    // or capture.
    EXPECT_EQ(SummaryValue(run.err, "frames"), std::to_string(CountFrames(kCapture)));
    EXPECT_EQ(SummaryValue(run.err, "matches"), "30");
    EXPECT_EQ(SummaryValue(run.err, "drops"), "13");
    EXPECT_EQ(SummaryValue(run.err, "raw traffic"), "10");
    EXPECT_EQ(SummaryValue(run.err, "top messages"), "1  HTTP directory traversal");
    // Time and rate differ from run to run, so these two checks ask only that a value is there.
    EXPECT_NE(SummaryValue(run.err, "elapsed"), "");
    EXPECT_NE(SummaryValue(run.err, "frames/s"), "");
}

TEST(CliExample, EveFormatWritesTheExpectedAlertsAndAClosingStatsObject) {
    CliRun run = RunExample({"--format", "eve"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, ReadFile(kTestFiles + "expected/example.eve.json"));
}

TEST(CliExample, TextFormatHasOneRowPerRecordUnderAHeader) {
    // The JSON Lines run serves only to give the number of records the text run must show.
    CliRun json = RunCli(With(kExampleRun, {kCapture}));
    CliRun text = RunCli(With(kExampleRun, {"--format", "text", kCapture}));
    ASSERT_EQ(text.status, 0) << text.err;
    std::vector<std::string> rows = SplitLines(text.out);
    // The extra line is the header. With two JSON records, for example, the text must have three
    // lines.
    ASSERT_EQ(rows.size(), SplitLines(json.out).size() + 1);
    // Exactly one character stands before the first heading.
    EXPECT_EQ(rows[0].find("packet"), 1u);
    // The heading's offset is the expected start of the column: the first row's message must begin
    // at the same offset, which checks the alignment as well as the text.
    size_t msg = rows[0].find("msg");
    EXPECT_EQ(rows[1].find("HTTP directory traversal"), msg) << rows[1];
    EXPECT_NE(rows[2].find("raw traffic"), std::string::npos) << rows[2];
    // The second row is the raw traffic record of the same frame, with its direction, both
    // endpoints, its size and the fact that it was dropped.
    EXPECT_NE(rows[2].find("in   203.0.113.50:40000 -> 192.168.1.10:80  179 bytes, dropped"),
              std::string::npos)
        << rows[2];
}

TEST(CliExample, TextFormatEscapesTerminalControlsFromProfileAndTraffic) {
    std::string profile = ReadFile(kProfile);
    const std::string message = "msg = \"HTTP directory traversal\"";
    // Must hold before the replace below: with npos as its position, replace would throw
    // std::out_of_range instead of giving a readable failure.
    ASSERT_NE(profile.find(message), std::string::npos);
    // A hex escape in a C++ literal runs on as long as hex digits follow. Here the next characters
    // are "[", "]" and "t", so each escape ends after two digits and the profile receives the
    // single bytes 0x1b and 0x07.
    profile.replace(profile.find(message), message.size(), "msg = \"\x1b[2J\x1b]0;owned\x07traversal\"");
    const std::string profilePath = ScratchPath("escapes.xml"), mapPath = ScratchPath("escapes-map.txt");
    WriteFile(profilePath, profile);
    // The line with the control byte is put ahead of the normal map, which still gives the other
    // ports their applications.
    WriteFile(mapPath, "udp 161 snmpd\x1b[31m.exe\n" + ReadFile(kExamples + "app-map.txt"));
    CliRun run = RunCli({"inspect", "-p", profilePath, "--local-addr", "192.168.1.10", "--app-map", mapPath,
                         "--format", "text", kCapture});
    ASSERT_EQ(run.status, 0) << run.err;
    // No raw escape byte may reach either stream. The checks below then look for the visible form,
    // in which one byte becomes four characters: a backslash, "x" and two hex digits. Without
    // them, dropping the text altogether would pass.
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << "the summary's messages too";
    EXPECT_NE(run.out.find("\\x1b[2J\\x1b]0;owned\\x07traversal"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("snmpd\\x1b[31m.exe"), std::string::npos);
    // The summary on standard error lists messages as well, so it needs the same escaping as the
    // rows.
    EXPECT_NE(run.err.find("\\x1b[2J"), std::string::npos) << run.err;
    unlink(profilePath.c_str());
    unlink(mapPath.c_str());
}

TEST(CliExample, CheckedInCaptureIsWhatItsGeneratorWrites) {
    const std::string path = ScratchPath("example.pcap");
    CliRun run = RunProgram(kGeneratorPath, {path});
    ASSERT_EQ(run.status, 0) << run.err;
    // The comparison is made inside EXPECT_TRUE because EXPECT_EQ would print both binary files
    // when they differ.
    EXPECT_TRUE(ReadFile(path) == ReadFile(kCapture))
        << "regenerate examples/example.pcap with make_example_capture";
    unlink(path.c_str());
}

TEST(CliExample, DirectionAndApplicationDecideWhichRulesFire) {
    // Every frame received: the scan rules (local host sending) no longer fire.
    CliRun received = RunCli(With(kExampleRun, {"--direction", "in", kCapture}));
    ASSERT_EQ(received.status, 0) << received.err;
    std::vector<std::string> messages = Messages(received.out);
    // Exact counts, not mere presence: none for the scan, whose rule needs the local host as
    // sender, and one for the traversal, which shows that the run still matched something.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "TCP NULL scan"), 0);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "HTTP directory traversal"), 1);
    // Without the web servers' application names the application-limited web rules stay silent.
    CliRun foreign =
        RunCli({"inspect", "-p", kProfile, "--local-addr", "192.168.1.10", "--app", "python.exe", kCapture});
    ASSERT_EQ(foreign.status, 0) << foreign.err;
    messages = Messages(foreign.out);
    // The reverse of the first run: the single name given with --app covers the whole capture, so
    // the traversal rule falls silent, while the scan rule still fires once.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "HTTP directory traversal"), 0);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "TCP NULL scan"), 1);
    for (const nlohmann::ordered_json& event : MatchEvents(foreign.out))
        EXPECT_EQ(event["app"], "python.exe");
}

TEST(CliProfile, CheckReportsOkWithTheRuleCount) {
    CliRun run = RunCli({"check", kProfile});
    EXPECT_EQ(run.status, 0) << run.err;
    // The path is echoed as it was given, and 30 is the rule count of the example profile, which
    // the rules test below relies on too.
    EXPECT_EQ(run.out, kProfile + ": ok, 30 rules\n");
    EXPECT_EQ(run.err, "");
}

TEST(CliProfile, CheckShowsTheCompilerMessageAndTheOffendingLine) {
    // Two line numbers appear in the message. 12 counts lines of the XML file, while 3 counts
    // lines of the rule text, whose third line is the rule with the stray X, as the output of the
    // rules command for this profile shows.
    const std::string profile = kTestFiles + "profiles/syntax_error.xml";
    CliRun run = RunCli({"check", profile});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // the signature and the XML line of its element, then the line of the rule text
    EXPECT_EQ(run.err, "vorlane: " + profile +
                           ":12: signature \"Bad\" (22222222222222222222222222222222): rule text does not "
                           "compile: Error in word \"X \", In line 3: Invalid content format!\n"
                           "    3 | rule tcp, dest = $WEB, content = \"bad\" X, msg = \"bad\";\n");
}

TEST(CliProfile, MarkupInsideAConditionNeitherCutsItShortNorPassesUnseen) {
    // a comment: the rule keeps everything behind it
    CliRun rules = RunCli({"rules", kTestFiles + "profiles/commented.xml"});
    EXPECT_EQ(rules.status, 0) << rules.err;
    EXPECT_EQ(rules.out, "rule tcp, dest = (80), content = \"attack\", msg = \"attack\";\n");
    // an element: the profile is refused at the element
    const std::string profile = kTestFiles + "profiles/child_in_condition.xml";
    CliRun check = RunCli({"check", profile});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err,
              "vorlane: " + profile + ":10:53: child element <b> inside the text of <IdsTrafficCondition>\n");
}

TEST(CliProfile, CheckShowsTheImportFailureWithItsReasons) {
    const std::string profile = kTestFiles + "profiles/import_error.xml";
    CliRun run = RunCli({"check", profile});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    std::vector<std::string> lines = SplitLines(run.err);
    // Guards the access to lines[1] and back() below. The exact number of reasons is left open.
    ASSERT_GE(lines.size(), 2u) << run.err;
    // the line and element of the value that failed, with the library's innermost reason
    EXPECT_EQ(lines[0], "vorlane: " + profile +
                            ":8: signature \"Bad severity\" (11111111111111111111111111111111): profile "
                            "import failed: Severity=\"high\": import severity value faild in the ids");
    // The reasons run from the outermost to the innermost, so the last line repeats the one
    // already quoted at the end of the first. The texts are matched letter for letter, with the
    // spelling the program prints.
    EXPECT_EQ(lines[1], "    because: fail to import IdsGlobal group from profile");
    EXPECT_EQ(lines.back(), "    because: import severity value faild in the ids");
}

TEST(CliProfile, RulesPrintsTheRuleTextAndDumpTheLibrarysDump) {
    // The profile that check refuses is used on purpose: rules prints the text without compiling
    // it, so the status is 0 and the bad rule appears unchanged.
    CliRun rules = RunCli({"rules", kTestFiles + "profiles/syntax_error.xml"});
    EXPECT_EQ(rules.status, 0) << rules.err;
    EXPECT_EQ(rules.out,
              "var WEB=(80)\n"
              ";rule tcp, dest = $WEB, content = \"good\", msg = \"good\";\n"
              "rule tcp, dest = $WEB, content = \"bad\" X, msg = \"bad\";\n");
    CliRun example = RunCli({"rules", kProfile});
    EXPECT_EQ(example.status, 0) << example.err;
    EXPECT_EQ(std::count(example.out.begin(), example.out.end(), '\n'), 30 + 4)
        << "30 rules, 4 enabled macros";
    CliRun dump = RunCli({"dump", kProfile});
    EXPECT_EQ(dump.status, 0) << dump.err;
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // same idiom is used further down.
    EXPECT_EQ(dump.out.rfind("====== Ids Profile Dump ======\nIds Version = 1.1.0\n", 0), 0u) << dump.out;
    EXPECT_NE(dump.out.find("HTTP directory traversal"), std::string::npos);
}

TEST(CliUsage, HelpOnEveryCommandAndVersion) {
    for (const char* command : {"inspect", "live", "check", "rules", "dump"}) {
        SCOPED_TRACE(command);
        // No profile or capture is given, although the commands otherwise ask for one: help has to
        // be answered before required options are checked.
        CliRun run = RunCli({command, "--help"});
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find(std::string("Usage: vorlane ") + command), std::string::npos) << run.out;
    }
    CliRun help = RunCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("inspect"), std::string::npos);
    CliRun version = RunCli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "vorlane 1.0.0\n");
}

// Every bad input: one line on standard error naming the file (or option) and the problem, a non-zero
// exit status, nothing on standard output.
TEST(CliBadInput, OneClearLineAndANonZeroStatus) {
    // Only the path is made, and nothing is written there, so the same name serves as a missing
    // capture, profile, map and list.
    const std::string missing = ScratchPath("missing.pcap");
    const std::string badMap = ScratchPath("bad-map.txt");
    WriteFile(badMap, "tcp 80 httpd.exe\nsctp 9 x.exe\n");
    const std::string malformed = kTestFiles + "profiles/malformed.xml";
    const std::string importError = kTestFiles + "profiles/import_error.xml";
    const std::string syntaxError = kTestFiles + "profiles/syntax_error.xml";
    // Some cases also fix the order of checks. "app and app map" passes a map that would fail with
    // status 1 if read, so its status 2 shows the options were judged first. Likewise the bad
    // address for live must be reported rather than the interface that does not exist. The
    // /dev/zero cases never reach an end of file, so the size limit has to act during reading.
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        // A part of the expected line, not all of it: the program may add a reason or a pointer to
        // the help behind it.
        std::string error;
        // 1 when a file cannot be read, accepted or written, 2 when the command line itself is
        // wrong.
        int status;
    } cases[] = {
        {"missing capture", {"inspect", "-p", kProfile, missing}, missing + ": No such file or directory", 1},
        {"directory without captures",
         {"inspect", "-p", kProfile, kTestFiles + "profiles"},
         kTestFiles + "profiles: no pcap or pcapng files",
         1},
        {"capture is no capture",
         {"inspect", "-p", kProfile, kProfile},
         kProfile + ": not a pcap or pcapng capture",
         1},
        {"missing profile",
         {"inspect", "-p", missing, kCapture},
         "cannot read profile file '" + missing + "'",
         1},
        {"profile is a directory", {"check", kExamples}, kExamples + ": is a directory", 1},
        {"malformed profile", {"inspect", "-p", malformed, kCapture}, malformed + ":5:3: malformed XML", 1},
        {"profile fails import",
         {"inspect", "-p", importError, kCapture},
         importError +
             ":8: signature \"Bad severity\" (11111111111111111111111111111111): profile import failed",
         1},
        {"profile fails compile",
         {"inspect", "-p", syntaxError, kCapture},
         syntaxError +
             ":12: signature \"Bad\" (22222222222222222222222222222222): rule text does not compile",
         1},
        {"malformed profile for rules", {"rules", malformed}, malformed + ":5:3: malformed XML", 1},
        {"missing profile for dump", {"dump", missing}, "cannot read profile file '" + missing + "'", 1},
        {"missing application map",
         {"inspect", "-p", kProfile, "--app-map", missing, kCapture},
         missing + ": No such file or directory",
         1},
        {"bad application map",
         {"inspect", "-p", kProfile, "--app-map", badMap, kCapture},
         badMap + ": line 2: unknown protocol \"sctp\"",
         1},
        {"bad local address",
         {"inspect", "-p", kProfile, "--local-addr", "10.0.0.300", kCapture},
         "--local-addr: not an IPv4 or IPv6 address: \"10.0.0.300\" (see 'vorlane inspect --help')",
         2},
        {"bad local address for live",
         {"live", "-p", kProfile, "-i", "no-such-interface", "--local-addr", "999.1.1.1"},
         "--local-addr: not an IPv4 or IPv6 address: \"999.1.1.1\"",
         2},
        {"explain's capture twice",
         {"explain", "-p", kProfile, "--packet", "1", "-r", kCapture, kCapture},
         "give the capture once: CAPTURE or -r CAPTURE",
         2},
        {"explain without a capture",
         {"explain", "-p", kProfile, "--packet", "1"},
         "a capture is required: CAPTURE or -r CAPTURE",
         2},
        {"check's profile twice", {"check", "-p", kProfile, kProfile}, "give the profile once", 2},
        {"rules without a profile", {"rules"}, "a profile is required: PROFILE or -p PROFILE", 2},
        {"unknown option", {"inspect", "-p", kProfile, "--colour", kCapture}, "--colour", 2},
        {"unknown command", {"replay", kCapture}, "unknown command 'replay'", 2},
        {"no profile", {"inspect", kCapture}, "--profile is required", 2},
        {"no capture",
         {"inspect", "-p", kProfile},
         "a capture or --pcap-list is required (see 'vorlane inspect --help')",
         2},
        {"bad format", {"inspect", "-p", kProfile, "--format", "xml", kCapture}, "--format", 2},
        {"unknown option beside a missing one",
         {"inspect", "--no-such-option", kCapture},
         "unknown option --no-such-option (see 'vorlane inspect --help')",
         2},
        {"option error points at the command's help",
         {"live", "-p", kProfile},
         "(see 'vorlane live --help')",
         2},
        {"application map without end",
         {"inspect", "-p", kProfile, "--app-map", "/dev/zero", kCapture},
         "/dev/zero: is larger than the input limit of 256 MB (--max-input-size)",
         1},
        {"profile without end",
         {"check", "/dev/zero"},
         "/dev/zero: is larger than the input limit of 256 MB",
         1},
        {"profile over the limit",
         {"check", "--max-input-size", "1K", kProfile},
         kProfile + ": is larger than the input limit of 1 KB",
         1},
        {"capture list over the limit",
         {"inspect", "-p", kProfile, "--max-input-size", "1", "--pcap-list", kProfile},
         kProfile + ": is larger than the input limit of 1 bytes",
         1},
        {"missing capture list",
         {"inspect", "-p", kProfile, "--pcap-list", missing},
         missing + ": cannot read the capture list: No such file or directory",
         1},
        {"standard input twice",
         {"inspect", "-p", kProfile, "-", "-"},
         "standard input (-) can be read only once (see 'vorlane inspect --help')",
         2},
        {"standard input twice through -r",
         {"inspect", "-p", kProfile, "-r", "-", "-"},
         "standard input (-) can be read only once",
         2},
        {"bad size", {"check", "--max-input-size", "lots", kProfile}, "not a size: lots", 2},
        {"unwritable statistics",
         {"inspect", "-p", kProfile, "--stats", "/nonexistent/stats.json", kCapture},
         "/nonexistent/stats.json: cannot write the statistics file",
         1},
        {"unwritable match capture",
         {"inspect", "-p", kProfile, "--write-matches", "/nonexistent/m.pcap", kCapture},
         "/nonexistent/m.pcap: ",
         1},
        {"app and app map",
         {"inspect", "-p", kProfile, "--app", "a", "--app-map", badMap, kCapture},
         "excludes",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CliRun run = RunCli(c.arguments);
        // Checked apart from the status, so that a crash is reported as one and not just as an
        // unexpected number.
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        std::vector<std::string> lines = SplitLines(run.err);
        // Holds for inspect on the import and syntax error profiles too, where check prints
        // further lines. It is an ASSERT because lines[0] is read next, so a failure ends the test
        // and skips the remaining cases.
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(lines[0].rfind("vorlane: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.error), std::string::npos) << lines[0];
    }
    unlink(badMap.c_str());
}

// The forms Snort and Suricata users type give the run of the plain form: -r for a capture, -p for
// the profile of check, rules and dump.
TEST(CliHabits, TheirFormsGiveThePlainFormsRun) {
    // The same bytes under a second name, for the runs that take two captures.
    const std::string twin = ScratchPath("twin.pcap");
    WriteFile(twin, ReadFile(kCapture));
    const std::string syntaxError = kTestFiles + "profiles/syntax_error.xml";
    // Each pair holds two spellings of one command. The third mixes -r with a plain capture, and
    // the order of the files must survive.
    const struct {
        std::vector<std::string> habit, plain;
    } cases[] = {
        {With(kExampleRun, {"-r", kCapture}), With(kExampleRun, {kCapture})},
        {With(kExampleRun, {"-r", kCapture, "-r", twin}), With(kExampleRun, {kCapture, twin})},
        {With(kExampleRun, {"-r", kCapture, twin}), With(kExampleRun, {kCapture, twin})},
        {{"explain", "-p", kProfile, "--packet", "10", "-r", kCapture},
         {"explain", "-p", kProfile, "--packet", "10", kCapture}},
        {{"check", "-p", kProfile}, {"check", kProfile}},
        {{"check", "--profile", syntaxError, "--format", "jsonl"},
         {"check", syntaxError, "--format", "jsonl"}},
        {{"rules", "-p", kProfile}, {"rules", kProfile}},
        {{"dump", "-p", kProfile}, {"dump", kProfile}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.habit));
        CliRun habit = RunCli(c.habit), plain = RunCli(c.plain);
        // The plain form must not be a usage error itself, or two equal refusals would pass.
        // Status 1 is allowed, since check on the syntax error profile is one of the pairs.
        EXPECT_LT(plain.status, 2) << plain.err;
        EXPECT_EQ(habit.status, plain.status) << habit.err;
        // Standard error is left out of the comparison: the summary of inspect holds times that
        // change with each run.
        EXPECT_EQ(habit.out, plain.out);
        // Keeps two empty or nearly empty outputs from counting as agreement.
        EXPECT_GT(plain.out.size(), 10u);
    }
    unlink(twin.c_str());
}

TEST(CliHabits, StatsToStandardOutputFollowTheEvents) {
    const std::string statsPath = ScratchPath("stats.json");
    // With the statistics sent to a file, standard output holds the events alone, and that text is
    // the prefix expected of the second run.
    CliRun toFile = RunCli(With(kExampleRun, {"--stats", statsPath, kCapture}));
    CliRun toOutput = RunCli(With(kExampleRun, {"--stats", "-", kCapture}));
    ASSERT_EQ(toOutput.status, 0) << toOutput.err;
    ASSERT_EQ(toOutput.out.rfind(toFile.out, 0), 0u) << "the events first, as without --stats";
    // Parses everything behind the events. The parser throws on trailing text, so exactly one JSON
    // value may follow.
    nlohmann::json written = nlohmann::json::parse(toOutput.out.substr(toFile.out.size()));
    nlohmann::json filed = nlohmann::json::parse(ReadFile(statsPath));
    // The loop goes over pointers so that the fields are erased from the objects themselves. Both
    // fields depend on the running time, and the rest must be equal.
    for (nlohmann::json* stats : {&written, &filed}) {
        stats->erase("elapsed_seconds");
        stats->erase("frames_per_second");
    }
    EXPECT_EQ(written, filed);
    EXPECT_EQ(written["frames"], 81);
    // With "-" the program must not create a file of that name, so stat has to fail for it in the
    // test's working directory.
    struct stat info {};
    EXPECT_NE(stat("-", &info), 0) << "no file named -";
    unlink(statsPath.c_str());
}

// Runs the CLI as an unprivileged user: as itself, or as nobody (uid and gid 65534, no supplementary
// groups) when the test runs as root, who reads every file.
CliRun RunCliUnprivileged(const std::vector<std::string>& arguments) {
    if (geteuid() != 0) return RunCli(arguments);
    // The group and the supplementary groups are changed along with the user, because a group kept
    // from root could still open the file. The program and its arguments follow setpriv's own
    // options.
    std::vector<std::string> argv = {"--reuid=65534", "--regid=65534", "--clear-groups", kCliPath};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram("setpriv", argv);
}

TEST(CliBadInput, UnreadableFiles) {
    const std::string capture = ScratchPath("unreadable.pcap");
    WriteFile(capture, ReadFile(kCapture));
    chmod(capture.c_str(), 0644);
    // A control run on the readable file. It shows that the unprivileged user can reach the
    // program, the profile and the scratch directory, so the failure after the second chmod comes
    // from the file's mode alone.
    CliRun readable = RunCliUnprivileged({"inspect", "-p", kProfile, capture});
    ASSERT_EQ(readable.status, 0) << "the unprivileged user cannot run the CLI: " << readable.err;
    // Mode 0 shuts out the owner as well, which matters when the test runs without root and owns
    // the file.
    chmod(capture.c_str(), 0);
    CliRun run = RunCliUnprivileged({"inspect", "-p", kProfile, capture});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vorlane: " + capture + ": Permission denied\n");
    // The file is a capture and not a profile, but it cannot be opened, so the permission error
    // must come before any complaint about its content.
    CliRun check = RunCliUnprivileged({"check", capture});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.err.find("Permission denied"), std::string::npos) << check.err;
    // Removing a file needs rights on its directory, not on the file, so mode 0 does not get in
    // the way.
    unlink(capture.c_str());
}

TEST(CliBadInput, TruncatedCaptureProcessesEveryCompleteFrameThenReportsTheTruncation) {
    const std::string bytes = ReadFile(kCapture);
    const std::string truncated = ScratchPath("truncated.pcap");
    // Frame sizes: walk the records to cut inside the 12th frame's data.
    size_t offset = 24;
    // Starts behind the 24-byte pcap file header. After 11 rounds the offset stands at the record
    // header of frame 12.
    for (int frame = 0; frame < 11; ++frame) {
        // The captured length is at byte 8 of the 16-byte record header. Only its two low bytes
        // are read, low byte first, so the capture must be little-endian with frames under 65536
        // bytes: 0xB3 0x00 gives 179. The casts to uint8_t keep bytes above 0x7F from turning
        // negative.
        uint32_t caplen = static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + 8]) |
                                                static_cast<uint8_t>(bytes[offset + 9]) << 8);
        offset += 16 + caplen;
    }
    // Keeps the whole record header of frame 12 and 10 bytes of its data, so the header promises
    // more than the file holds.
    WriteFile(truncated, bytes.substr(0, offset + 16 + 10));
    CliRun run = RunCli(With(kExampleRun, {truncated}));
    EXPECT_FALSE(run.crashed);
    // The truncation makes the run fail, yet the events found before it must still be written.
    EXPECT_EQ(run.status, 1);
    // The events of frames 1 to 11 (frame 10 holds the first attack), complete lines only.
    std::vector<std::string> expected = SplitLines(ReadFile(kTestFiles + "expected/example.jsonl"));
    std::vector<std::string> lines = SplitLines(run.out);
    // Frame 10 gives two records, the match and its raw traffic, and no other frame up to 11 gives
    // one.
    ASSERT_EQ(lines.size(), 2u) << run.out;
    // The expected file was made with another capture path, so that field is removed on both
    // sides. ordered_json keeps the fields in their order, so the dumped text still compares the
    // order too.
    auto withoutCapture = [](const std::string& line) {
        nlohmann::ordered_json record = nlohmann::ordered_json::parse(line);
        record.erase("capture");
        return record.dump();
    };
    EXPECT_EQ(withoutCapture(lines[0]), withoutCapture(expected[0]));
    // Compared as it stands, without removing a field.
    EXPECT_EQ(lines[1], expected[1]);
    // Ends in a newline, so the last record was written out whole before the program gave up.
    EXPECT_EQ(run.out.back(), '\n');
    EXPECT_NE(run.err.find("vorlane: " + truncated + ": truncated capture after frame 11: "),
              std::string::npos)
        << run.err;
    // The frame that was cut is not counted.
    EXPECT_EQ(SummaryValue(run.err, "frames"), "11");
    unlink(truncated.c_str());
}

// The example profile over every shared public capture: no crash, every frame seen, valid output.
TEST(CliSharedCaptures, EveryCaptureIsReadCompletely) {
    DIR* directory = opendir(kSharedCaptures.c_str());
    ASSERT_NE(directory, nullptr) << kSharedCaptures << " is absent (set VORLANE_CAPTURES_DIR)";
    std::vector<std::string> captures;
    while (dirent* entry = readdir(directory)) {
        // Copied into a string because a later readdir may overwrite the entry.
        std::string name = entry->d_name;
        // The size test comes first because the subtraction would wrap round for a shorter name.
        // It also leaves out a file called just ".pcap".
        if (name.size() > 5 && name.substr(name.size() - 5) == ".pcap") captures.push_back(name);
    }
    closedir(directory);
    // readdir gives no fixed order, and sorting makes the sequence the same from run to run.
    std::sort(captures.begin(), captures.end());
    // With an empty directory the loop below would check nothing and the test would pass.
    ASSERT_FALSE(captures.empty());
    for (const std::string& name : captures) {
        SCOPED_TRACE(name);
        const std::string path = kSharedCaptures + "/" + name;
        CliRun run = RunCli({"inspect", "-p", kProfile, "--local-addr", "192.168.1.10", path});
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.status, 0) << run.err;
        // The expected number is counted by libpcap for each file, so a new capture needs no
        // figure here.
        EXPECT_EQ(SummaryValue(run.err, "frames"), std::to_string(CountFrames(path)));
        for (const std::string& line : SplitLines(run.out)) {
            // accept returns false on bad JSON where parse would throw, so a faulty line is
            // reported and the remaining lines and captures are still checked.
            EXPECT_TRUE(nlohmann::json::accept(line)) << line;
        }
    }
}

}  // namespace
