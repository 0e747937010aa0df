// The benchmark loop of the engine's matcher: each iteration matches the next frame of `frames` (from
// the first again after the last) without an application name; answers how many frames matched.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/engine_state.h"
#include "engine/rules.h"

inline int64_t MatchFramesInTurn(benchmark::State& state, IDS_MATCH_CONTEXT& match,
                                 const std::vector<std::vector<uint8_t>>& frames) {
    size_t next = 0;
    int64_t matched = 0;
    for (auto _ : state) {
        const std::vector<uint8_t>& frame = frames[next];
        next = next + 1 == frames.size() ? 0 : next + 1;
        matched +=
            IdsMatchPacket(match, nullptr, 0, frame.data(), static_cast<int32_t>(frame.size()), 0) != nullptr;
    }
    return matched;
}
