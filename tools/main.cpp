// vorlane: the command-line host of the Vorlane library. It parses the command line, runs the command
// and supplies the library's tick count (VorlaneHostTickCount) from the traffic being inspected.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>

#include "tools/cli_options.h"
#include "tools/commands.h"
#include "tools/library_output.h"
#include "tools/profile.h"
#include "tools/profile_check.h"
#include "tools/replay_clock.h"

// Looked up by the library at run time: its clock follows the capture time of the current frame.
extern "C" __attribute__((visibility("default"))) uint32_t VorlaneHostTickCount(void) {
    return ReplayTickCount();
}

namespace {

// The subcommand the command line names, or null.
CLI::App* NamedCommand(CLI::App& app, int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') return nullptr;
    try {
        return app.get_subcommand(argv[1]);
    } catch (const CLI::OptionNotFound&) {
        return nullptr;
    }
}

// The first word that looks like an option and is none of the command's: the parser reports a missing
// required option before an unknown one, which hides the real mistake.
std::string UnknownOption(CLI::App* command, int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--") break;
        if (word.size() < 2 || word[0] != '-' || (word[1] >= '0' && word[1] <= '9')) continue;
        std::string name = word.substr(0, word.find('='));
        if (name.size() > 2 && name[1] != '-') name = name.substr(0, 2);  // -pFILE
        if (command->get_option_no_throw(name) == nullptr) return name;
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"vorlane: run a Vorlane profile against network traffic", "vorlane"};
    app.set_version_flag("--version", std::string("vorlane ") + VORLANE_VERSION);
    app.require_subcommand(1);

    InspectOptions inspect;
    CLI::App* inspectCommand = app.add_subcommand("inspect", "Inspect capture files (pcap or pcapng)");
    AddTrafficOptions(inspectCommand, &inspect.traffic);
    inspectCommand
        ->add_option(
            "captures", inspect.captures,
            "Capture files, directories (their pcap and pcapng files in name order), or - (standard input)")
        ->type_name("CAPTURE");
    inspectCommand->add_option("--pcap-list", inspect.pcapList, "File naming one capture per line")
        ->type_name("FILE");
    inspectCommand->add_option("-j,--jobs", inspect.jobs, "Inspect N captures at once in worker processes")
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

    uint64_t inputLimit = CProfile::InputLimit();
    AddInputLimitOption(inspectCommand, &inputLimit);
    AddInputLimitOption(liveCommand, &inputLimit);

    std::string profile;
    CheckOptions check;
    CLI::App* checkCommand = app.add_subcommand(
        "check", "Import and compile a profile; its warnings, then 'ok' and the rule count");
    checkCommand->add_option("profile", profile, "Profile (XML)")->required()->type_name("PROFILE");
    checkCommand->add_flag("--strict", check.strict, "Exit with status 1 when there are warnings");
    checkCommand->add_option("--format", check.format, "Output format: text (default) or jsonl")
        ->check(CLI::IsMember({"text", "jsonl"}));
    CLI::App* rulesCommand = app.add_subcommand("rules", "Print the rule text a profile compiles to");
    rulesCommand->add_option("profile", profile, "Profile (XML)")->required()->type_name("PROFILE");
    CLI::App* dumpCommand = app.add_subcommand("dump", "Print the library's dump of a profile");
    dumpCommand->add_option("profile", profile, "Profile (XML)")->required()->type_name("PROFILE");
    for (CLI::App* command : {checkCommand, rulesCommand, dumpCommand})
        AddInputLimitOption(command, &inputLimit);

    // An unknown word where the command belongs is named as such (the parser would only say that a
    // command is missing).
    CLI::App* named = NamedCommand(app, argc, argv);
    if (argc > 1 && argv[1][0] != '-' && named == nullptr) {
        PrintError({std::string("unknown command '") + argv[1] + "' (see 'vorlane --help')", {}});
        return kExitUsage;
    }
    const std::string help = named != nullptr ? "vorlane " + named->get_name() + " --help" : "vorlane --help";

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
        if (named != nullptr && dynamic_cast<const CLI::RequiredError*>(&failure) != nullptr) {
            if (std::string unknown = UnknownOption(named, argc, argv); !unknown.empty())
                message = "unknown option " + unknown;
        }
        PrintError({message + " (see '" + help + "')", {}});
        return kExitUsage;
    }
    CProfile::SetInputLimit(inputLimit);
    if (inspectCommand->parsed() && inspect.captures.empty() && inspect.pcapList.empty()) {
        PrintError({"a capture or --pcap-list is required (see '" + help + "')", {}});
        return kExitUsage;
    }

    if (inspectCommand->parsed()) return RunInspect(inspect);
    if (liveCommand->parsed()) return RunLive(live);
    if (checkCommand->parsed()) {
        check.profile = profile;
        return RunCheck(check);
    }
    if (rulesCommand->parsed()) return RunRules(profile);
    return RunDump(profile);
}
