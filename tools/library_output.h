// What the library tells the host besides events: its debug lines, which the CLI records while it
// loads and compiles a profile (the lines carry the reasons of nested failures) and echoes to standard
// error on request, and the CWexException records it throws. Also the error record of every command.
#pragma once

#include <string>
#include <vector>

class CWexException;

// A failure the CLI reports: one line (naming the file and the problem) and optional detail lines.
struct CliError {
    std::string message;
    std::vector<std::string> details;
};

// The library's debug output. Install once; lines are recorded between StartRecording and
// TakeRecording, and written to standard error while echo is on.
class CDebugLines {
  public:
    static void Install(bool echo);
    static void StartRecording();
    static std::vector<std::string> TakeRecording();
};

// The reason text of a thrown exception; deletes the exception.
std::string TakeReason(CWexException* exception);
// The reasons of the exception records in debug lines ("... Reason:<reason>"), in the order reported
// (innermost first).
std::vector<std::string> ReasonsIn(const std::vector<std::string>& lines);
// Whether one of the lines contains text.
bool AnyLineContains(const std::vector<std::string>& lines, const std::string& text);

// Exit statuses of the CLI.
enum : int {
    kExitOk = 0,
    kExitFailure = 1,  // bad input: a file, a profile, a capture
    kExitUsage = 2,    // bad command line
};

// Writes "vorlane: <message>" and the detail lines, indented, to standard error.
void PrintError(const CliError& error);
