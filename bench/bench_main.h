// The main of a benchmark binary whose reporter prints figures after the runs: runs the benchmarks the
// command line names through `reporter`, then `printFigures()`.
#pragma once

#include <benchmark/benchmark.h>

template <class Reporter, class PrintFigures>
int RunBenchmarksThenPrint(int argc, char** argv, Reporter& reporter, PrintFigures printFigures) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printFigures();
    benchmark::Shutdown();
    return 0;
}
