// libFuzzer target for the prefiltered candidate walk: every input spells a rule set (contents with and
// without C/H, windows, regular expressions, application lists, ports and ranges), links some of its
// rules as the pipe does, and then a run of frames: generated ones, raw bytes as a whole frame, or raw
// bytes as the payload of a TCP or UDP frame. Each frame is matched with the plain walk and, from the
// same rule state, with the prefilter; any difference in the matched rule or the rule state aborts.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/doubles/test_engine.h"
#include "../tests/engine/prefilter_differential.h"
#include "core/shared_state.h"

namespace {

using namespace prefilter_differential;

TestEngine& Engine() {
    static TestEngine engine;
    return engine;
}

std::vector<uint8_t> NextFrame(Choices& choices) {
    switch (choices.Below(4)) {
        case 0: {
            std::string raw = choices.Bytes(choices.Below(1600));
            return std::vector<uint8_t>(raw.begin(), raw.end());
        }
        case 1: {
            FrameSpec spec = choices.Chance(70) ? TcpFrame(choices.Chance(70) ? 80 : 8080) : UdpFrame(53);
            spec.payload = choices.Bytes(choices.Below(1500));
            return BuildFrame(spec);
        }
        default:
            return RandomFrame(choices);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TestEngine& engine = Engine();
    Choices choices(data, size);
    g_idsLinkedRuleCount = 0;
    const std::string text = RuleText(choices, 1 + choices.Below(60));
    if (!engine.CompileText(text)) return 0;
    LinkRules(choices, engine.rules);
    engine.BindActivation();
    uint32_t now = 1000;
    for (int frame = 0; frame < 64 && !choices.Exhausted(); ++frame) {
        now += choices.Below(80);
        platform::SetTickCountForTest(now);
        std::vector<uint8_t> bytes = NextFrame(choices);
        std::string difference =
            CompareWalks(engine.match, bytes, RandomApp(choices), static_cast<int32_t>(choices.Below(2)));
        if (!difference.empty()) {
            std::fprintf(stderr, "frame %d: %s\n%s", frame, difference.c_str(), text.c_str());
            std::abort();
        }
    }
    return 0;
}
