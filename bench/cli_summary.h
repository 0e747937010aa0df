// Reading the summary that `vorlane inspect` prints on its standard error (kept in ChildRun::errors):
// the seconds of its inspection loop and the numbers of its lines.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli_path.h"

// Seconds of the summary's "elapsed" line ("14.718 ms" or "1.234 s"); negative when absent.
inline double ElapsedSeconds(const std::string& summary) {
    size_t at = summary.find("\nelapsed");
    if (at == std::string::npos) return -1;
    double value = std::atof(summary.c_str() + summary.find_first_not_of(' ', at + 8));
    return summary.find(" ms", at) < summary.find('\n', at + 1) ? value / 1000 : value;
}

// The seconds of the run's inspection loop; negative when the run failed or printed no summary.
inline double InspectLoopSeconds(const ChildRun& run) {
    return run.ok ? ElapsedSeconds(run.errors) : -1;
}

// The number on the summary line of the key ("frames", "matches", "frames/s"); 0 when there is none.
inline uint64_t SummaryCount(const std::string& summary, const std::string& key) {
    const std::string text = "\n" + summary;
    size_t at = text.find("\n" + key + " ");
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + key.size() + 2, nullptr, 10);
}
