// vorlane: the command-line host of the Vorlane library. It parses the command line, runs the command
// and supplies the library's tick count (VorlaneHostTickCount) from the traffic being inspected.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tools/commands.h"
#include "tools/library_output.h"
#include "tools/replay_clock.h"

// Looked up by the library at run time: its clock follows the capture time of the current frame.
extern "C" __attribute__((visibility("default"))) uint32_t VorlaneHostTickCount(void) {
    return ReplayTickCount();
}

namespace {

// Numbers of frames and seconds: not below 0.
CLI::Validator NonNegative() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            char* end = nullptr;
            double value = std::strtod(text.c_str(), &end);
            if (end == text.c_str() || *end != '\0' || !(value >= 0))
                return "not a number of at least 0: " + text;
            return "";
        },
        "", "non-negative");
}

void AddTrafficOptions(CLI::App* command, TrafficOptions* options, bool withDirection = true) {
    command->add_option("-p,--profile", options->profile, "Profile (XML) to load")
        ->required()
        ->type_name("PROFILE");
    command
        ->add_option("--local-addr", options->localAddresses,
                     "An IPv4 address of the host (repeatable); default: the machine's own addresses")
        ->type_name("A.B.C.D")
        ->allow_extra_args(false);
    if (withDirection) {
        command
            ->add_option("--direction", options->direction,
                         "Force the direction of every frame; default: out when its IPv4 source is local")
            ->check(CLI::IsMember({"in", "out"}));
    }
    CLI::Option* app =
        command->add_option("--app", options->app, "Application name for every frame")->type_name("NAME");
    command->add_option("--app-map", options->appMap, "File of 'PROTOCOL PORT NAME' lines (local port)")
        ->excludes(app)
        ->type_name("FILE");
    command->add_option("--format", options->format, "Output format: jsonl (default) or text")
        ->check(CLI::IsMember({"jsonl", "text"}));
    command->add_flag("--debug", options->debug, "Write the library's debug lines to standard error");
}

#ifdef VORLANE_WITH_GUARD
struct GuardCommand {
    CLI::App* command = nullptr;
    GuardOptions options;
    std::vector<uint16_t> queues;
    std::string balance;  // "A:B"
    std::optional<uint16_t> outQueue;
    bool byHook = false;
};

void AddGuardOptions(CLI::App* app, GuardCommand* guard) {
    guard->command = app->add_subcommand(
        "guard", "Enforce the verdicts on netfilter queues (Linux; drop: NF_DROP, else NF_ACCEPT)");
    CLI::App* command = guard->command;
    AddTrafficOptions(command, &guard->options.traffic, false);
    command->add_option("--queue", guard->queues, "Netfilter queue number to bind (repeatable)")
        ->type_name("N")
        ->allow_extra_args(false);
    command->add_option("--queue-balance", guard->balance, "A range of queues A:B, as the rule balances them")
        ->type_name("A:B");
    CLI::Option* byHook =
        command->add_flag("--direction-by-hook", guard->byHook,
                          "Direction from the hook: local-out and post-routing are sent (the default)");
    command
        ->add_option("--out-queue", guard->outQueue, "The queue of outgoing packets; all others are received")
        ->type_name("N")
        ->excludes(byHook);
    command->add_flag("--fail-open", guard->options.failOpen,
                      "Let the kernel accept packets while a queue is full");
    command->add_option("--queue-length", guard->options.queueLength, "Packets a queue holds at most")
        ->type_name("N")
        ->check(CLI::Range(1u, 1000000u));
    command->add_option("--workers", guard->options.workers, "Worker processes, one per queue")
        ->type_name("N")
        ->check(CLI::Range(1u, 64u));
}

// The queues from --queue, --queue-balance and --out-queue, each once; false with *error.
bool CollectQueues(GuardCommand* guard, std::string* error) {
    std::vector<uint16_t>& queues = guard->options.queues;
    queues = guard->queues;
    if (!guard->balance.empty()) {
        unsigned first = 0, last = 0;
        char tail = 0;
        if (std::sscanf(guard->balance.c_str(), "%u:%u%c", &first, &last, &tail) != 2 || first > last ||
            last > 65535) {
            *error = "--queue-balance: expected A:B with A <= B <= 65535, got \"" + guard->balance + "\"";
            return false;
        }
        for (unsigned queue = first; queue <= last; ++queue) queues.push_back(static_cast<uint16_t>(queue));
    }
    guard->options.outQueue = guard->outQueue;
    if (guard->outQueue) queues.push_back(*guard->outQueue);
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

int main(int argc, char** argv) {
    CLI::App app{"vorlane: run a Vorlane profile against network traffic", "vorlane"};
    app.set_version_flag("--version", std::string("vorlane ") + VORLANE_VERSION);
    app.require_subcommand(1);

    InspectOptions inspect;
    CLI::App* inspectCommand = app.add_subcommand("inspect", "Inspect capture files (pcap or pcapng)");
    AddTrafficOptions(inspectCommand, &inspect.traffic);
    inspectCommand->add_option("captures", inspect.captures, "Capture files")
        ->required()
        ->type_name("CAPTURE");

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

#ifdef VORLANE_WITH_GUARD
    GuardCommand guard;
    AddGuardOptions(&app, &guard);
#endif

    std::string profile;
    CLI::App* checkCommand =
        app.add_subcommand("check", "Import and compile a profile; 'ok' and the rule count");
    checkCommand->add_option("profile", profile, "Profile (XML)")->required()->type_name("PROFILE");
    CLI::App* rulesCommand = app.add_subcommand("rules", "Print the rule text a profile compiles to");
    rulesCommand->add_option("profile", profile, "Profile (XML)")->required()->type_name("PROFILE");
    CLI::App* dumpCommand = app.add_subcommand("dump", "Print the library's dump of a profile");
    dumpCommand->add_option("profile", profile, "Profile (XML)")->required()->type_name("PROFILE");

    // An unknown word where the command belongs is named as such (the parser would only say that a
    // command is missing).
    if (argc > 1 && argv[1][0] != '-') {
        try {
            app.get_subcommand(argv[1]);
        } catch (const CLI::OptionNotFound&) {
            PrintError({std::string("unknown command '") + argv[1] + "' (see 'vorlane --help')", {}});
            return kExitUsage;
        }
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& request) {
        return app.exit(request);
    } catch (const CLI::CallForAllHelp& request) {
        return app.exit(request);
    } catch (const CLI::CallForVersion& request) {
        return app.exit(request);
    } catch (const CLI::ParseError& failure) {
        std::string message = failure.what();
        while (!message.empty() && message.back() == '\n') message.pop_back();
        PrintError({message + " (see 'vorlane --help')", {}});
        return kExitUsage;
    }

    if (inspectCommand->parsed()) return RunInspect(inspect);
    if (liveCommand->parsed()) return RunLive(live);
#ifdef VORLANE_WITH_GUARD
    if (guard.command->parsed()) {
        std::string problem;
        if (!CollectQueues(&guard, &problem)) {
            PrintError({problem + " (see 'vorlane guard --help')", {}});
            return kExitUsage;
        }
        return RunGuard(guard.options);
    }
#endif
    if (checkCommand->parsed()) return RunCheck(profile);
    if (rulesCommand->parsed()) return RunRules(profile);
    return RunDump(profile);
}
