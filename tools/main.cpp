// vorlane: the command-line host of the Vorlane library. It parses the command line, runs the command
// and supplies the library's tick count (VorlaneHostTickCount) from the traffic being inspected.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>

#include "tools/commands.h"
#include "tools/library_output.h"
#include "tools/replay_clock.h"
#include "vorlane/host_clock.h"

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

void AddTrafficOptions(CLI::App* command, TrafficOptions* options) {
    command->add_option("-p,--profile", options->profile, "Profile (XML) to load")
        ->required()
        ->type_name("PROFILE");
    command
        ->add_option("--local-addr", options->localAddresses,
                     "An IPv4 address of the host (repeatable); default: the machine's own addresses")
        ->type_name("A.B.C.D")
        ->allow_extra_args(false);
    command
        ->add_option("--direction", options->direction,
                     "Force the direction of every frame; default: out when its IPv4 source is local")
        ->check(CLI::IsMember({"in", "out"}));
    CLI::Option* app =
        command->add_option("--app", options->app, "Application name for every frame")->type_name("NAME");
    command->add_option("--app-map", options->appMap, "File of 'PROTOCOL PORT NAME' lines (local port)")
        ->excludes(app)
        ->type_name("FILE");
    command->add_option("--format", options->format, "Output format: jsonl (default) or text")
        ->check(CLI::IsMember({"jsonl", "text"}));
    command->add_flag("--debug", options->debug, "Write the library's debug lines to standard error");
}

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
    if (checkCommand->parsed()) return RunCheck(profile);
    if (rulesCommand->parsed()) return RunRules(profile);
    return RunDump(profile);
}
