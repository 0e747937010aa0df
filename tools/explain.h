// The explain command: a capture replayed as inspect replays it, and for the chosen frame its decode
// and every candidate rule tried, in trial order, with the first test each failed, up to the rule
// that matched. The frame tracer and the wording of a failed test are open for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/commands.h"
#include "vorlane/match_trace.h"

struct ExplainOptions {
    TrafficOptions traffic;
    std::string format = "text";  // or "jsonl"
    std::string capture;
    uint64_t packet = 0;  // 1-based frame number; 0 with `all`
    bool all = false;     // explain every frame
    std::string rule;     // Id or name of a rule to account for
};

int RunExplain(const ExplainOptions& options);

// What the trace reported for one frame.
struct TracedFrame {
    bool traced = false;          // false: the frame never reached the matcher (empty, or no rules)
    VorlanePacketTrace packet{};  // candidates points into `candidates`
    std::vector<uint32_t> candidates;
    std::vector<VorlaneRuleTrial> trials;
};

// Collects the trace of one frame at a time.
class CFrameTracer : public IVorlaneMatchTrace {
  public:
    void Begin() { m_frame = TracedFrame{}; }
    const TracedFrame& Frame() const { return m_frame; }

    void RuleTried(const VorlaneRuleTrial& trial) override { m_frame.trials.push_back(trial); }
    void PacketTraced(const VorlanePacketTrace& packet) override {
        m_frame.traced = true;
        m_frame.packet = packet;
        m_frame.candidates.assign(packet.candidates, packet.candidates + packet.candidateCount);
        m_frame.packet.candidates = m_frame.candidates.data();
    }

  private:
    TracedFrame m_frame;
};

// One line on why the trial failed ("content 1 not found in the payload, upper-cased"), or "matched".
// frameMilliseconds: the frame's capture time, to turn link times into capture times.
std::string DescribeTrial(const VorlaneRuleTrial& trial, const VorlanePacketTrace& packet,
                          int64_t frameSeconds, uint32_t frameMicroseconds);
// Short stable names of a failed test and of a content or regex miss ("content", "outside-window").
const char* TestName(uint32_t test);
const char* MissName(uint32_t miss);
