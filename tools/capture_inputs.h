// The captures a replay reads: its arguments with directories opened up (their pcap and pcapng files
// in name order), "-" for standard input, and the lines of a --pcap-list file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/library_output.h"

// False with *error when a directory holds no capture, a list cannot be read or is over the limit, or
// "-" is named twice. *skipped: the entries of directories that are named like captures but are no
// regular files (dangling or looping symbolic links, directories, FIFOs), as warnings ("PATH: warning:
// skipped, a dangling symbolic link"), in name order.
bool ExpandCaptureInputs(const std::vector<std::string>& arguments, const std::string& listFile,
                         uint64_t limit, std::vector<std::string>* captures,
                         std::vector<std::string>* skipped, CliError* error);
// Whether a file name looks like a capture: .pcap, .pcapng or .cap, in any letter case.
bool IsCaptureName(const std::string& name);
