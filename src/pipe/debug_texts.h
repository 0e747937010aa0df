// The debug lines and failure reasons of a configuration change that a host looks for: the CLI reads
// them to tell its user what happened. Written once here, for the pipe that emits them and the CLI.
#pragma once

// Thrown by UseNewConfig when the rule text does not compile.
inline constexpr const char kIdsCompileFailedReason[] = "Vorlane0 : UseNewConfig -- parser profile failed";
// Sent to the debug output when a configuration holds no rule at all.
inline constexpr const char kIdsNoRuleLine[] = "No rule is found in the IDS";
// Starts the debug line of a successful configuration; the rule count follows.
inline constexpr const char kIdsLoadedLinePrefix[] = "IDS load profile ok-----total signature rules : ";
