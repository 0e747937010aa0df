// The explain command: a capture replayed as inspect replays it, and for the chosen frame its decode
// and every candidate rule, in trial order, up to the rule that matched: tried, with the first test it
// failed and where its content and regex entries were found, or left out by the prefilter (--plain
// tries every one). The frame tracer and the wording of a failed test are open for tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/commands.h"
#include "vorlane/ipv6.h"
#include "vorlane/match_trace.h"

struct ExplainOptions {
    TrafficOptions traffic;
    std::string format = "text";  // or "jsonl"
    std::string capture;
    uint64_t packet = 0;  // 1-based frame number; 0 with `all`
    bool all = false;     // explain every frame
    std::string rule;     // Id or name of a rule to account for
    bool plain = false;   // trace the plain walk instead of the prefiltered one
};

int RunExplain(const ExplainOptions& options);

// Bytes of the form kept on each side of a found entry, and of a regex window at most.
constexpr int64_t kFoundContextBytes = 24;
constexpr int64_t kFoundWindowBytes = 64;

// A found entry as the tracer keeps it: where it lies, and the bytes of its form there and around it.
struct FoundEntry {
    VorlaneEntryFound where{};  // formBytes null: the form is not kept
    std::string before;         // up to kFoundContextBytes bytes in front of it
    std::string bytes;          // the occurrence, or the first kFoundWindowBytes of a regex window
    std::string after;          // up to kFoundContextBytes bytes behind it
    bool cut = false;           // `bytes` holds only the start of the window
    bool firstLine = false;     // it starts in the form's first line (a request's request line)
    std::string header;         // else the name of the header line it starts in ("" when none)
};

// Keeps what the tracer needs of a found entry once its form is gone.
FoundEntry KeepFound(const VorlaneEntryFound& found);

// What the trace reported for one frame.
struct TracedFrame {
    bool traced = false;          // false: the frame never reached the matcher (empty, or no rules)
    VorlanePacketTrace packet{};  // candidates points into `candidates`
    std::vector<uint32_t> candidates;
    std::vector<VorlaneRuleTrial> trials;        // found points nowhere: see `found`
    std::vector<std::vector<FoundEntry>> found;  // per trial
};

// Collects the trace of one frame at a time.
class CFrameTracer : public IVorlaneMatchTrace {
  public:
    void Begin() { m_frame = TracedFrame{}; }
    const TracedFrame& Frame() const { return m_frame; }

    void RuleTried(const VorlaneRuleTrial& trial) override {
        std::vector<FoundEntry> found;
        for (uint32_t i = 0; i < trial.foundCount; ++i) found.push_back(KeepFound(trial.found[i]));
        m_frame.found.push_back(std::move(found));
        m_frame.trials.push_back(trial);
        m_frame.trials.back().found = nullptr;
        m_frame.trials.back().foundCount = 0;
    }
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
// addresses: the frame's (the failed address test of an IPv6 frame names its address from them);
// frameSeconds and frameMicroseconds: its capture time, to turn link times into capture times.
std::string DescribeTrial(const VorlaneRuleTrial& trial, const VorlanePacketTrace& packet,
                          const VorlaneMatchAddresses& addresses, int64_t frameSeconds,
                          uint32_t frameMicroseconds);
// Short stable names of a failed test and of a content or regex miss ("content", "outside-window").
const char* TestName(uint32_t test);
const char* MissName(uint32_t miss);
// Short stable name of a payload form ("raw", "folded", "decoded", "decoded-folded").
const char* FormName(uint32_t form);
// One line on where an entry was found ("content 1 found at 12 in the payload, upper-cased: ...").
std::string DescribeFound(const FoundEntry& found);
