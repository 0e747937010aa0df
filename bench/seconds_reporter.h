// The console reporter of the benchmarks that print figures after their runs: it keeps the real seconds
// per iteration of every benchmark, by function name, of its single run or the mean of its repetitions
// (failed runs left out).
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class SecondsReporter : public benchmark::ConsoleReporter {
  public:
    using benchmark::ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            bool mean = run.run_type == Run::RT_Aggregate && run.aggregate_name == "mean";
            if ((single || mean) && !run.error_occurred)
                Keep(run, run.real_accumulated_time / static_cast<double>(run.iterations));
        }
        ConsoleReporter::ReportRuns(runs);
    }

  protected:
    // Keeps the seconds of a kept run; a reporter that keeps more of the run replaces it.
    virtual void Keep(const Run& run, double seconds) { m_seconds[run.run_name.function_name] = seconds; }

    std::map<std::string, double> m_seconds;
};
