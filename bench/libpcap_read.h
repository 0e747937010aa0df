// The floor of the reading benchmarks: libpcap alone reads every frame of a capture, once an iteration.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "tests/doubles/capture_frames.h"

// Runs the benchmark's iterations as bare reads of the capture; the items are the frames read. False,
// with the benchmark skipped for libpcap's reason, when the file does not open.
inline bool BareLibpcapRead(benchmark::State& state, const std::string& capture) {
    int64_t frames = 0;
    for (auto _ : state) {
        std::string error;
        bool opened = ForEachCaptureFrame(
            capture,
            [&frames](const pcap_pkthdr&, const u_char* data) {
                benchmark::DoNotOptimize(data);
                ++frames;
            },
            &error);
        if (!opened) {
            state.SkipWithError(error.c_str());
            return false;
        }
    }
    state.SetItemsProcessed(frames);
    return true;
}
