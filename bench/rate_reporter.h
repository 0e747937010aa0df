// A console reporter that also keeps every run's frames/s (its items_per_second) under the run's name,
// in the order of the runs, for the ratios a benchmark prints after them.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

class RateReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto rate = run.counters.find("items_per_second");
            if (run.error_occurred || rate == run.counters.end()) continue;
            m_rates.emplace_back(run.benchmark_name(), rate->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

  protected:
    // The rate of the first run whose name starts with `prefix`; 0 when none does.
    double RateOf(const std::string& prefix) const {
        for (const auto& [name, rate] : m_rates)
            if (name.rfind(prefix, 0) == 0) return rate;
        return 0;
    }

    std::vector<std::pair<std::string, double>> m_rates;
};
