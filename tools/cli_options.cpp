// The shared options of the traffic commands.
#include "tools/cli_options.h"

#include <cstdlib>

#include "host/bounded_file.h"
#include "host/network_table.h"

// Binds the shared command-line options to the fields of the option structures through CLI11. The
// Add functions register options that write through the pointers they are given, so the structures
// must outlive the parse, and a field whose option is absent keeps its default. The validators run
// during the parse and return an empty string for accepted text or else the reason for refusing
// it. AddTrafficOptions ends by calling AddOutputOptions, so a command that uses the first must
// not call the second as well.
CLI::Validator NonNegative() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            char* end = nullptr;
            double value = std::strtod(text.c_str(), &end);
            // Refuses text with no number at its start, text with something behind the number
            // ("5s"), and negative values. The test is written as !(value >= 0) so that NaN, which
            // compares false with everything, is refused too.
            if (end == text.c_str() || *end != '\0' || !(value >= 0))
                return "not a number of at least 0: " + text;
            return "";
        },
        "", "non-negative");
}

CLI::Validator LocalAddress() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            return CNetworkTable::ParseAddress(text) || CNetworkTable::ParseIpv6Address(text)
                       ? ""
                       : "not an IPv4 or IPv6 address: \"" + text + "\"";
        },
        "", "address");
}

void AddTrafficOptions(CLI::App* command, TrafficOptions* options) {
    command->add_option("-p,--profile", options->profile, "Profile (XML) to load")
        ->required()
        ->type_name("PROFILE");
    command
        ->add_option("--local-addr", options->localAddresses,
                     "An IPv4 or IPv6 address of the host (repeatable); default: the machine's own addresses")
        ->type_name("ADDRESS")
        ->allow_extra_args(false)
        ->check(LocalAddress());
    command
        ->add_option("--direction", options->direction,
                     "Force the direction of every frame; default: out when its IPv4 source is local")
        ->check(CLI::IsMember({"in", "out"}));
    // Kept so that --app-map can exclude it: giving both is a parse error.
    CLI::Option* app =
        command->add_option("--app", options->app, "Application name for every frame")->type_name("NAME");
    command->add_option("--app-map", options->appMap, "File of 'PROTOCOL PORT NAME' lines (local port)")
        ->excludes(app)
        ->type_name("FILE");
    command->add_flag("--debug", options->debug, "Write the library's debug lines to standard error");
    command->add_flag("--ipv4-only", options->ipv4Only,
                      "Inspect IPv4 frames only (IPv6 ones pass uninspected)");
    AddOutputOptions(command, &options->output);
}

void AddOutputOptions(CLI::App* command, OutputOptions* options) {
    command
        ->add_option("--format", options->format,
                     "Output format: jsonl (default), eve (alert objects and a closing stats object) or text")
        ->check(CLI::IsMember({"jsonl", "eve", "text"}));
    command
        ->add_option("--stats", options->statsFile,
                     "Write a JSON summary of the run to FILE (- for standard output)")
        ->type_name("FILE");
    command->add_flag("--rule-stats", options->ruleStats,
                      "Profile the rules: tests, matches and time per signature (summary and --stats)");
    command->add_option("--write-matches", options->writeMatches, "Write the matched frames to a pcap FILE")
        ->type_name("FILE");
}

void AddInputLimitOption(CLI::App* command, uint64_t* bytes) {
    // The size is read as text because of its K, M or G suffix. Text that ParseByteSize refuses is
    // thrown as a ValidationError, which makes it an ordinary parse error of the command line.
    command
        ->add_option_function<std::string>(
            "--max-input-size",
            [bytes](const std::string& text) {
                if (!ParseByteSize(text, bytes))
                    throw CLI::ValidationError("--max-input-size", "not a size: " + text);
            },
            "Largest profile, app map or capture list read (bytes, or with K, M, G); default 256M")
        ->type_name("SIZE");
}
