// vorlane: the command-line host of the Vorlane library. It parses the command line, runs the command
// and supplies the library's tick count (VorlaneHostTickCount) from the traffic being inspected.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "tools/cli_options.h"
#include "tools/commands.h"
#include "tools/explain.h"
#include "tools/library_output.h"
#include "tools/profile.h"
#include "tools/profile_check.h"
#include "tools/replay_clock.h"
#include "vorlane/host_clock.h"

// Looked up by the library at run time: its clock follows the capture time of the current frame.
extern "C" __attribute__((visibility("default"))) uint32_t VorlaneHostTickCount(void) {
    // The lookup goes by name, so the function needs C linkage, which leaves the name unmangled,
    // and default visibility, which a build with hidden symbols would otherwise take away.
    return ReplayTickCount();
}

namespace {

// The subcommand the command line names, or null.
CLI::App* NamedCommand(CLI::App& app, int argc, char** argv) {
    // Only the first word counts. With an option in front, as in "vorlane --version", no command
    // is named and main leaves the line to the parser.
    if (argc < 2 || argv[1][0] == '-') return nullptr;
    try {
        // CLI11 throws for a name it does not know; the handler turns that into null, which main
        // reports as an unknown command.
        return app.get_subcommand(argv[1]);
    } catch (const CLI::OptionNotFound&) {
        return nullptr;
    }
}

// The first word that looks like an option and is none of the command's: the parser reports a missing
// required option before an unknown one, which hides the real mistake.
std::string UnknownOption(CLI::App* command, int argc, char** argv) {
    // Word 0 is the program and word 1 the command that NamedCommand found, so the options start
    // at 2.
    for (int i = 2; i < argc; ++i) {
        std::string word = argv[i];
        // Everything after "--" is positional, even when it starts with a dash.
        if (word == "--") break;
        // A lone "-" stands for standard input and "-5" is a negative number, so neither counts as
        // an option.
        if (word.size() < 2 || word[0] != '-' || (word[1] >= '0' && word[1] <= '9')) continue;
        // "--format=jsonl" is looked up as "--format"; without a '=' find gives npos and the whole
        // word stays.
        std::string name = word.substr(0, word.find('='));
        // A short option may carry its value in the same word: "-j4" is looked up as "-j", while
        // "--jobs" has a second dash and stays whole.
        if (name.size() > 2 && name[1] != '-') name = name.substr(0, 2);  // -pFILE
        if (command->get_option_no_throw(name) == nullptr) return name;
    }
    // An empty result makes main keep the parser's own message.
    return "";
}

// live and guard: how long one socket-owner lookup may search.
void AddOwnerBudgetOption(CLI::App* command, uint32_t* milliseconds) {
    // Without the option the variable keeps the value it came with. The default in the help is
    // only text, so it has to be kept in step with the initial value in the option structs.
    command
        ->add_option(
            "--owner-budget", *milliseconds,
            "Milliseconds one owner lookup may spend before the frame goes without a name (default 5)")
        ->type_name("MS")
        ->check(CLI::Range(0u, 1000u));
}

// The profile of check, rules and dump: a PROFILE argument, or -p PROFILE as the traffic commands take it.
void AddProfileArgument(CLI::App* command, std::string* positional, std::string* option) {
    // The parser sees two independent options and requires neither. They write to different
    // strings so that main can tell "both given" from "none given" and reject each.
    CLI::Option* argument =
        command->add_option("profile", *positional, "Profile (XML)")->type_name("PROFILE");
    (void)argument;
    command->add_option("-p,--profile", *option, "Profile (XML), as the PROFILE argument is")
        ->type_name("PROFILE");
}

#ifdef VORLANE_WITH_GUARD
// What the guard options are parsed into. CLI11 keeps references to these fields and writes them
// during the parse, so the object must stay in place until then. The queue fields hold the raw
// input, which CollectQueues merges into options.queues and options.outQueue.
struct GuardCommand {
    CLI::App* command = nullptr;
    GuardOptions options;
    std::vector<uint16_t> queues;
    std::string balance;  // "A:B"
    std::optional<uint16_t> outQueue;
    bool byHook = false;
};

// Registers the guard command and stores its handle, which main needs to add the input limit and
// to ask whether guard was chosen.
void AddGuardOptions(CLI::App* app, GuardCommand* guard) {
    guard->command = app->add_subcommand(
        "guard", "Enforce the verdicts on netfilter queues (Linux; drop: NF_DROP, else NF_ACCEPT)");
    CLI::App* command = guard->command;
    AddTrafficOptions(command, &guard->options.traffic);
    // AddTrafficOptions has to run first: get_option throws when no option of that name exists.
    command->remove_option(command->get_option("--direction"));  // it comes from the hook or queue
    // One value per occurrence: "--queue 1 --queue 2" binds both, while a second word after
    // "--queue 1" is not taken as another queue.
    command->add_option("--queue", guard->queues, "Netfilter queue number to bind (repeatable)")
        ->type_name("N")
        ->allow_extra_args(false);
    // Kept as text here; CollectQueues parses it and reports a malformed range.
    command->add_option("--queue-balance", guard->balance, "A range of queues A:B, as the rule balances them")
        ->type_name("A:B");
    CLI::Option* byHook =
        command->add_flag("--direction-by-hook", guard->byHook,
                          "Direction from the hook: local-out and post-routing are sent (the default)");
    // The hook and a dedicated outgoing queue are two ways to tell the direction, so giving both
    // is a parse error.
    command
        ->add_option("--out-queue", guard->outQueue, "The queue of outgoing packets; all others are received")
        ->type_name("N")
        ->excludes(byHook);
    command->add_flag("--fail-open", guard->options.failOpen,
                      "Let the kernel accept packets while a queue is full");
    command->add_option("--queue-length", guard->options.queueLength, "Packets a queue holds at most")
        ->type_name("N")
        ->check(CLI::Range(1u, 1000000u));
    AddOwnerBudgetOption(command, &guard->options.ownerBudgetMs);
    command->add_option("--workers", guard->options.workers, "Worker threads, one per queue")
        ->type_name("N")
        ->check(CLI::Range(1u, 64u));
    command
        ->add_option("--block-seconds", guard->options.blockSeconds,
                     "A flow blocked by a drop stays blocked until it has been quiet this long (default 60)")
        ->type_name("S")
        ->check(CLI::Range(1u, 86400u));
    command
        ->add_option("--block-flows", guard->options.blockFlows,
                     "Blocked flows held at most (default 65536; 0: drops block no flow)")
        ->type_name("N")
        ->check(CLI::Range(0u, 16777216u));
    command->add_flag(
        "--reject", guard->options.reject,
        "Answer a dropped TCP packet with resets to both ends, a UDP one with port unreachable");
    // The directory has to exist already, or the parse fails.
    command->add_option("-l,--log-dir", guard->options.logDir, "Write the events and statistics into DIR")
        ->type_name("DIR")
        ->check(CLI::ExistingDirectory);
}

// The queues from --queue, --queue-balance and --out-queue, each once; false with *error.
bool CollectQueues(GuardCommand* guard, std::string* error) {
    // The list is assigned, not appended to, so the result depends only on the raw fields and a
    // second call gives the same queues.
    std::vector<uint16_t>& queues = guard->options.queues;
    queues = guard->queues;
    if (!guard->balance.empty()) {
        unsigned first = 0, last = 0;
        char tail = 0;
        // The extra %c catches trailing text: "2:4" converts two fields and passes, "2:4x"
        // converts three and "2" only one, and both of those are refused.
        if (std::sscanf(guard->balance.c_str(), "%u:%u%c", &first, &last, &tail) != 2 || first > last ||
            last > 65535) {
            *error = "--queue-balance: expected A:B with A <= B <= 65535, got \"" + guard->balance + "\"";
            return false;
        }
        // The counter is wider than a queue number on purpose: with B = 65535 the loop ends when
        // it reaches 65536, a value uint16_t cannot hold.
        for (unsigned queue = first; queue <= last; ++queue) queues.push_back(static_cast<uint16_t>(queue));
    }
    // The outgoing queue is kept on its own, to tell sent packets from received ones, and also
    // joins the list so that it gets bound like the others.
    guard->options.outQueue = guard->outQueue;
    if (guard->outQueue) queues.push_back(*guard->outQueue);
    // std::unique drops only neighbouring duplicates, so the sort has to come first. "--queue 3
    // --queue-balance 2:4" collects 3, 2, 3, 4 and ends as 2, 3, 4.
    std::sort(queues.begin(), queues.end());
    queues.erase(std::unique(queues.begin(), queues.end()), queues.end());
    if (queues.empty()) {
        *error = "guard needs a queue: --queue N, --queue-balance A:B or --out-queue N";
        return false;
    }
    return true;
}
#endif

}  // namespace

// A run that exhausts memory ends with one line instead of an uncaught exception.
int main(int argc, char** argv) try {
    // The parser stores pointers to the variables bound below, so they all live in main and
    // outlast the parse.
    CLI::App app{"vorlane: run a Vorlane profile against network traffic", "vorlane"};
    app.set_version_flag("--version", std::string("vorlane ") + VORLANE_VERSION);
    // Exactly one command per run. The chain of parsed() tests at the end relies on it: what no
    // test has claimed must be dump.
    app.require_subcommand(1);

    InspectOptions inspect;
    CLI::App* inspectCommand = app.add_subcommand("inspect", "Inspect capture files (pcap or pcapng)");
    AddTrafficOptions(inspectCommand, &inspect.traffic);
    inspectCommand
        ->add_option(
            "captures", inspect.captures,
            "Capture files, directories (their pcap and pcapng files in name order), or - (standard input)")
        ->type_name("CAPTURE");
    // Kept apart from the CAPTURE arguments because the parser does not record how the two were
    // mixed; after the parse they are put in front.
    std::vector<std::string> readCaptures;
    inspectCommand
        ->add_option("-r", readCaptures,
                     "A capture to read, as a CAPTURE argument is (repeatable; read first)")
        ->type_name("CAPTURE")
        ->allow_extra_args(false);
    inspectCommand->add_option("--pcap-list", inspect.pcapList, "File naming one capture per line")
        ->type_name("FILE");
    inspectCommand->add_option("-j,--jobs", inspect.jobs, "Inspect N captures at once on N threads")
        ->type_name("N")
        ->check(CLI::Range(1u, 256u));

    LiveOptions live;
    CLI::App* liveCommand =
        app.add_subcommand("live", "Inspect live traffic of an interface (reported, not enforced)");
    AddTrafficOptions(liveCommand, &live.traffic);
    liveCommand->add_option("-i,--interface", live.interfaceName, "Interface to capture on")
        ->required()
        ->type_name("INTERFACE");
    liveCommand->add_option("--filter", live.filter, "BPF filter")->type_name("BPF");
    liveCommand->add_option("--count", live.count, "Stop after N frames")
        ->type_name("N")
        ->check(NonNegative());
    liveCommand->add_option("--seconds", live.seconds, "Stop after S seconds")
        ->type_name("S")
        ->check(NonNegative());
    AddOwnerBudgetOption(liveCommand, &live.ownerBudgetMs);

    // One variable serves every command, since only one command is parsed per run. It starts at
    // the current limit, so leaving the option out changes nothing.
    uint64_t inputLimit = CProfile::InputLimit();
    AddInputLimitOption(inspectCommand, &inputLimit);
    AddInputLimitOption(liveCommand, &inputLimit);
#ifdef VORLANE_WITH_GUARD
    GuardCommand guard;
    AddGuardOptions(&app, &guard);
    AddInputLimitOption(guard.command, &inputLimit);
#endif

    ExplainOptions explain;
    CLI::App* explainCommand = app.add_subcommand(
        "explain",
        "Replay a capture as inspect does and explain a frame: the rules tried and why each failed");
    AddTrafficOptions(explainCommand, &explain.traffic);
    // the replay's own reports are not written: the output options of inspect do not apply
    for (const char* name : {"--format", "--stats", "--rule-stats", "--write-matches"}) {
        // The lookup that does not throw gives null for a name AddTrafficOptions never added, and
        // that name is then skipped.
        if (CLI::Option* option = explainCommand->get_option_no_throw(name); option != nullptr)
            explainCommand->remove_option(option);
    }
    // This can only be added after the loop above removed the inherited --format: CLI11 throws
    // when a command gets the same option name twice.
    explainCommand->add_option("--format", explain.format, "Output format: text (default) or jsonl")
        ->check(CLI::IsMember({"text", "jsonl"}));
    // Numbers start at 1 and the check refuses 0, which leaves 0 free to mean "not given" in the
    // test before RunExplain.
    CLI::Option* packetOption =
        explainCommand->add_option("--packet", explain.packet, "The frame to explain (1-based)")
            ->type_name("N")
            ->check(CLI::PositiveNumber);
    explainCommand->add_flag("--all", explain.all, "Explain every frame")->excludes(packetOption);
    explainCommand->add_flag("--plain", explain.plain,
                             "Trace the plain walk, every candidate tried, instead of the prefiltered one");
    explainCommand->add_option("--rule", explain.rule, "Also say why this rule (Id or name) did not fire")
        ->type_name("ID|NAME");
    // A separate string, so that a capture given both ways is noticed instead of one silently
    // replacing the other.
    std::string explainRead;
    explainCommand->add_option("capture", explain.capture, "Capture file")->type_name("CAPTURE");
    explainCommand->add_option("-r", explainRead, "The capture file, as the CAPTURE argument is")
        ->type_name("CAPTURE");
    AddInputLimitOption(explainCommand, &inputLimit);

    std::string profile, profileOption;
    CheckOptions check;
    CLI::App* checkCommand = app.add_subcommand(
        "check", "Import and compile a profile; its warnings, then 'ok' and the rule count");
    checkCommand->add_flag("--strict", check.strict, "Exit with status 1 when there are warnings");
    checkCommand->add_option("--format", check.format, "Output format: text (default) or jsonl")
        ->check(CLI::IsMember({"text", "jsonl"}));
    CLI::App* rulesCommand = app.add_subcommand("rules", "Print the rule text a profile compiles to");
    CLI::App* dumpCommand = app.add_subcommand("dump", "Print the library's dump of a profile");
    // All three commands write to the same two strings, which is fine because a run parses only
    // one of them.
    for (CLI::App* command : {checkCommand, rulesCommand, dumpCommand}) {
        AddProfileArgument(command, &profile, &profileOption);
        AddInputLimitOption(command, &inputLimit);
    }

    // An unknown word where the command belongs is named as such (the parser would only say that a
    // command is missing).
    CLI::App* named = NamedCommand(app, argc, argv);
    // Every command must be registered by this point, or a valid name would be refused as unknown.
    if (argc > 1 && argv[1][0] != '-' && named == nullptr) {
        PrintError({std::string("unknown command '") + argv[1] + "' (see 'vorlane --help')", {}});
        return kExitUsage;
    }
    // The hint leads to the closest help: "vorlane check --help" once check is recognised, the
    // general help otherwise.
    const std::string help = named != nullptr ? "vorlane " + named->get_name() + " --help" : "vorlane --help";

    try {
        // Help and version requests arrive as exceptions too, and their classes derive from
        // ParseError. Their handlers must stay ahead of the general one, or "--help" would end as
        // a usage error; app.exit prints the text and gives the status.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& request) {
        return app.exit(request);
    } catch (const CLI::CallForAllHelp& request) {
        return app.exit(request);
    } catch (const CLI::CallForVersion& request) {
        return app.exit(request);
    } catch (const CLI::ParseError& failure) {
        // The hint is appended to the message, so trailing newlines are removed to keep both on
        // one line.
        std::string message = failure.what();
        while (!message.empty() && message.back() == '\n') message.pop_back();
        // Example: "vorlane live --intrface eth0" makes the parser complain that --interface is
        // required; UnknownOption finds "--intrface", and that is reported instead. Other parse
        // errors keep their own text.
        if (named != nullptr && dynamic_cast<const CLI::RequiredError*>(&failure) != nullptr) {
            if (std::string unknown = UnknownOption(named, argc, argv); !unknown.empty())
                message = "unknown option " + unknown;
        }
        PrintError({message + " (see '" + help + "')", {}});
        return kExitUsage;
    }
    // Has to happen before any command runs, because CProfile looks at the limit when it loads a
    // file.
    CProfile::SetInputLimit(inputLimit);
    auto usageError = [&help](const std::string& problem) {
        PrintError({problem + " (see '" + help + "')", {}});
        return kExitUsage;
    };
    if (inspectCommand->parsed()) {
        // Inserting at the front gives the promised order: "-r a b" and "b -r a" both read a, then
        // b.
        inspect.captures.insert(inspect.captures.begin(), readCaptures.begin(), readCaptures.end());
        if (inspect.captures.empty() && inspect.pcapList.empty())
            return usageError("a capture or --pcap-list is required");
        // Standard input is used up by its first reader. Both forms count, so "-r - -" is refused
        // as well.
        if (std::count(inspect.captures.begin(), inspect.captures.end(), "-") > 1)
            return usageError("standard input (-) can be read only once");
    }
    if (explainCommand->parsed()) {
        if (!explainRead.empty() && !explain.capture.empty())
            return usageError("explain: give the capture once: CAPTURE or -r CAPTURE");
        // From here on explain.capture is the only place to look, whichever form was used.
        if (!explainRead.empty()) explain.capture = explainRead;
        if (explain.capture.empty())
            return usageError("explain: a capture is required: CAPTURE or -r CAPTURE");
    }
    // The same merge for the three profile commands: both forms or none is an error, and
    // afterwards profile holds the path.
    if (checkCommand->parsed() || rulesCommand->parsed() || dumpCommand->parsed()) {
        if (!profileOption.empty() && !profile.empty())
            return usageError("give the profile once: PROFILE or -p PROFILE");
        if (!profileOption.empty()) profile = profileOption;
        if (profile.empty()) return usageError("a profile is required: PROFILE or -p PROFILE");
    }

    if (inspectCommand->parsed()) return RunInspect(inspect);
    if (liveCommand->parsed()) return RunLive(live);
#ifdef VORLANE_WITH_GUARD
    // The queue options are merged only now, since the parser checks each of them by itself and
    // cannot see that none was given or that a range is reversed.
    if (guard.command->parsed()) {
        std::string problem;
        if (!CollectQueues(&guard, &problem)) {
            PrintError({problem + " (see '" + help + "')", {}});
            return kExitUsage;
        }
        return RunGuard(guard.options);
    }
#endif
    if (explainCommand->parsed()) {
        if (explain.packet == 0 && !explain.all) {
            PrintError({"explain: --packet N or --all is required (see 'vorlane explain --help')", {}});
            return kExitUsage;
        }
        return RunExplain(explain);
    }
    if (checkCommand->parsed()) {
        // The parser filled the shared string, not the field of the options, so the path is copied
        // over before the call.
        check.profile = profile;
        return RunCheck(check);
    }
    if (rulesCommand->parsed()) return RunRules(profile);
    return RunDump(profile);
} catch (const std::bad_alloc&) {
    // A handler of a function try block runs after main's locals are destroyed, so the message
    // cannot use the help text or the options.
    PrintError({"out of memory", {}});
    return kExitFailure;
}
