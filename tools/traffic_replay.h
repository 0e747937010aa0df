// The replay of capture frames as inspect runs it, for the commands that look closer at a frame
// (explain): the same profile, pipe, local addresses, direction, application, clock and fragment
// reassembly.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "host/capture_reader.h"
#include "tools/commands.h"
#include "vorlane/traffic_pipe.h"

class ITrafficReplay {
  public:
    virtual ~ITrafficReplay() = default;
    // Before the first frame of a capture (live: an interface); linkType as the reader gives it.
    virtual void BeginCapture(const std::string& name, bool live, int linkType) = 0;
    // What became of a frame offered: an IPv4 fragment is held until its datagram is complete, and
    // the fragment that completes it has the whole datagram offered in its place.
    enum class Outcome { kOffered, kHeld, kReassembled };
    // Offers one frame as inspect does; its reports go to the replay's event output. Fragments held
    // longer than the reassembly time limit are offered first, as they are.
    virtual Outcome Offer(const CCaptureReader::Frame& frame) = 0;
    // Offers the held fragments whose time ran out by the frame's time (Offer does this too).
    virtual void ExpireFragments(const CCaptureReader::Frame& frame) = 0;
    virtual ITavTrafficPipeEx_IDS* Pipe() const = 0;
};

// The run for the options with its reports written to `events`, or null after printing why it cannot
// start.
std::unique_ptr<ITrafficReplay> PrepareReplay(const TrafficOptions& options, FILE* events);
