// CDebugLines and the exception helpers: the library's debug callback and the reading of its texts.
#include "tools/library_output.h"

#include <cstdio>
#include <mutex>

#include "vorlane/traffic_pipe.h"
#include "vorlane/wex_exception.h"

namespace {

// Collects the text the library emits while it works and turns it into messages for the user.
// Install hands the library a callback together with the one shared state, and the callback echoes
// each text, stores it, or both, as the two flags say. A caller brackets a library call with
// StartRecording and TakeRecording, then passes the lines to ReasonsIn. The mutex guards the line
// list and the recording flag.
struct DebugState {
    std::mutex mutex;
    bool echo = false;
    bool recording = false;
    std::vector<std::string> lines;
};

DebugState& State() {
    static DebugState state;
    return state;
}

void OnDebugLine(const char* text, void* context) {
    auto* state = static_cast<DebugState*>(context);
    if (text == nullptr) return;
    std::lock_guard<std::mutex> guard(state->mutex);
    if (state->echo) std::fputs(text, stderr);
    if (state->recording) {
        std::string line(text);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        state->lines.push_back(std::move(line));
    }
}

}  // namespace

void CDebugLines::Install(bool echo) {
    State().echo = echo;
    IdsSetDebugOutput(OnDebugLine, &State());
}

void CDebugLines::StartRecording() {
    std::lock_guard<std::mutex> guard(State().mutex);
    State().lines.clear();
    State().recording = true;
}

std::vector<std::string> CDebugLines::TakeRecording() {
    std::lock_guard<std::mutex> guard(State().mutex);
    State().recording = false;
    // The result is built from the moved list before the guard unlocks, so no callback can append
    // in between; StartRecording clears the list before its next use.
    return std::move(State().lines);
}

std::string TakeReason(CWexException* exception) {
    if (exception == nullptr) return "unknown failure";
    std::string reason = exception->reason.c_str();
    exception->Delete();
    return reason;
}

std::vector<std::string> ReasonsIn(const std::vector<std::string>& lines) {
    static const std::string kMarker = "Reason:";
    std::vector<std::string> reasons;
    for (const std::string& line : lines) {
        // A text may hold several markers: "Reason:a\nReason:b" gives "a", then "b", as each
        // reason ends at a line break or at the end of the text.
        for (size_t at = line.find(kMarker); at != std::string::npos; at = line.find(kMarker, at + 1)) {
            size_t start = at + kMarker.size();
            size_t end = line.find('\n', start);
            reasons.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        }
    }
    return reasons;
}

bool AnyLineContains(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

void PrintError(const CliError& error) {
    // Output already printed is flushed first, so it comes before the error when both streams
    // share a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "vorlane: %s\n", error.message.c_str());
    for (const std::string& detail : error.details) std::fprintf(stderr, "    %s\n", detail.c_str());
}
