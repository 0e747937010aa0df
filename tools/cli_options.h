// The command-line options the traffic commands share, added to a subcommand in one place so that
// inspect, live and guard read them alike.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>

#include "tools/commands.h"

// --profile, --local-addr, --direction, --app, --app-map, --debug and the output options.
void AddTrafficOptions(CLI::App* command, TrafficOptions* options);
// --format jsonl|eve|text, --stats FILE, --rule-stats, --write-matches FILE.
void AddOutputOptions(CLI::App* command, OutputOptions* options);
// --max-input-size SIZE into *bytes (the profile, app map and capture list limit).
void AddInputLimitOption(CLI::App* command, uint64_t* bytes);
// --local-addr: an address the host's network table takes.
CLI::Validator LocalAddress();
// Numbers of frames and seconds: not below 0.
CLI::Validator NonNegative();
